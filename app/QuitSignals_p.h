#pragma once

// SIGTERM and SIGINT as a request to end the desktop program.

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace quorvel {

/// From construction on, SIGTERM and SIGINT no longer end the process where it stands: the
/// first of them calls `quit` on the GUI thread from the event loop, so that the program ends
/// as Quit ends it (without asking) and the exit code can say why (`exitCode`). A second
/// signal ends the process at once with that code. One per process, made in main().
class QuitSignals : public QObject {
    Q_OBJECT

  public:
    explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitSignals() override;

    /// 128 + the number of the signal that ended the program (143 for SIGTERM, 130 for SIGINT),
    /// or 0 before any signal.
    int exitCode() const;

  private:
    std::function<void()> quit_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quorvel
