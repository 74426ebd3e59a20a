/*
 * Replaces a file by filling a locked temporary file beside it and renaming that over the target.
 * writeFileAtomically first settles the real target, refuses by kind or policy and clears
 * leftovers in the folder; then it writes, sets owner and mode, flushes, keeps the backup, and
 * renames last. Until that rename the target's name still leads to the old text, so an earlier
 * failure only has to remove the temporary. The lock taken in openTemporary and the one tried in
 * removeStaleTemporaries belong together: they tell a running write from a leftover.
 * renameKeepingBackup shares the numbered backups but makes no temporary.
 */
#include "AtomicFile.h"

#include "FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xolr4::tool {

namespace {

constexpr mode_t kFileMode = 0666; // less the umask, as any new file
// Permissions with the set-id and sticky bits, without the file type that st_mode also carries.
constexpr mode_t kModeBits = 07777;
// What names the command's temporary files: ".NAME" + marker + mkstemp's
// six letters, so that the next run knows a leftover for its own.
constexpr const char* kTempMarker = ".xolr4-tmp-";
// Must stay six, the run of X that mkostemp demands at the end of its template.
constexpr std::size_t kTempRandomLength = 6;
// A temporary file removed by another run's clean-up between its creation
// and its lock is made again; a few tries are plenty.
constexpr int kTempAttempts = 8;

// umask() gives the old value only while setting a new one, so the old one is put back at once.
// The value is needed because fchmod, unlike open, does not apply the umask.
mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// "a" gives ".", "/a" gives "/" and "/a/b" gives "/a"; a plain substr would make the root an empty
// string.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inFolder(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// The marker is looked for from the end, so a NAME that holds the marker itself does not mislead.
// The shortest match has 19 characters: for ".a.xolr4-tmp-Ab12Cd", `at` is 19 - 6 - 11 = 2, and
// the six random characters start at 13.
bool isOwnTemporaryName(const std::string& name) {
    const std::size_t marker = std::strlen(kTempMarker);
    if (name.size() < 2 + marker + kTempRandomLength || name[0] != '.') {
        return false;
    }
    const std::size_t at = name.size() - kTempRandomLength - marker;
    if (name.compare(at, marker, kTempMarker) != 0) {
        return false;
    }
    for (std::size_t i = at + marker; i < name.size(); ++i) {
        // The cast matters: isalnum is undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}

// A temporary file is locked while its write runs, so one that can be
// locked is a leftover of a write that was killed; only the user's own
// regular files are touched.
void removeStaleTemporaries(const std::string& folder) {
    // Clean-up is best effort: a folder that cannot be listed is passed over and the caller goes
    // on.
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (!isOwnTemporaryName(name)) {
            continue;
        }
        const std::string full = inFolder(folder, name);
        // O_NONBLOCK keeps a FIFO of this name from stalling the open, and O_NOFOLLOW makes a
        // symbolic link fail.
        const int fd = open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st{};
        struct stat now{};
        // The order counts. Once the lock is gained, the name may already have been renamed to its
        // target or taken by another file, so lstat comes after flock and must find the same inode
        // and device before the name is removed.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(full.c_str(), &now) == 0 &&
            now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
            unlink(full.c_str());
        }
        close(fd);
    }
    closedir(d);
}

// A new temporary file beside the target, locked; -1 with errno set.
int openTemporary(const std::string& prefix, std::string& temp) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        // mkostemp overwrites the X's in place, so the template is built anew for each try.
        temp = prefix + std::string(kTempRandomLength, 'X');
        // The file begins with mode 0600, so others cannot read the text before the final mode is
        // set.
        const int fd = mkostemp(&temp[0], O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        // Where the file system has no locks, no clean-up can lock it either.
        flock(fd, LOCK_EX);
        struct stat st{};
        // No links left means that a clean-up removed the name before the lock was held; text
        // written here could never be renamed into place.
        if (fstat(fd, &st) == 0 && st.st_nlink > 0) {
            return fd;
        }
        close(fd);
    }
    // Set by hand, since the caller prints errno and the calls above need not have left a fitting
    // one.
    errno = EAGAIN;
    return -1;
}

