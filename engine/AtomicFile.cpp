#include "engine/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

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

int AtomicFile::write(const std::filesystem::path& path, const std::function<bool(int fd)>& write) {
    if (path.empty() || !path.has_filename()) return EINVAL;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;

    int error = 0;
    const auto fail = [&error](int e) {
        if (error == 0) error = e ? e : EIO;
    };
    errno = 0;
    if (!write(fd)) fail(errno);
    if (error == 0) {
        // Keep the permissions of a file being replaced, else those of a new file.
        struct stat existing {};
        const mode_t mode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                                ? (existing.st_mode & 07777)
                                : newFileMode();
        if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) fail(errno);
    }
    if (::close(fd) != 0) fail(errno);
    if (error == 0 && ::rename(name.c_str(), path.c_str()) != 0) fail(errno);
    if (error != 0) {
        ::unlink(name.c_str());
        return error;
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

}  // namespace quorvel
