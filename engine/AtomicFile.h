#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

namespace quorvel {

/// Writing a file so that readers see either the file that was there before or the complete new
/// one, never a part. Stateless; any thread.
struct AtomicFile {
    AtomicFile() = delete;

    /// Calls `write` with a descriptor open on a new temporary file in the folder of `path`.
    /// When it returns true, the file gets the permissions of the file it replaces (or those of
    /// a new file under the umask), is flushed to disk and renamed over `path`, and the folder is
    /// flushed. On any failure the temporary file is removed and a file at `path` is left as it
    /// was. Returns 0, or the errno of the step that failed (EIO when `write` failed without
    /// setting errno).
    static int write(const std::filesystem::path& path, const std::function<bool(int fd)>& write);

    /// Writes every byte to `fd`, retrying interrupted writes; false (errno set) on failure.
    static bool writeAll(int fd, const void* data, std::size_t size);
};

}  // namespace quorvel
