#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

namespace quorvel {

/// A new file that replaces its destination only once it is complete, so that readers see either
/// the file that was there before or the whole new one, never a part.
///
/// The content is written to a pending file in the destination's folder: an unnamed one where
/// the file system allows it (a process killed while writing leaves nothing behind), otherwise a
/// hidden file named ".NAME.quorvel-tmp-XXXXXX". Committing flushes it to disk, gives it the
/// permissions of the file it replaces (or those of a new file under the umask), links it under
/// such a temporary name, renames it over the destination and flushes the folder. A pending file
/// that is destroyed without being committed is removed.
///
/// A pending file is locked (flock) from before it has a name until it is renamed or removed.
/// A process killed while one of its pending files has a name (written on a file system without
/// unnamed files, or between the naming and the renaming of a commit) leaves that file behind,
/// unlocked: the next AtomicFile for the same destination removes every such file of that name
/// that no live writer holds.
///
/// Every object carries its own error: the errno of the first step that failed. One thread at a
/// time; the class itself is stateless.
class AtomicFile {
  public:
    /// Opens a pending file for `destination`. When `stop` is triggered, every later write fails
    /// with ECANCELED. On failure error() is set and every write fails.
    explicit AtomicFile(std::filesystem::path destination, std::stop_token stop = {});
    /// Removes the pending file unless it was committed.
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::filesystem::path& destination() const { return destination_; }
    /// 0 while every step succeeded, else the errno of the first one that failed.
    int error() const { return error_; }

    /// Appends every byte, retrying interrupted writes. False (error() set) on failure or when
    /// the stop token was triggered.
    bool write(const void* data, std::size_t size);
    /// Records a failure of the caller's own (an encoder that gave up): `error`, or EIO for 0.
    /// The first recorded failure is the one kept.
    void fail(int error);

    /// Replaces the destination with the complete file. Returns 0, or the errno of the step that
    /// failed; then the destination is left as it was and nothing of the pending file remains.
    int commit();

    /// Commits all of `files` or none: every one is flushed and linked under its temporary name
    /// first, and only when all are ready are they renamed into place, in order. Returns 0, or
    /// the errno of the first failure, whose file has its error() set; then no destination has
    /// been touched and no pending file remains. (Only a rename that fails after others were
    /// made could leave earlier destinations replaced; the checks of `check` rule out the causes
    /// that can be foreseen.)
    static int commitAll(std::span<AtomicFile* const> files);

    /// Whether `destination` can be written, checked without leaving anything behind: its
    /// folder exists and this process may create files there, it is not a folder, and its name
    /// and path are not too long. Returns 0 or the errno that writing would fail with.
    static int check(const std::filesystem::path& destination);

    /// Opens, fills with `write` and commits a file in one call. `write` returns false (after
    /// calling fail() or leaving errno set) to abandon it. Returns 0 or the errno of the failure.
    static int write(const std::filesystem::path& destination,
                     const std::function<bool(AtomicFile& file)>& write);

    /// Writes every byte to `fd`, retrying interrupted writes; false (errno set) on failure.
    static bool writeAll(int fd, const void* data, std::size_t size);

  private:
    bool prepare();
    void discard();

    std::filesystem::path destination_;
    std::stop_token stop_;
    int folder_ = -1;        // the destination's folder (O_PATH)
    int fd_ = -1;            // the pending file while it is being written
    bool unnamed_ = false;   // opened with O_TMPFILE: no name until prepare() links it
    std::string temporary_;  // its name in the folder once it has one
    std::string name_;       // the destination's file name
    bool committed_ = false;
    int error_ = 0;
};

}  // namespace quorvel
