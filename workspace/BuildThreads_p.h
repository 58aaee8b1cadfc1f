#pragma once

// Private: the threads that run the workspace models' builds.

#include <functional>
#include <stop_token>

namespace quorvel::detail {

/// The threads the builds run on, owned here instead of by a shared pool that the application
/// would wait for at exit. A thread that has run a build waits for the next, and a thread that
/// takes a build starts a spare one itself first when none is left waiting: so the GUI thread
/// starts a thread only for the first build, and never changes the process's address space
/// (a new thread's stack) while builds run, which would wait for their memory management.
/// When the application quits (its aboutToQuit, or its destruction when no event loop ran)
/// every running build is asked to stop and every thread is joined; a build stops at its next
/// photo or cell, so quitting returns promptly. GUI thread only.
struct BuildThreads {
    BuildThreads() = delete;

    /// Runs `job` on a build thread with a stop token of its own; returns the source that stops
    /// it. Throws std::system_error when no thread can be started.
    static std::stop_source start(std::function<void(std::stop_token)> job);

    /// Asks every running build to stop and waits for every thread to end.
    static void stopAll();
};

}  // namespace quorvel::detail
