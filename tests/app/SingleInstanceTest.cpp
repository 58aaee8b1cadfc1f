// One running instance per desktop session, on the session bus of the test (the test runs
// under dbus-run-session): hand-over between real processes with the launch's startup
// identity, a crashed, a hung and a garbage-answering running instance, another display, no
// session bus at all, what the running instance refuses, and the reading of requests.

#include <signal.h>

#include <memory>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/HandOverRequest_p.h"
#include "app/SingleInstance.h"

using namespace quorvel;

Q_DECLARE_METATYPE(std::optional<handover::Request>)

namespace {

const QString applicationName = QStringLiteral("local.varnet.Quorvel");

// The test's second (and third) process: a launch that stops after start(), see
// single_instance_peer.cpp. `environment` changes the launch's own ("NAME=VALUE", or "-NAME"
// to remove NAME).
class Peer {
  public:
    Peer(int timeoutMs, const QStringList& files = {}, const QStringList& environment = {},
         const QString& folder = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        for (const QString& change : environment) {
            if (change.startsWith(u'-'))
                env.remove(change.mid(1));
            else
                env.insert(change.section(u'=', 0, 0), change.section(u'=', 1));
        }
        process_.setProcessEnvironment(env);
        if (!folder.isEmpty()) process_.setWorkingDirectory(folder);
        process_.start(QStringLiteral(QUORVEL_PEER),
                       QStringList{QString::number(timeoutMs)} + files);
    }
    ~Peer() {
        if (process_.state() == QProcess::NotRunning) return;
        kill(pid_t(process_.processId()), SIGCONT);
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(1000);
    }
    /// The next line the process prints, or "(nothing)" after `ms`.
    QString line(int ms = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!process_.canReadLine() && timer.elapsed() < ms)
            if (!process_.waitForReadyRead(int(ms - timer.elapsed()))) break;
        if (!process_.canReadLine()) return QStringLiteral("(nothing)");
        return QString::fromUtf8(process_.readLine()).chopped(1);
    }
    bool exitedWith(int code) {
        return process_.waitForFinished(10000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == code;
    }
    void signal(int number) { kill(pid_t(process_.processId()), number); }
    QProcess& process() { return process_; }

  private:
    QProcess process_;
};

QString received(const QString& paths, const QString& refused = {}, const QString& id = {},
                 const QString& token = {}) {
    return QStringLiteral("received:") + paths + QStringLiteral(" refused:") + refused +
           QStringLiteral(" id:") + id + QStringLiteral(" token:") + token;
}

// Owns the session name of the test's display in place of a running instance, and answers as
// told: with an error, with a reply that has arguments, or not at all.
class FakeInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

  public:
    enum class Answer { error, arguments, silence };
    Answer answer = Answer::error;

  public slots:
    Q_SCRIPTABLE QString Open(const QStringList&, const QVariantMap&) {
        if (answer == Answer::error) sendErrorReply(QDBusError::Failed, QStringLiteral("no"));
        if (answer == Answer::silence) setDelayedReply(true);  // and never answer
        return QStringLiteral("garbage");
    }
};

}  // namespace

Q_DECLARE_METATYPE(FakeInstance::Answer)

class SingleInstanceTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void handOverBetweenProcesses();
    void crashedInstanceIsReplaced();
    void hungInstanceIsLeftAlone();
    void garbageAnswersAreNotTrusted_data();
    void garbageAnswersAreNotTrusted();
    void displaysRunApart();
    void withoutASessionBusEveryLaunchRunsAlone();
    void runningInstanceRefuses_data();
    void runningInstanceRefuses();
    void requests_data();
    void requests();
    void sessionNames();

  private:
    std::unique_ptr<QTemporaryDir> temp;
};

void SingleInstanceTest::initTestCase() {
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus: the test runs under dbus-run-session");
}

void SingleInstanceTest::init() { temp = std::make_unique<QTemporaryDir>(); }

