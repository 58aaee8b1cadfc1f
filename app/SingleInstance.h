#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include "desktop/WindowActivation.h"

namespace quorvel {

/// One running instance per desktop session, reached through the freedesktop application
/// interface (org.freedesktop.Application: Activate, Open, ActivateAction) on the session bus.
/// The running instance owns a name of its display (`sessionName`) and, when it is free, the
/// application's own name, which the desktop's launchers and D-Bus activation use; a later
/// launch on the same display hands its files to it and ends, one on another display runs its
/// own instance. Without a session bus, or when the running instance does not answer in time,
/// a launch runs alone. Only the bus's own user is served. A launch with `--new-instance`
/// should not make one at all. GUI thread.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    struct Options {
        /// The bus; default the session bus.
        std::optional<QDBusConnection> bus;
        /// The application's name on the bus, that of its desktop entry and D-Bus service.
        QString applicationName = QStringLiteral("local.varnet.Quorvel");
        /// The name of the instance of this display.
        QString sessionName = SingleInstance::sessionNameFor(
            QStringLiteral("local.varnet.Quorvel"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"));
        /// Where the interface is served: the application's name as a path.
        QString objectPath = QStringLiteral("/local/varnet/Quorvel");
        /// How long a launch waits for the running instance to take its files.
        std::chrono::milliseconds timeout{2000};
        /// How long before a launch's deadline the running instance still takes its files, so
        /// that its answer arrives while the launch waits; later, the launch opens them itself.
        std::chrono::milliseconds answerTime{250};
        /// The only user served.
        uid_t allowedUser = getuid();
    };

    /// What `start()` or `serve()` did.
    enum class Outcome {
        /// The running instance took the files: this launch should end with status 0.
        handedOver,
        /// This is now the running instance: it serves and emits `received`.
        primary,
        /// Neither (no session bus, or the running instance did not answer): run on its own
        /// without serving.
        alone,
    };

    /// An instance with the default options.
    explicit SingleInstance(QObject* parent = nullptr);
    explicit SingleInstance(Options options, QObject* parent = nullptr);
    /// Stops serving; the bus releases the names.
    ~SingleInstance() override;

    /// Hands `files` (relative ones are made absolute against the current folder) with the
    /// launch's `activation` to the running instance of this display, or becomes it when there
    /// is none. Blocks for at most about `timeout`; needs no event loop.
    Outcome start(const QStringList& files, const WindowActivation& activation = {});
    /// For a start by D-Bus activation: serves under the application's name, which must be
    /// free, and the display's; hands nothing over.
    Outcome serve();
    /// True while this instance serves later launches.
    bool isServing() const { return serving_; }
    /// The options in use.
    const Options& options() const { return options_; }

    /// `application` + ".Display_" + 16 hexadecimal digits of the display's SHA-256: of
    /// "wayland:" and `waylandDisplay` when set, else of "x11:" and `x11Display` without its
    /// screen number (":0" and ":0.0" are one display), else of "none".
    static QString sessionNameFor(const QString& application, const QByteArray& waylandDisplay,
                                  const QByteArray& x11Display);

  signals:
    /// A launch or the desktop handed over `paths` (absolute) and named `refused` URIs that are
    /// not local files; both empty for Activate. Emitted from the event loop after the caller
    /// has its answer.
    void received(const QStringList& paths, const QStringList& refused,
                  const quorvel::WindowActivation& activation);

  private:
    friend class ApplicationInterface;
    bool registerObject();
    /// Whether this connection now owns `name` (never queued, never taken from another).
    bool takeName(const QString& name);

    Options options_;
    QDBusConnection bus_;
    class ApplicationInterface* interface_ = nullptr;
    bool serving_ = false;
};

}  // namespace quorvel