// write() may take fewer bytes than asked: of 10 with 4 taken, the next round offers 6 from p + 4.
// Empty content succeeds without a write. On failure errno is left for the caller's message.
bool writeAll(int fd, std::string_view content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The highest N of the NAME.~N~ copies in the folder, 0 when none.
long highestBackupNumber(const std::string& folder, const std::string& base) {
    long highest = 0;
    DIR* d = opendir(folder.c_str());
    // With 0 for an unreadable folder, numbering starts at 1, and keepNumberedBackup steps past
    // the names that are taken.
    if (d == nullptr) {
        return highest;
    }
    const std::string prefix = base + ".~";
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        // At least one character must stand between the prefix and the last '~'. For base "a.conf"
        // the prefix has 8 characters, so "a.conf.~12~" with 11 yields substr(8, 2), "12".
        if (name.size() <= prefix.size() + 1 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.back() != '~') {
            continue;
        }
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
        // Nine digits fit a 32-bit long and stay below the INT_MAX bound in keepNumberedBackup;
        // longer numbers are not counted.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        highest = std::max(highest, std::strtol(digits.c_str(), nullptr, 10));
    }
    closedir(d);
    return highest;
}

// The file at target kept as target.~N~ before it is replaced: a second
// name for the same bytes where the file system allows it, else a copy
// created new. Never replaces a name that exists.
bool keepNumberedBackup(const std::string& target, const struct stat& old, std::string& backup,
                        std::string& error) {
    // The scan gives only a starting point: a name taken in the meantime shows as EEXIST and the
    // next number is tried.
    for (long n = highestBackupNumber(folderOf(target), baseOf(target)) + 1; n < INT_MAX; ++n) {
        const std::string name = target + ".~" + std::to_string(n) + "~";
        // link() fails rather than replace a name. The backup is then the old inode itself, with
        // its owner and mode, and the later rename takes away only its other name.
        if (link(target.c_str(), name.c_str()) == 0) {
            backup = name;
            return true;
        }
        if (errno == EEXIST) {
            continue;
        }
        std::string text;
        // The copy is bound by the limit of readWholeFile: a larger file gives false here, and the
        // callers stop before their rename.
        if (!readWholeFile(target, text, error)) {
            return false;
        }
        // The set-id bits are dropped because the copy starts out owned by the running user, not
        // by the old owner.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            old.st_mode & kModeBits & ~static_cast<mode_t>(S_ISUID | S_ISGID));
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        // The copy must be on the disk before the original is replaced. The message is built
        // before close and unlink can change errno.
        if (fd < 0 || !writeAll(fd, text) || fsync(fd) != 0) {
            error = name + ": cannot keep the file before: " + std::strerror(errno);
            if (fd >= 0) {
                close(fd);
                unlink(name.c_str());
            }
            return false;
        }
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not this user's to give: the copy stays the user's own, and
            // findable all the same.
        }
        close(fd);
        backup = name;
        return true;
    }
    error = target + ": no free number for a backup";
    return false;
}

// A rename changes the folder, so the file's own fsync does not cover it. A failure goes
// unreported, as the new file is in place by then.
void flushFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