void SingleInstanceTest::handOverBetweenProcesses() {
    Peer first(2000);
    QCOMPARE(first.line(), QStringLiteral("primary"));
    // The first instance also has the application's name, which launchers call.
    QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(applicationName));

    // Relative paths are made absolute against the second launch's own folder; the launcher's
    // identity goes along.
    const QString work = temp->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    Peer second(2000,
                {QStringLiteral("pictures/one.qvrz"), QStringLiteral("/elsewhere/two words.mos"),
                 QStringLiteral("ünïcødé.quorvel"), QStringLiteral("missing.qvrz")},
                {QStringLiteral("DESKTOP_STARTUP_ID=launcher-42_TIME1234"),
                 QStringLiteral("XDG_ACTIVATION_TOKEN=token-7")},
                work);
    QCOMPARE(second.line(), QStringLiteral("handed-over"));
    QVERIFY(second.exitedWith(0));
    QCOMPARE(
        first.line(),
        received(work + QStringLiteral("/pictures/one.qvrz|") +
                     QStringLiteral("/elsewhere/two words.mos|") + work +
                     QStringLiteral("/ünïcødé.quorvel|") + work + QStringLiteral("/missing.qvrz"),
                 {}, QStringLiteral("launcher-42_TIME1234"), QStringLiteral("token-7")));

    // A launch without files activates, and a malformed identity is dropped.
    Peer third(2000, {}, {QStringLiteral("XDG_ACTIVATION_TOKEN=bad token")});
    QCOMPARE(third.line(), QStringLiteral("handed-over"));
    QVERIFY(third.exitedWith(0));
    QCOMPARE(first.line(), received({}));
}

void SingleInstanceTest::crashedInstanceIsReplaced() {
    {
        Peer crashed(2000);
        QCOMPARE(crashed.line(), QStringLiteral("primary"));
        crashed.signal(SIGKILL);
        QVERIFY(crashed.process().waitForFinished(5000));
    }
    // The bus releases the names of a process that ended, however it ended.
    QElapsedTimer timer;
    timer.start();
    Peer next(2000);
    QCOMPARE(next.line(), QStringLiteral("primary"));
    QVERIFY2(timer.elapsed() < 1500, "a launch after a crash waits for nothing");
    Peer later(2000, {QStringLiteral("/p/a.qvrz")});
    QCOMPARE(later.line(), QStringLiteral("handed-over"));
    QCOMPARE(next.line(), received(QStringLiteral("/p/a.qvrz")));
}

void SingleInstanceTest::hungInstanceIsLeftAlone() {
    Peer hung(2000);
    QCOMPARE(hung.line(), QStringLiteral("primary"));
    hung.signal(SIGSTOP);

    QElapsedTimer timer;
    timer.start();
    Peer impatient(300, {QStringLiteral("/p/a.qvrz")});
    QCOMPARE(impatient.line(), QStringLiteral("alone"));
    QVERIFY2(timer.elapsed() >= 300 && timer.elapsed() < 2000,
             qPrintable(QString::number(timer.elapsed())));

    // The running instance answers again once it wakes; it does not open the files of the
    // launch that gave up (that one opened them itself).
    hung.signal(SIGCONT);
    Peer later(2000, {QStringLiteral("/p/b.qvrz")});
    QCOMPARE(later.line(), QStringLiteral("handed-over"));
    QCOMPARE(hung.line(), received(QStringLiteral("/p/b.qvrz")));
}

void SingleInstanceTest::garbageAnswersAreNotTrusted_data() {
    QTest::addColumn<FakeInstance::Answer>("answer");
    QTest::newRow("an error") << FakeInstance::Answer::error;
    QTest::newRow("a reply with arguments") << FakeInstance::Answer::arguments;
    QTest::newRow("no answer") << FakeInstance::Answer::silence;
}

void SingleInstanceTest::garbageAnswersAreNotTrusted() {
    QFETCH(FakeInstance::Answer, answer);
    const SingleInstance::Options options;
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeInstance fake;
    fake.answer = answer;
    QVERIFY(bus.registerObject(options.objectPath, &fake, QDBusConnection::ExportScriptableSlots));
    QVERIFY(bus.registerService(options.sessionName));

    // The fake answers from this test's event loop; the launch waits at most its time-out.
    QElapsedTimer timer;
    timer.start();
    Peer launch(500, {QStringLiteral("/p/a.qvrz")});
    QTRY_VERIFY_WITH_TIMEOUT(launch.process().canReadLine(), 3000);
    QCOMPARE(launch.line(), QStringLiteral("alone"));
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    bus.unregisterService(options.sessionName);
    bus.unregisterObject(options.objectPath);
}

