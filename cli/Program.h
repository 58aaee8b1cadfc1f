#pragma once

// quorvel-cli as a whole: its command line read and the command run.

namespace quorvel::cli {

/// Runs quorvel-cli with the process's arguments (`argv[0]`, the program's name, is skipped)
/// and returns its exit status: 0 on success, 1 when a command fails, 2 for usage errors,
/// 128 + the signal's number when SIGINT or SIGTERM stopped it. The help goes to standard
/// output, messages to standard error. Every failure, running out of memory included, ends with
/// its message, never with an abort. Once per process, on its main thread: a command takes over
/// SIGINT and SIGTERM.
int runProgram(int argc, char** argv);

}  // namespace quorvel::cli
