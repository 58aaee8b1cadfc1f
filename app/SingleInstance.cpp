#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QVariantList>
#include <QVariantMap>

#include "app/HandOverRequest_p.h"

namespace quorvel {

/// The object the bus calls: org.freedesktop.Application, on the GUI thread. The work asked for
/// runs from the event loop once the caller has its answer, so that a slow open never makes a
/// waiting launch give up and open the same files itself.
class ApplicationInterface : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

  public:
    explicit ApplicationInterface(SingleInstance& owner) : QObject(&owner), owner_(owner) {}

  public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData) { take({}, platformData); }
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData) {
        take(uris, platformData);
    }
    Q_SCRIPTABLE void ActivateAction(const QString& name, const QVariantList&, const QVariantMap&) {
        sendErrorReply(QDBusError::NotSupported,
                       QStringLiteral("Quorvel has no action named ") + name);
    }

  private:
    void take(const QStringList& uris, const QVariantMap& platformData) {
        // The session bus admits its own user only; the running instance makes sure of it.
        const QDBusReply<uint> user = connection().interface()->serviceUid(message().service());
        if (!user.isValid() || user.value() != owner_.options_.allowedUser) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Not this user's launch."));
            return;
        }
        const std::optional<handover::Request> request = handover::read(uris, platformData);
        if (!request) {
            sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("Too many files."));
            return;
        }
        // A launch that will have given up before this answer reaches it opens its files
        // itself; taking them too would open them twice.
        if (request->deadline &&
            handover::monotonicNow() + qint64(owner_.options_.answerTime.count()) >
                *request->deadline) {
            sendErrorReply(QDBusError::TimedOut, QStringLiteral("The launch stopped waiting."));
            return;
        }
        QMetaObject::invokeMethod(
            &owner_,
            [owner = &owner_, request = *request] {
                emit owner->received(request.paths, request.refused, request.activation);
            },
            Qt::QueuedConnection);
    }

    SingleInstance& owner_;
};

SingleInstance::SingleInstance(QObject* parent) : SingleInstance(Options{}, parent) {}

SingleInstance::SingleInstance(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      bus_(options_.bus ? *options_.bus : QDBusConnection::sessionBus()) {}

SingleInstance::~SingleInstance() {
    if (!serving_) return;
    bus_.unregisterObject(options_.objectPath);
    bus_.unregisterService(options_.sessionName);
    bus_.unregisterService(options_.applicationName);
}

QString SingleInstance::sessionNameFor(const QString& application, const QByteArray& waylandDisplay,
                                       const QByteArray& x11Display) {
    QByteArray display = "none";
    if (!waylandDisplay.isEmpty()) {
        display = "wayland:" + waylandDisplay;
    } else if (!x11Display.isEmpty()) {
        // "host:0.1" is screen 1 of display "host:0".
        static const QRegularExpression screen(QStringLiteral("^(.*:[0-9]+)\\.[0-9]+$"));
        const QRegularExpressionMatch match = screen.match(QString::fromLatin1(x11Display));
        display = "x11:" + (match.hasMatch() ? match.captured(1).toLatin1() : x11Display);
    }
    const QByteArray digest = QCryptographicHash::hash(display, QCryptographicHash::Sha256);
    return application + QStringLiteral(".Display_") + QString::fromLatin1(digest.first(8).toHex());
}

bool SingleInstance::takeName(const QString& name) {
    // One step on the bus: of two processes asking at once exactly one gets it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> taken =
        bus_.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    return taken.isValid() && taken.value() == QDBusConnectionInterface::ServiceRegistered;
}

bool SingleInstance::registerObject() {
    if (!interface_) interface_ = new ApplicationInterface(*this);
    return bus_.registerObject(options_.objectPath, interface_,
                               QDBusConnection::ExportScriptableSlots);
}

SingleInstance::Outcome SingleInstance::start(const QStringList& files,
                                              const WindowActivation& activation) {
    if (serving_ || !bus_.isConnected() || !bus_.interface()) return Outcome::alone;
    // The object is there before the name, so that a launch that sees the name can call it.
    if (!registerObject()) return Outcome::alone;
    if (takeName(options_.sessionName)) {
        serving_ = true;
        // Free unless another display's instance runs; the launchers then reach that one.
        takeName(options_.applicationName);
        return Outcome::primary;
    }
    bus_.unregisterObject(options_.objectPath);

    QStringList absolute;
    for (const QString& file : files) absolute.append(QFileInfo(file).absoluteFilePath());
    if (absolute.size() > handover::maxUris) return Outcome::alone;
    const QVariantMap data = handover::platformData(
        activation, handover::monotonicNow() + qint64(options_.timeout.count()));
    QDBusMessage call = QDBusMessage::createMethodCall(
        options_.sessionName, options_.objectPath, QStringLiteral("org.freedesktop.Application"),
        absolute.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    if (absolute.isEmpty())
        call << data;
    else
        call << handover::uris(absolute) << data;
    call.setAutoStartService(false);
    const QDBusMessage answer = bus_.call(call, QDBus::Block, int(options_.timeout.count()));
    // Anything but the empty answer (an error, a time-out, a reply with arguments) means that
    // the files may not have been taken.
    return answer.type() == QDBusMessage::ReplyMessage && answer.signature().isEmpty()
               ? Outcome::handedOver
               : Outcome::alone;
}

SingleInstance::Outcome SingleInstance::serve() {
    if (serving_ || !bus_.isConnected() || !bus_.interface()) return Outcome::alone;
    if (!registerObject()) return Outcome::alone;
    if (!takeName(options_.applicationName)) {
        bus_.unregisterObject(options_.objectPath);
        return Outcome::alone;
    }
    serving_ = true;
    takeName(options_.sessionName);
    return Outcome::primary;
}

}  // namespace quorvel

#include "SingleInstance.moc"