void SingleInstanceTest::displaysRunApart() {
    Peer here(2000, {}, {QStringLiteral("DISPLAY=:5"), QStringLiteral("-WAYLAND_DISPLAY")});
    QCOMPARE(here.line(), QStringLiteral("primary"));
    // Another display runs an instance of its own; the same display's other screen does not.
    Peer there(2000, {QStringLiteral("/p/there.qvrz")},
               {QStringLiteral("DISPLAY=:6"), QStringLiteral("-WAYLAND_DISPLAY")});
    QCOMPARE(there.line(), QStringLiteral("primary"));
    Peer screen(2000, {QStringLiteral("/p/here.qvrz")},
                {QStringLiteral("DISPLAY=:5.0"), QStringLiteral("-WAYLAND_DISPLAY")});
    QCOMPARE(screen.line(), QStringLiteral("handed-over"));
    QCOMPARE(here.line(), received(QStringLiteral("/p/here.qvrz")));
    QCOMPARE(there.line(500), QStringLiteral("(nothing)"));
}

void SingleInstanceTest::withoutASessionBusEveryLaunchRunsAlone() {
    const QStringList noBus{QStringLiteral("DBUS_SESSION_BUS_ADDRESS=disabled:")};
    QElapsedTimer timer;
    timer.start();
    Peer first(2000, {}, noBus);
    QCOMPARE(first.line(), QStringLiteral("alone"));
    Peer second(2000, {QStringLiteral("/p/a.qvrz")}, noBus);
    QCOMPARE(second.line(), QStringLiteral("alone"));
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
}

void SingleInstanceTest::runningInstanceRefuses_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("uris");         // how many file URIs Open carries
    QTest::addColumn<qint64>("deadline");  // from now, in milliseconds
    QTest::addColumn<bool>("stranger");    // the running instance serves another user only
    QTest::addColumn<QString>("error");    // empty: accepted

    QTest::newRow("an open") << "Open" << 1 << qint64(2000) << false << QString();
    QTest::newRow("an activation") << "Activate" << 0 << qint64(2000) << false << QString();
    QTest::newRow("from another user")
        << "Open" << 1 << qint64(2000) << true << "org.freedesktop.DBus.Error.AccessDenied";
    QTest::newRow("too many files") << "Open" << int(handover::maxUris) + 1 << qint64(2000) << false
                                    << "org.freedesktop.DBus.Error.LimitsExceeded";
    QTest::newRow("after the launch gave up")
        << "Open" << 1 << qint64(-1) << false << "org.freedesktop.DBus.Error.TimedOut";
    QTest::newRow("an action") << "ActivateAction" << 0 << qint64(2000) << false
                               << "org.freedesktop.DBus.Error.NotSupported";
}

void SingleInstanceTest::runningInstanceRefuses() {
    QFETCH(QString, method);
    QFETCH(int, uris);
    QFETCH(qint64, deadline);
    QFETCH(bool, stranger);
    QFETCH(QString, error);
    SingleInstance::Options options;
    if (stranger) options.allowedUser = getuid() + 1;
    SingleInstance running(options);
    QCOMPARE(running.start({}), SingleInstance::Outcome::primary);
    QSignalSpy receivedSpy(&running, &SingleInstance::received);

    // From a connection of its own, as another process calls.
    QDBusConnection client =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
    auto disconnect =
        qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("client")); });
    QDBusMessage call =
        QDBusMessage::createMethodCall(options.sessionName, options.objectPath,
                                       QStringLiteral("org.freedesktop.Application"), method);
    const QVariantMap data = handover::platformData({}, handover::monotonicNow() + deadline);
    if (method == u"Open")
        call << handover::uris(QStringList(uris, QStringLiteral("/p/a.qvrz"))) << data;
    else if (method == u"Activate")
        call << data;
    else
        call << QStringLiteral("quit") << QVariantList() << data;
    QDBusPendingCall pending = client.asyncCall(call, 5000);
    QTRY_VERIFY(pending.isFinished());
    QCOMPARE(pending.error().name(), error);
    if (error.isEmpty()) {
        QTRY_COMPARE(receivedSpy.count(), 1);
        QCOMPARE(receivedSpy.at(0).at(0).toStringList().size(), uris);
    } else {
        QTest::qWait(50);
        QCOMPARE(receivedSpy.count(), 0);
    }
}

