#include "engine/InputFile_p.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvel::detail {

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The moved-from object gets -1, so its destructor cannot close the descriptor now owned here.
InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    // Without this test, a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

InputFile InputFile::open(const std::filesystem::path& path, Refusal* why) {
    InputFile file;
    Refusal refusal;
    if (why) *why = refusal;
    if (path.empty()) {
        if (why) why->systemError = ENOENT;
        return file;
    }
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever. It changes
    // nothing for the regular files that pass the check below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (why) why->systemError = errno;
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (why) why->systemError = errno;
        ::close(fd);
        return file;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < 0) {
        if (why && S_ISDIR(st.st_mode)) why->systemError = EISDIR;
        if (why && !S_ISDIR(st.st_mode)) why->notRegular = true;
        ::close(fd);
        return file;
    }
    file.fd_ = fd;
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    return file;
}

std::size_t InputFile::read(std::uint64_t offset, void* to, std::size_t n) const {
    if (fd_ < 0) return 0;
    auto* bytes = static_cast<unsigned char*>(to);
    std::size_t done = 0;
    // pread may return less than asked: if 5000 bytes are wanted and 4096 arrive, the next turn
    // asks for 904 at offset + 4096.
    while (done < n) {
        const ssize_t got = ::pread(fd_, bytes + done, n - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            // An error also discards the count of earlier turns, though their bytes are already in
            // the caller's buffer.
            return 0;
        }
        if (got == 0) break;
        done += std::size_t(got);
    }
    return done;
}

std::vector<std::uint8_t> InputFile::head(std::size_t n) const {
    std::vector<std::uint8_t> bytes(n);
    bytes.resize(read(0, bytes.data(), n));
    return bytes;
}

vips::VSource InputFile::source() const {
    // libvips reads from a duplicate of the descriptor, which shares its position.
    if (fd_ >= 0) ::lseek(fd_, 0, SEEK_SET);
    return vips::VSource::new_from_descriptor(fd_);
}

std::string InputFile::name() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace quorvel::detail
