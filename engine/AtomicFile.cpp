#include "engine/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

// The permission bits a new file gets under the process's umask. The umask is read from /proc
// rather than set and restored, which would race with other threads creating files.
mode_t newFileMode() {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

// The longest file name the folder's file system takes.
std::size_t nameMax(int folder) {
    const long max = ::fpathconf(folder, _PC_NAME_MAX);
    return max > 0 ? std::size_t(max) : NAME_MAX;
}

constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t randomLetters = 6;

// ".NAME.quorvel-tmp-": the temporary names of NAME without their random part, NAME shortened
// so that a whole name fits into `limit` bytes.
std::string temporaryPrefix(const std::string& name, std::size_t limit) {
    static constexpr char tag[] = ".quorvel-tmp-";
    constexpr std::size_t fixed = 1 + sizeof tag - 1 + randomLetters;
    return "." + name.substr(0, limit > fixed ? limit - fixed : 0) + tag;
}

// ".NAME.quorvel-tmp-XXXXXX" with six random characters: a destination whose name fits always
// gets a temporary name too.
std::string temporaryName(const std::string& name, std::size_t limit) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string text = temporaryPrefix(name, limit);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (std::size_t i = 0; i < randomLetters; ++i) text += letters[pick(random)];
    return text;
}

// True for a temporary name of `prefix`.
bool isTemporaryOf(std::string_view entry, std::string_view prefix) {
    if (entry.size() != prefix.size() + randomLetters || !entry.starts_with(prefix)) return false;
    const std::string_view random = entry.substr(prefix.size());
    return random.find_first_not_of(letters) == std::string_view::npos;
}

// Removes the temporaries of `name` in `folder` that no writer holds: those a writer killed
// between naming its pending file and renaming it left behind. A live writer holds a lock on
// its pending file from before it has a name until it is renamed or removed, so its files are
// never taken.
void removeStaleTemporaries(int folder, const std::string& name) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    const std::string prefix = temporaryPrefix(name, nameMax(folder));
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (isTemporaryOf(entry->d_name, prefix)) stale.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& candidate : stale) {
        const int fd = ::openat(folder, candidate.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {
        }, named{};
        // Only the same regular file, still under that name, once no writer holds it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            S_ISREG(opened.st_mode) &&
            ::fstatat(folder, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
            ::unlinkat(folder, candidate.c_str(), 0);
        }
        ::close(fd);
    }
}

