#pragma once

// Private: the threads that run the workspace models' builds.

#include <functional>
#include <stop_token>

namespace quorvel::detail {

/// One thread per build, owned here instead of by a shared pool that the application would wait
/// for at exit. When the application quits (its aboutToQuit, or its destruction when no event
/// loop ran) every running build is asked to stop and its thread is joined; a build stops at its
/// next photo or cell, so quitting returns promptly. GUI thread only.
struct BuildThreads {
    BuildThreads() = delete;

    /// Runs `job` on a new thread with a stop token of its own; returns the source that stops
    /// it. Throws std::system_error when no thread can be started.
    static std::stop_source start(std::function<void(std::stop_token)> job);

    /// Asks every running build to stop and waits for their threads to end.
    static void stopAll();
};

}  // namespace quorvel::detail
