#include "app/QuitSignals_p.h"

#include <unistd.h>

#include <QSocketNotifier>

#include "engine/TerminationSignals.h"

namespace quorvel {

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {
    const int wakeRead = TerminationSignals::install(true);
    if (wakeRead < 0) return;  // the signals keep their action
    notifier_ = new QSocketNotifier(wakeRead, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this, wakeRead] {
        char byte;
        while (::read(wakeRead, &byte, 1) > 0) {
        }
        notifier_->setEnabled(false);
        if (quit_) quit_();
    });
}

QuitSignals::~QuitSignals() {
    // A signal from now on ends the process as it would without this object.
    TerminationSignals::uninstall();
}

int QuitSignals::exitCode() const { return TerminationSignals::exitCode(); }

}  // namespace quorvel
