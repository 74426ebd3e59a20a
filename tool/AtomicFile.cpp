/*
 * Writes a string to a mkstemp file in the target's own folder, because rename replaces a file in
 * one step only within one file system. Content, mode and flush all come before the rename, so a
 * failure on the way leaves the target untouched. Once the temporary file exists, each failure
 * saves errno before the cleanup calls can change it.
 */
#include "AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xolr4::tool {

namespace {

constexpr mode_t kFileMode = 0666; // less the umask, as any new file

// umask() tells the old mask only by setting a new one, so the second call puts it back; the mask
// belongs to the whole process.
mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

bool writeFileAtomically(const std::string& path, std::string_view content, std::string& error) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        error = path + ": names a folder, not a file";
        return false;
    }
    std::string temp = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        error = path + ": cannot write in " + dir + ": " + std::strerror(errno);
        return false;
    }
    auto failWith = [&](const char* what) {
        const int saved = errno;
        close(fd);
        unlink(temp.c_str());
        error = path + ": " + what + ": " + std::strerror(saved);
        return false;
    };
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so p and left advance by what it took.
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failWith("cannot write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // mkstemp creates the file as 0600; with a umask of 022 this makes it 0644.
    if (fchmod(fd, kFileMode & ~currentUmask()) != 0) {
        return failWith("cannot set the file's mode");
    }
    if (fsync(fd) != 0) {
        return failWith("cannot flush to the disk");
    }
    // failWith would close fd a second time, so this branch cleans up by itself.
    if (close(fd) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        error = path + ": cannot write: " + std::strerror(saved);
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        error = path + ": cannot put in place: " + std::strerror(saved);
        return false;
    }
    return true;
}

} // namespace xolr4::tool
