#include "engine/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace quorvel {

namespace {

// Written by the signal handler, so plain process-wide values: the first signal's number and
// the pipe's end that wakes the reader.
std::atomic<int> firstSignal{0};
int wakeWrite = -1;

void onSignal(int signal) {
    int expected = 0;
    if (!firstSignal.compare_exchange_strong(expected, signal)) ::_exit(128 + expected);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &byte, 1);
}

void setAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int TerminationSignals::install(bool nonBlocking) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return -1;
    // The handler never waits for the reader.
    ::fcntl(wake[1], F_SETFL, ::fcntl(wake[1], F_GETFL) | O_NONBLOCK);
    if (nonBlocking) ::fcntl(wake[0], F_SETFL, ::fcntl(wake[0], F_GETFL) | O_NONBLOCK);
    wakeWrite = wake[1];
    // A handler rather than blocked signals: libraries start threads of their own before main()
    // (a BLAS thread pool, for one), and the kernel may hand the signal to any thread.
    setAction(onSignal);
    return wake[0];
}

void TerminationSignals::uninstall() { setAction(SIG_DFL); }

int TerminationSignals::first() { return firstSignal.load(); }

int TerminationSignals::exitCode() {
    const int signal = first();
    return signal ? 128 + signal : 0;
}

}  // namespace quorvel