void SingleInstanceTest::requests_data() {
    using handover::Request;
    QTest::addColumn<QStringList>("uris");
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<std::optional<Request>>("expected");

    const auto paths = [](const QStringList& p, const QStringList& refused = {}) {
        Request r;
        r.paths = p;
        r.refused = refused;
        return std::optional(r);
    };
    QTest::newRow("files") << QStringList{"file:///a/one.qvrz", "file:///b/zwei%20%C3%BC.mos"}
                           << QVariantMap() << paths({"/a/one.qvrz", "/b/zwei ü.mos"});
    QTest::newRow("this computer by name")
        << QStringList{"file://localhost/a.qvrz"} << QVariantMap() << paths({"/a.qvrz"});
    QTest::newRow("a folder") << QStringList{"file:///photos/"} << QVariantMap()
                              << paths({"/photos"});
    QTest::newRow("doubled slashes and dots")
        << QStringList{"file:////photos//a/../b.qvrz", "file:///%2E%2E/c.mos"} << QVariantMap()
        << paths({"/photos/b.qvrz", "/c.mos"});
    const QStringList foreign{"https://example.org/a.qvrz",
                              "file://elsewhere/a.qvrz",
                              "file:a.qvrz",
                              "file:///a.qvrz?x=1",
                              "file:///a.qvrz#x",
                              "file:///a%00b.qvrz",
                              "file:///a\U0003FFFF.qvrz",
                              "file:///a b.qvrz",
                              "",
                              "not a uri"};
    for (const QString& uri : foreign)
        QTest::newRow(qPrintable("refused: " + uri))
            << QStringList{uri} << QVariantMap() << paths({}, {uri});
    QTest::newRow("too many") << QStringList(handover::maxUris + 1, "file:///a") << QVariantMap()
                              << std::optional<Request>();
    QTest::newRow("too long") << QStringList{"file:///" + QString(handover::maxUriBytes, u'a')}
                              << QVariantMap() << std::optional<Request>();

    // The platform data: well-formed identities kept, anything else dropped.
    Request identities;
    identities.activation = {"gnome-shell-1_TIME99", "abc-123"};
    identities.deadline = 1234;
    QTest::newRow("identities and deadline")
        << QStringList()
        << QVariantMap{{"desktop-startup-id", "gnome-shell-1_TIME99"},
                       {"activation-token", "abc-123"},
                       {"local.varnet.Quorvel.deadline", qlonglong(1234)}}
        << std::optional(identities);
    const QVariantMap bad[] = {
        {{"activation-token", "with space"}},
        {{"activation-token", "line\nbreak"}},
        {{"activation-token", QString(513, u'a')}},
        {{"activation-token", "ünïcødé"}},
        {{"activation-token", 7}},
        {{"desktop-startup-id", QByteArray("bytes")}},
        {{"desktop-startup-id", QStringList{"a"}}},
        {{"local.varnet.Quorvel.deadline", "1234"}},
        {{"local.varnet.Quorvel.deadline", 1234.5}},
    };
    for (const QVariantMap& data : bad)
        QTest::newRow(
            qPrintable("dropped: " + data.firstKey() + " " + data.first().toString().left(20)))
            << QStringList() << data << paths({});
}

void SingleInstanceTest::requests() {
    QFETCH(QStringList, uris);
    QFETCH(QVariantMap, data);
    QFETCH(std::optional<handover::Request>, expected);
    const std::optional<handover::Request> request = handover::read(uris, data);
    QCOMPARE(request, expected);
    // What a launch sends of the paths reads back as the same paths.
    if (request)
        QCOMPARE(handover::read(handover::uris(request->paths), {})->paths, request->paths);
}

void SingleInstanceTest::sessionNames() {
    const auto name = [](const char* wayland, const char* x11) {
        return SingleInstance::sessionNameFor(applicationName, wayland, x11);
    };
    QVERIFY(name("", ":0").startsWith(applicationName + QStringLiteral(".Display_")));
    QCOMPARE(name("", ":0").size(), applicationName.size() + 9 + 16);
    QCOMPARE(name("", ":0"), name("", ":0.0"));
    QCOMPARE(name("", "host:10.0"), name("", "host:10"));
    QVERIFY(name("", ":0") != name("", ":1"));
    QVERIFY(name("", ":0") != name("", "host:0"));
    // Wayland comes first: an X server beside it is the same session's.
    QCOMPARE(name("wayland-0", ":0"), name("wayland-0", ":1"));
    QVERIFY(name("wayland-0", "") != name("wayland-1", ""));
    QVERIFY(name("", "") != name("", ":0"));
    // Every name is one the bus accepts.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.registerService(name("wayland-0", "")));
    QVERIFY(bus.unregisterService(name("wayland-0", "")));
}

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
