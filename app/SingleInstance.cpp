#include "app/SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include "app/HandOverMessage_p.h"

namespace quorvel {
namespace {

// A folder only this user can enter: a real folder (not a link), owned by the user, with no
// permissions for group or others.
bool privateFolder(const QByteArray& path) {
    struct stat info {};
    return !path.isEmpty() && path.startsWith('/') && lstat(path.constData(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

bool sameUser(const QLocalSocket& socket, uid_t allowed) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                      &size) == 0 &&
           size == sizeof credentials && credentials.uid == allowed;
}

int remaining(const QDeadlineTimer& deadline) {
    return int(std::max<qint64>(deadline.remainingTime(), 0));
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : SingleInstance(Options{}, parent) {}

SingleInstance::SingleInstance(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() { server_.close(); }

QString SingleInstance::defaultSocketPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (privateFolder(runtime))
        return QFile::decodeName(runtime) + QStringLiteral("/quorvel.socket");
    const QByteArray fallback = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quorvel-") +
                                                  QString::number(getuid()));
    mkdir(fallback.constData(), 0700);  // fails harmlessly when it exists; checked below
    if (!privateFolder(fallback)) return {};
    return QFile::decodeName(fallback) + QStringLiteral("/quorvel.socket");
}

SingleInstance::Outcome SingleInstance::start(const QStringList& files) {
    const QString& path = options_.socketPath;
    if (path.isEmpty() || server_.isListening()) return Outcome::alone;
    QStringList absolute;
    for (const QString& file : files) absolute.append(QFileInfo(file).absoluteFilePath());
    const QByteArray message = handover::encode(absolute);

    // Two launches at the same moment must not both take the socket over: the lock makes
    // "connect, or else take over" one step.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(int(options_.timeout.count()))) return Outcome::alone;

    const QDeadlineTimer deadline(options_.timeout);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(remaining(deadline))) {
        if (message.isEmpty()) return Outcome::alone;  // too many or too long to hand over
        socket.write(message);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(remaining(deadline))) {
        }
        char answer = 0;
        while (socket.bytesAvailable() < 1 && socket.waitForReadyRead(remaining(deadline))) {
        }
        if (socket.read(&answer, 1) != 1 || answer != handover::accepted)
            return Outcome::alone;  // the running instance hangs or refused the message
        socket.write(&handover::confirmed, 1);
        // The confirmation is one byte into an open local socket; allow it a moment even when
        // the answer came at the last instant.
        socket.waitForBytesWritten(std::max(remaining(deadline), 200));
        return socket.bytesToWrite() == 0 ? Outcome::handedOver : Outcome::alone;
    }
    const QLocalSocket::LocalSocketError error = socket.error();
    if (error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError)
        return Outcome::alone;
    // Nobody listens: the socket, if any, was left behind by an instance that ended.
    QLocalServer::removeServer(path);
    return server_.listen(path) ? Outcome::primary : Outcome::alone;
}

void SingleInstance::accept() {
    while (QLocalSocket* client = server_.nextPendingConnection()) {
        if (sameUser(*client, options_.allowedUser)) {
            serve(client);
        } else {
            client->abort();
            client->deleteLater();
        }
    }
}

void SingleInstance::serve(QLocalSocket* client) {
    struct Exchange {
        QByteArray bytes;
        std::optional<QStringList> paths;  // set once the message was valid and answered
    };
    auto exchange = std::make_shared<Exchange>();
    auto* timer = new QTimer(client);
    timer->setSingleShot(true);
    auto drop = [client] {
        client->abort();
        client->deleteLater();
    };
    connect(timer, &QTimer::timeout, client, drop);
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QLocalSocket::readyRead, this, [this, client, exchange, timer, drop] {
        if (exchange->paths) {
            // Only the launch's confirmation may follow the answer.
            char byte = 0;
            if (client->read(&byte, 1) != 1 || byte != handover::confirmed ||
                client->bytesAvailable() > 0)
                return drop();
            timer->stop();
            client->disconnectFromServer();
            emit received(*exchange->paths);
            return;
        }
        // Never more than one message and one byte: that byte already makes it invalid.
        const qsizetype room =
            handover::headerSize + handover::maxPayload + 1 - exchange->bytes.size();
        exchange->bytes.append(client->read(room));
        const handover::Decoded decoded = handover::decode(exchange->bytes);
        if (decoded.status == handover::Status::incomplete) return;
        if (decoded.status == handover::Status::invalid) return drop();
        exchange->paths = decoded.paths;
        exchange->bytes.clear();
        client->write(&handover::accepted, 1);
        client->flush();
        timer->start(options_.clientTimeout);
    });
    timer->start(options_.clientTimeout);
}

}  // namespace quorvel
