#pragma once

namespace quorvel {

/// SIGINT and SIGTERM as a request to end the process in its own time, for a program's main
/// thread: the first of them is noted and wakes a reader through a pipe, so that the program can
/// stop its work and exit with exitCode(); a second ends the process at once with that status.
/// Process-wide state; the programs wrap it (the command-line tool's stop token, the desktop
/// program's quit).
struct TerminationSignals {
    TerminationSignals() = delete;

    /// Installs the handler for SIGINT and SIGTERM and gives the read end of the pipe that
    /// receives a byte at the first of them (close-on-exec; non-blocking when `nonBlocking`),
    /// or -1 when no pipe could be made: the signals then keep their actions. Once per process.
    static int install(bool nonBlocking);

    /// Gives SIGINT and SIGTERM their default actions again. The pipe stays open.
    static void uninstall();

    /// The number of the first signal; 0 before any.
    static int first();

    /// 128 + first(): 130 for SIGINT, 143 for SIGTERM; 0 before any signal.
    static int exitCode();
};

}  // namespace quorvel
