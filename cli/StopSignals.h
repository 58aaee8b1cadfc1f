#pragma once

// SIGINT and SIGTERM as a request to stop, for quorvel-cli.

#include <memory>
#include <stop_token>

namespace quorvel::cli {

/// From construction on, SIGINT and SIGTERM no longer end the process where it stands: the
/// first of them triggers token(), so that the build ends at its next photo or cell and the
/// outputs in flight are discarded, and the command then exits with exitCode(). A second
/// signal ends the process at once with that status (pending files are unnamed, or removed by
/// the first stop). One per process, made by runProgram for the command it runs.
class StopSignals {
  public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// Triggered by the first SIGINT or SIGTERM. Any thread.
    std::stop_token token() const;
    /// True once a signal has triggered token().
    bool stopped() const;
    /// 128 + the signal's number: 130 for SIGINT, 143 for SIGTERM (0 before any signal).
    int exitCode() const;

  private:
    struct State;
    std::shared_ptr<State> state_;  // shared with the thread that triggers the stop
};

}  // namespace quorvel::cli
