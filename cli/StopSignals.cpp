#include "cli/StopSignals.h"

#include <unistd.h>

#include <thread>

#include "engine/TerminationSignals.h"

namespace quorvel::cli {

struct StopSignals::State {
    std::stop_source source;
};

StopSignals::StopSignals() : state_(std::make_shared<State>()) {
    const int wakeRead = TerminationSignals::install(false);
    if (wakeRead < 0) return;  // the signals keep their default action
    // Detached: the process may end while the thread waits; it touches only the shared state.
    try {
        std::thread([state = state_, wakeRead] {
            char byte;
            while (::read(wakeRead, &byte, 1) < 0) {
            }
            state->source.request_stop();
        }).detach();
    } catch (...) {
        // Without the thread that stops the command, a signal ends the process as before.
        TerminationSignals::uninstall();
        throw;
    }
}

std::stop_token StopSignals::token() const { return state_->source.get_token(); }

bool StopSignals::stopped() const { return TerminationSignals::first() != 0; }

int StopSignals::exitCode() const { return TerminationSignals::exitCode(); }

}  // namespace quorvel::cli
