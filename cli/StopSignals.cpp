#include "cli/StopSignals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace quorvel::cli {

struct StopSignals::State {
    std::stop_source source;
    std::atomic<int> signal{0};
};

StopSignals::StopSignals() : state_(std::make_shared<State>()) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The thread waits in sigwait for the life of the process; it is detached because the
    // process may end while it waits, and it touches nothing but the shared state.
    std::thread([state = state_, set] {
        for (;;) {
            int received = 0;
            if (sigwait(&set, &received) != 0) continue;
            int expected = 0;
            if (state->signal.compare_exchange_strong(expected, received)) {
                state->source.request_stop();
            } else {
                ::_exit(128 + expected);
            }
        }
    }).detach();
}

std::stop_token StopSignals::token() const { return state_->source.get_token(); }

bool StopSignals::stopped() const { return state_->signal.load() != 0; }

int StopSignals::exitCode() const {
    const int signal = state_->signal.load();
    return signal ? 128 + signal : 0;
}

}  // namespace quorvel::cli
