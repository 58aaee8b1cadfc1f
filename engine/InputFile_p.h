#pragma once

// Private: files the engine reads (photos, exported mosaics), opened so that nothing at the path
// can make the program wait or read anything but a regular file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

namespace quorvel::detail {

/// A regular file open for reading. Opening never blocks: the file is opened without waiting
/// and then checked on the open descriptor, so a FIFO, socket or device at the path (even one
/// that replaced a photo after the folder scan) is refused like an unreadable file. Move-only;
/// the descriptor is closed when the object is destroyed. Used by one thread at a time.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /// Why open() gave a file that is not open.
    struct Refusal {
        int systemError = 0;      ///< the errno of opening or examining it (EISDIR: a folder)
        bool notRegular = false;  ///< opened, but a device, a pipe or a socket
    };

    /// Opens `path`. The result is not open when the path cannot be opened (missing, no
    /// permission, a loop of links, a name longer than the system allows) or is not a regular
    /// file; `why`, when given, then says which.
    static InputFile open(const std::filesystem::path& path, Refusal* why = nullptr);

    bool isOpen() const { return fd_ >= 0; }
    explicit operator bool() const { return isOpen(); }
    int descriptor() const { return fd_; }
    /// The size when the file was opened.
    std::uint64_t size() const { return size_; }

    /// Reads up to `n` bytes at `offset` into `to` without moving the descriptor's position;
    /// the number of bytes read (fewer at the end of the file, 0 on an error).
    std::size_t read(std::uint64_t offset, void* to, std::size_t n) const;

    /// The first `n` bytes, or all of a shorter file.
    std::vector<std::uint8_t> head(std::size_t n) const;

    /// A libvips source reading this file from its start. Throws vips::VError on failure.
    vips::VSource source() const;

    /// A name that opens this same file (its entry under /proc/self/fd), for libraries that
    /// read only from a file name; it stays valid while this object is open.
    std::string name() const;

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace quorvel::detail
