#include "cli/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace quorvel::cli {

namespace {

// Written by the signal handler, so plain process-wide values: the first signal's number and
// the pipe that wakes the thread which triggers the stop.
std::atomic<int> firstSignal{0};
int wakeWrite = -1;

void onSignal(int signal) {
    int expected = 0;
    if (!firstSignal.compare_exchange_strong(expected, signal)) ::_exit(128 + expected);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &byte, 1);
}

}  // namespace

struct StopSignals::State {
    std::stop_source source;
};

StopSignals::StopSignals() : state_(std::make_shared<State>()) {
    // A handler rather than blocked signals: libraries start threads of their own before main()
    // (a BLAS thread pool, for one), and the kernel may hand the signal to any thread.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return;  // the signals keep their default action
    wakeWrite = wake[1];
    // Detached: the process may end while the thread waits; it touches only the shared state.
    std::thread([state = state_, wakeRead = wake[0]] {
        char byte;
        while (::read(wakeRead, &byte, 1) < 0) {
        }
        state->source.request_stop();
    }).detach();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::stop_token StopSignals::token() const { return state_->source.get_token(); }

bool StopSignals::stopped() const { return firstSignal.load() != 0; }

int StopSignals::exitCode() const {
    const int signal = firstSignal.load();
    return signal ? 128 + signal : 0;
}

}  // namespace quorvel::cli