bool writeFileAtomically(const std::string& path, std::string_view content, ExistingFile existing,
                         WrittenFile& written, std::string& error) {
    written = WrittenFile{};
    if (path.empty() || path.back() == '/') {
        error = path + ": names a folder, not a file";
        return false;
    }
    std::string target = path;
    struct stat st{};
    // lstat, so that a link is seen as a link. The errno of a failure here is still read further
    // down.
    bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Written through: the link is the user's way of keeping the file
        // elsewhere, and stays a link.
        struct stat linked{};
        char* real = nullptr;
        // For a link that leads nowhere stat fails too, and realpath below supplies the reason.
        if (stat(path.c_str(), &linked) == 0 && !S_ISREG(linked.st_mode)) {
            written.refusedKind = true;
            error = path + ": links to " + kindOf(linked.st_mode) +
                    ", not a regular file, so nothing was written (only regular files are)";
            return false;
        }
        real = realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            const int saved = errno;
            char pointsTo[PATH_MAX] = {};
            // readlink adds no terminating zero, so the string is built from the length n.
            const ssize_t n = readlink(path.c_str(), pointsTo, sizeof pointsTo - 1);
            error = path + ": a symbolic link to " + (n > 0 ? std::string(pointsTo, n) : "?") +
                    (saved == ENOENT ? ", which does not exist: remove the link or write to a "
                                       "file that exists; nothing was written"
                                     : std::string(": ") + std::strerror(saved));
            return false;
        }
        // Temporary, backup and rename now all use the real file's folder; a rename over path
        // would replace the link itself.
        target = real;
        std::free(real);
        exists = lstat(target.c_str(), &st) == 0;
    }
    // ENOENT alone means a new file; any other errno from the latest lstat means that the target
    // could not be examined.
    if (!exists && errno != ENOENT) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        written.refusedKind = true;
        error = path + (target != path ? " (linked to " + target + ")" : "") + ": " +
                kindOf(st.st_mode) +
                ", not a regular file, so nothing was written (only "
                "regular files are, never a device, FIFO or socket)";
        return false;
    }
    if (exists && existing == ExistingFile::Refuse) {
        written.refusedExisting = true;
        error = path + " exists already and was left as it is";
        return false;
    }
    // rename() cannot cross file systems, which is why the temporary goes into the target's own
    // folder.
    const std::string folder = folderOf(target);
    removeStaleTemporaries(folder);
    std::string temp;
    const int fd = openTemporary(inFolder(folder, "." + baseOf(target) + kTempMarker), temp);
    if (fd < 0) {
        error = path + ": cannot write in " + folder + ": " + std::strerror(errno);
        return false;
    }
    // For failures that set errno, which is saved before the clean-up can change it. The name is
    // removed while the lock is still held.
    auto failWith = [&](const std::string& what) {
        const int saved = errno;
        unlink(temp.c_str());
        close(fd);
        error = path + ": " + what + ": " + std::strerror(saved);
        return false;
    };
    if (!writeAll(fd, content)) {
        return failWith("cannot write");
    }
    if (exists) {
        // The owner first: a change of owner clears the set-id bits.
        struct stat mine{};
        if (fstat(fd, &mine) != 0) {
            return failWith("cannot write");
        }
        // Skipped when owner and group already match, so rewriting one's own file needs no special
        // right.
        if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
            fchown(fd, st.st_uid, st.st_gid) != 0) {
            return failWith("cannot keep its owner " + std::to_string(st.st_uid) + ":" +
                            std::to_string(st.st_gid) + ", so it was left as it is");
        }
        if (fchmod(fd, st.st_mode & kModeBits) != 0) {
            return failWith("cannot keep its mode");
        }
    } else if (fchmod(fd, kFileMode & ~currentUmask()) != 0) {
        return failWith("cannot set the file's mode");
    }
    // Without this flush before the rename, a crash could leave the target's name on a file whose
    // text never reached the disk.
    if (fsync(fd) != 0) {
        return failWith("cannot flush to the disk");
    }
    // Kept as the last step before the rename, so earlier failures leave no needless backup.
    // failWith is not used, as it would overwrite the reason already in error.
    if (exists && existing == ExistingFile::KeepBackup &&
        !keepNumberedBackup(target, st, written.backup, error)) {
        unlink(temp.c_str());
        close(fd);
        error += "; nothing was written";
        return false;
    }
    // The lock is held until the file has its own name, so that no clean-up
    // takes it for a leftover.
    if (rename(temp.c_str(), target.c_str()) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        close(fd);
        // Nothing was replaced, so the backup is withdrawn; the old text still has its own name.
        if (!written.backup.empty()) {
            unlink(written.backup.c_str());
            written.backup.clear();
        }
        error = path + ": cannot put in place: " + std::strerror(saved);
        return false;
    }
    close(fd);
    flushFolder(folder);
    written.path = target;
    return true;
}

void removeStaleTemporariesBeside(const std::string& path) {
    // realpath gives null when the file does not exist; the folder of path as given is cleaned
    // then.
    char* real = realpath(path.c_str(), nullptr);
    removeStaleTemporaries(folderOf(real != nullptr ? std::string(real) : path));
    std::free(real);
}

bool renameKeepingBackup(const std::string& from, const std::string& to, WrittenFile& written,
                         std::string& error) {
    written = WrittenFile{};
    struct stat st{};
    // Links are not followed here: a symbolic link at `to` is no regular file to lstat and is
    // refused.
    if (lstat(to.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = to + ": " + kindOf(st.st_mode) + ", not a regular file; nothing was moved";
            return false;
        }
        if (!keepNumberedBackup(to, st, written.backup, error)) {
            error += "; nothing was moved";
            return false;
        }
    }
    // Across file systems this fails with EXDEV, and the backup just made is removed again.
    if (rename(from.c_str(), to.c_str()) != 0) {
        const int saved = errno;
        if (!written.backup.empty()) {
            unlink(written.backup.c_str());
            written.backup.clear();
        }
        error = from + ": " + std::strerror(saved);
        return false;
    }
    written.path = to;
    return true;
}

} // namespace xolr4::tool
