#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

namespace quorvel {

/// One running instance per user: the first launch listens on a local socket in the user's
/// runtime folder; a later launch hands its file arguments to it and ends. Only processes of the
/// same user can connect (socket file mode 0600 in a private folder, and the peer's user id
/// checked on every connection); a socket left behind by a crashed instance is taken over; a
/// running instance that does not answer in time is left alone and the new launch runs on its
/// own. A launch with `--new-instance` should not call `start()` at all. GUI thread.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    struct Options {
        /// Where the socket lives; empty: no hand-over, every launch runs on its own.
        QString socketPath = SingleInstance::defaultSocketPath();
        /// How long a launch waits for the running instance to take its files.
        std::chrono::milliseconds timeout{2000};
        /// How long the running instance waits for a connected launch to send its message.
        std::chrono::milliseconds clientTimeout{5000};
        /// The only user allowed to connect.
        uid_t allowedUser = getuid();
    };

    /// What `start()` did.
    enum class Outcome {
        /// The running instance took the files: this launch should end with status 0.
        handedOver,
        /// This is now the running instance: it listens and emits `received`.
        primary,
        /// Neither (no usable socket folder, or the running instance did not answer): run on
        /// its own without listening.
        alone,
    };

    /// An instance with the default options.
    explicit SingleInstance(QObject* parent = nullptr);
    explicit SingleInstance(Options options, QObject* parent = nullptr);
    /// Stops listening and removes the socket.
    ~SingleInstance() override;

    /// Hands `files` (relative ones are made absolute against the current folder) to the running
    /// instance, or becomes the running instance when there is none. Blocks for at most about
    /// twice `timeout`; needs no event loop.
    Outcome start(const QStringList& files);
    /// True while this instance listens for later launches.
    bool isListening() const { return server_.isListening(); }
    /// The socket this instance uses.
    const QString& socketPath() const { return options_.socketPath; }

    /// "$XDG_RUNTIME_DIR/quorvel.socket" when that folder is private to this user; otherwise the
    /// folder "quorvel-<uid>" in the temporary folder, created with mode 0700 if missing and used
    /// only when it is a real folder owned by this user that nobody else can enter; empty when
    /// there is no such folder.
    static QString defaultSocketPath();

  signals:
    /// A later launch handed over these absolute paths; none when it was started without files.
    void received(const QStringList& paths);

  private:
    void accept();
    void serve(class QLocalSocket* client);

    Options options_;
    QLocalServer server_;
};

}  // namespace quorvel
