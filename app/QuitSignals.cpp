#include "app/QuitSignals_p.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <QSocketNotifier>

namespace quorvel {
namespace {

// Written by the signal handler, so plain process-wide values: the first signal's number and
// the pipe that wakes the event loop.
std::atomic<int> firstSignal{0};
int wakeRead = -1;
int wakeWrite = -1;

void onSignal(int signal) {
    int expected = 0;
    if (!firstSignal.compare_exchange_strong(expected, signal)) ::_exit(128 + expected);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &byte, 1);
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their action
    wakeRead = wake[0];
    wakeWrite = wake[1];
    notifier_ = new QSocketNotifier(wakeRead, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte;
        while (::read(wakeRead, &byte, 1) > 0) {
        }
        notifier_->setEnabled(false);
        if (quit_) quit_();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    // A signal from now on ends the process as it would without this object.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

int QuitSignals::exitCode() const {
    const int signal = firstSignal.load();
    return signal ? 128 + signal : 0;
}

}  // namespace quorvel
