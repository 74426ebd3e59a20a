/*
 * Finds the user's folders from the environment, reads regular files within a size limit and
 * creates folders level by level. The functions that name a folder or state file only build
 * strings; they neither create nor test what they name. The readers and makeDirectories return
 * false with the path and reason in error. No state is kept between calls.
 */
#include "FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xolr4::tool {

namespace {

// mkdir takes the umask off this: with 077 a new folder gets 0700.
constexpr mode_t kNewFolderMode = 0755;

// A user folder as its XDG variable names it, which counts only when it is
// an absolute path; `underHome` below $HOME otherwise.
std::string xdgFolder(const char* variable, const char* underHome) {
    const char* set = std::getenv(variable);
    if (set != nullptr && set[0] == '/') {
        return set;
    }
    const char* home = std::getenv("HOME");
    // An unset HOME counts as empty, which makes the configuration folder "/.config".
    return std::string(home != nullptr ? home : "") + underHome;
}

} // namespace

std::string userConfigHome() {
    return xdgFolder("XDG_CONFIG_HOME", "/.config");
}

std::string userStateDir() {
    return xdgFolder("XDG_STATE_HOME", "/.local/state");
}

std::string userRuntimeDir() {
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    return set != nullptr ? set : "";
}

// Works byte by byte on ASCII ranges, whatever the locale, and a '/' cannot survive to split the
// path. "a b" and "a/b" both become "a_b.state", so distinct names can share a file.
std::string stateFileName(const std::string& nodeName) {
    std::string out;
    for (char c : nodeName) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
        out += safe ? c : '_';
    }
    return out + ".state";
}

bool fileExists(const std::string& path) {
    struct stat st{};
    // stat follows links, so a link to nothing counts as absent, while a folder counts as
    // existing.
    return ::stat(path.c_str(), &st) == 0;
}

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text,
                     std::string& error) {
    // O_NOCTTY keeps a terminal opened by mistake from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        error = path + ": cannot read: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                           : S_ISFIFO(st.st_mode) ? "a pipe (FIFO)"
                           : S_ISCHR(st.st_mode)  ? "a character device"
                           : S_ISBLK(st.st_mode)  ? "a block device"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "not a regular file";
        error = path + ": is " + std::string(what) + ", not a set-up file";
        ::close(fd);
        return false;
    }
    const std::string tooLarge =
        path + ": larger than " + std::to_string(maxBytes / 1024) + " KiB: not a set-up file";
    // Refuses by the stated size before reading; the loop below still counts, as that size may
    // change.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        error = tooLarge;
        ::close(fd);
        return false;
    }
    text.clear();
    char buffer[65536];
    // One byte past the limit tells a file that grew since fstat.
    while (text.size() <= maxBytes) {
        // With the limit at 1048576 and that many bytes held, want is 1: reading 0 bytes accepts
        // the file, reading 1 makes 1048577 and it is refused.
        const std::size_t want = std::min(sizeof buffer, maxBytes + 1 - text.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = path + ": cannot read: " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (text.size() > maxBytes) {
        text.clear();
        error = tooLarge;
        return false;
    }
    return true;
}

bool readWholeFile(const std::string& path, std::string& text, std::string& error) {
    return readRegularFile(path, kMaxSetupFileBytes, text, error);
}

// "/a/b" gives an empty part, which is skipped, then "/a", then "/a/b"; `from` becomes 5, past the
// size of 4, and ends the loop.
bool makeDirectories(const std::string& path, std::string& error) {
    std::string partial;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t slash = path.find('/', from);
        partial = path.substr(0, slash == std::string::npos ? path.size() : slash);
        from = slash == std::string::npos ? path.size() + 1 : slash + 1;
        if (partial.empty()) {
            continue;
        }
        // EEXIST also comes for a plain file of that name. In mid-path the next mkdir then fails;
        // at the end the stat below finds it.
        if (::mkdir(partial.c_str(), kNewFolderMode) != 0 && errno != EEXIST) {
            error = partial + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + ": not a folder";
        return false;
    }
    return true;
}

} // namespace xolr4::tool
