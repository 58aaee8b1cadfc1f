#pragma once

// The files one quorvel-cli command writes, replaced all together or not at all.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/AtomicFile.h"

namespace quorvel::cli {

class StopSignals;

/// The destination that stands for standard output.
inline constexpr char standardOutput[] = "-";

/// True when `path` is "-", standard output (a file of that name is "./-").
inline bool isStandardOutput(const std::filesystem::path& path) {
    return path.native() == standardOutput;
}

/// True when `a` and `b` name the same file: the same absolute, lexically normal path, or the
/// same existing file under two names.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

/// The usage error "the output PATH is given twice" for the first destination (standard output
/// aside) that an earlier one names too; empty when every one is another file.
std::string repeatedDestination(const std::vector<std::filesystem::path>& paths);

/// Every destination is checked before the command's work starts; each is then written to a
/// pending file, and only when all are complete are they renamed into place. A failure or an
/// interruption at any point leaves every existing destination as it was and no file behind.
/// The failure messages go to standard error. A destination "-" is standard output: it has no
/// pending file and is written last, once every file is in place. Main thread only.
class Outputs {
  public:
    explicit Outputs(const StopSignals& signals) : signals_(signals) {}

    /// Adds a destination; `sentence` is what the user reads when it cannot be written ("The
    /// print file could not be saved."), followed by the system's reason. Returns its index.
    std::size_t add(std::filesystem::path path, std::string sentence);

    /// 0 when every destination can be written; otherwise prints why the first cannot and
    /// returns 1. Leaves nothing behind.
    int check() const;

    /// The pending file of output `i`, opened on first use.
    AtomicFile& file(std::size_t i);

    /// Ends the command after output `i` could not be written, with `failure` as it was thrown
    /// (none: for the reason its file recorded): prints why (reportFailure) and returns 1, or,
    /// after a stop signal, reports the interruption and returns its exit code. Every pending
    /// file is discarded.
    int failed(std::size_t i, std::exception_ptr failure = nullptr);

    /// Renames every opened output into place. Returns 0; or, after a stop signal or a failure,
    /// discards them all and returns what failed() returns.
    int commit();

    /// Receives the bytes of an output in order; false when they could not be written.
    using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
    /// Writes output `i`, standard output, after commit(): `write` hands the whole output to the
    /// sink it gets and returns false (or throws) when it fails. Returns 0; or prints why it
    /// failed, with the system's reason for a failed write, and returns 1; or, after a stop
    /// signal, says that standard output is incomplete and returns the signal's exit code.
    int writeStandardOutput(std::size_t i, const std::function<bool(const Sink& sink)>& write);

  private:
    struct Output {
        std::filesystem::path path;
        std::string sentence;
    };
    const StopSignals& signals_;
    std::vector<Output> outputs_;
    std::vector<std::unique_ptr<AtomicFile>> files_;  // by output; none until opened
};

}  // namespace quorvel::cli