// Calls `attempt` with fresh temporary names until one is not taken; gives its result.
template <typename Attempt>
int withFreeName(const std::string& name, int folder, std::string& chosen, Attempt attempt) {
    const std::size_t limit = nameMax(folder);
    for (int tries = 0; tries < 100; ++tries) {
        chosen = temporaryName(name, limit);
        if (attempt(chosen)) return 0;
        if (errno != EEXIST) break;
    }
    const int error = errno ? errno : EEXIST;
    chosen.clear();
    return error;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Longest single write, so that a triggered stop is seen within a few milliseconds.
constexpr std::size_t writeChunk = std::size_t(1) << 20;

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path destination, std::stop_token stop)
    : destination_(std::move(destination)), stop_(std::move(stop)) {
    const std::filesystem::path name = destination_.filename();
    if (destination_.empty() || name.empty() || name == "." || name == "..") {
        error_ = EINVAL;
        return;
    }
    name_ = name.string();
    const std::filesystem::path folder =
        destination_.has_parent_path() ? destination_.parent_path() : ".";
    folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        error_ = errno;
        return;
    }
    if (name_.size() > nameMax(folder_)) {
        error_ = ENAMETOOLONG;
        return;
    }
    // A folder in the way would make the final rename fail, after all the work.
    struct stat existing {};
    if (::fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(existing.st_mode)) {
        error_ = EISDIR;
        return;
    }
    removeStaleTemporaries(folder_, name_);
    // An unnamed file disappears with the process; linking it later goes through /proc, which
    // needs no privilege (AT_EMPTY_PATH would). It is locked before it gets a name.
    fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::access(procPath(fd_).c_str(), F_OK) == 0) {
        unnamed_ = true;
        if (::flock(fd_, LOCK_EX) != 0) error_ = errno;
        return;
    }
    if (fd_ >= 0) ::close(fd_);
    // No O_TMPFILE on this file system (or no /proc): a named file, removed on every failure,
    // and locked at once so that another writer's clean-up leaves it alone.
    fd_ = -1;
    error_ = withFreeName(name_, folder_, temporary_, [this](const std::string& candidate) {
        fd_ = ::openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) return false;
        // Another writer's clean-up may have taken the new file in the moment before it was
        // locked: then it is no longer under its name, and another name is tried.
        struct stat opened {
        }, named{};
        if (::flock(fd_, LOCK_EX) == 0 && ::fstat(fd_, &opened) == 0 &&
            ::fstatat(folder_, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
            return true;
        }
        ::close(std::exchange(fd_, -1));
        errno = EEXIST;
        return false;
    });
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
    if (folder_ >= 0) ::close(folder_);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      stop_(std::move(other.stop_)),
      folder_(std::exchange(other.folder_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      unnamed_(other.unnamed_),
      temporary_(std::move(other.temporary_)),
      name_(std::move(other.name_)),
      committed_(other.committed_),
      error_(other.error_) {
    other.temporary_.clear();
    other.committed_ = true;  // nothing left for the moved-from object to remove
}

void AtomicFile::fail(int error) {
    if (error_ == 0) error_ = error ? error : EIO;
}

bool AtomicFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (error_ == 0 && size > 0) {
        if (stop_.stop_requested()) {
            fail(ECANCELED);
            break;
        }
        const ssize_t n = ::write(fd_, bytes, std::min(size, writeChunk));
        if (n <= 0) {
            if (n == 0 || errno != EINTR) fail(n == 0 ? EIO : errno);
            continue;
        }
        bytes += n;
        size -= std::size_t(n);
    }
    return error_ == 0;
}

bool AtomicFile::writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

// Flushes the complete file and gives it its final permissions and a temporary name: all that
// is left is the rename. The file stays open, and locked, until then.
bool AtomicFile::prepare() {
    if (error_ != 0) return false;
    // Keep the permissions of a file being replaced, else those of a new file.
    struct stat existing {};
    const mode_t mode =
        ::fstatat(folder_, name_.c_str(), &existing, 0) == 0 && S_ISREG(existing.st_mode)
            ? (existing.st_mode & 07777)
            : newFileMode();
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) fail(errno);
    if (error_ == 0 && unnamed_) {
        const std::string source = procPath(fd_);
        const int linked =
            withFreeName(name_, folder_, temporary_, [&](const std::string& candidate) {
                return ::linkat(AT_FDCWD, source.c_str(), folder_, candidate.c_str(),
                                AT_SYMLINK_FOLLOW) == 0;
            });
        if (linked != 0) fail(linked);
    }
    return error_ == 0;
}

void AtomicFile::discard() {
    // Removed while still locked, so that no clean-up of another writer takes it meanwhile.
    if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

int AtomicFile::commit() {
    AtomicFile* const self = this;
    return commitAll(std::span(&self, 1));
}

int AtomicFile::commitAll(std::span<AtomicFile* const> files) {
    const auto discardFrom = [&](std::size_t first) {
        for (std::size_t i = first; i < files.size(); ++i) files[i]->discard();
    };
    for (AtomicFile* file : files) {
        if (file->committed_) file->fail(EINVAL);
        if (!file->prepare()) {
            const int error = file->error_;
            discardFrom(0);
            return error;
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        AtomicFile& file = *files[i];
        if (::renameat(file.folder_, file.temporary_.c_str(), file.folder_, file.name_.c_str()) !=
            0) {
            file.fail(errno);
            discardFrom(i);
            return file.error_;
        }
        file.temporary_.clear();
        file.committed_ = true;
        ::close(std::exchange(file.fd_, -1));
    }
    // Make the renames themselves durable; a failure here leaves complete files either way.
    for (AtomicFile* file : files) {
        const int folder = ::openat(file->folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    return 0;
}

int AtomicFile::check(const std::filesystem::path& destination) {
    return AtomicFile(destination).error();
}

int AtomicFile::write(const std::filesystem::path& destination,
                      const std::function<bool(AtomicFile& file)>& write) {
    AtomicFile file(destination);
    if (file.error() != 0) return file.error();
    errno = 0;
    if (!write(file)) file.fail(errno);
    if (file.error() != 0) return file.error();
    return file.commit();
}

}  // namespace quorvel
