// One running instance per user: hand-over between real processes, a stale socket, a hung
// running instance, the message reader's bad inputs, what the running instance refuses, and the
// socket folder.

#include <signal.h>
#include <sys/stat.h>

#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "app/HandOverMessage_p.h"
#include "app/SingleInstance.h"

using namespace quorvel;
using handover::Status;

// Covers the hand-over on three levels. Peer starts real child processes on a socket in a
// temporary folder and reads the lines they print, which shows who became primary, who handed over
// and who ran alone. The message tests feed bytes to decode() and encode() directly, building bad
// input with the helpers number(), framed() and entries(). The refusal tests run an instance
// inside the test process and talk to it over a plain local socket: the client sends a message,
// waits for the accepted byte and then confirms, and only then is received emitted. The last test
// checks which folder is picked for the socket.
Q_DECLARE_METATYPE(handover::Status)

namespace {

// The test's second (and third) process: a launch that stops after start(), see
// single_instance_peer.cpp.
class Peer {
  public:
    // The arguments are the socket path, the timeout in milliseconds and then the files, passed on
    // exactly as given. The folder matters only for relative files, because it becomes the child's
    // working directory.
    Peer(const QString& socket, int timeoutMs, const QStringList& files = {},
         const QString& folder = {}) {
        if (!folder.isEmpty()) process_.setWorkingDirectory(folder);
        process_.start(QStringLiteral(QUORVEL_PEER),
                       QStringList{socket, QString::number(timeoutMs)} + files);
    }
    // Ends the child even when a test failed halfway. SIGCONT comes first because a stopped
    // process cannot notice that its input was closed. If it is still there after 5 seconds it is
    // killed, and the last wait collects it before QProcess is destroyed.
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
        // Output may arrive in parts, so the loop goes on until a whole line is there. Each wait
        // gets only what is left of the budget: after 4000 of 10000 ms the next one may take 6000.
        while (!process_.canReadLine() && timer.elapsed() < ms)
            if (!process_.waitForReadyRead(int(ms - timer.elapsed()))) break;
        if (!process_.canReadLine()) return QStringLiteral("(nothing)");
        // readLine() keeps the line break, which chopped(1) removes.
        return QString::fromUtf8(process_.readLine()).chopped(1);
    }
    // The exit status is checked before the code because the exit code means nothing for a process
    // that crashed.
    bool exitedWith(int code) {
        return process_.waitForFinished(10000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == code;
    }
    void signal(int number) { kill(pid_t(process_.processId()), number); }
    QProcess& process() { return process_; }

  private:
    QProcess process_;
};

// Four bytes with the highest first, as the message's number fields need them: 258 becomes 00 00
// 01 02.
QByteArray number(quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// A message with this payload, its length field counting the payload.
QByteArray framed(const QByteArray& payload) {
    // The size is given explicitly so that exactly four letters and the version byte are taken.
    // For the single path "/a" the payload has 4 + 4 + 2 = 10 bytes, so the whole message has 5 +
    // 4 + 10 = 19.
    return QByteArray("QRVL\x01", 5) + number(quint32(payload.size())) + payload;
}

// Writes the number of paths and then each path as its length and bytes. Both are always truthful
// here, so rows that need a false count or length put the payload together from number()
// themselves.
QByteArray entries(const QList<QByteArray>& paths) {
    QByteArray payload = number(quint32(paths.size()));
    for (const QByteArray& path : paths) payload += number(quint32(path.size())) + path;
    return payload;
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void handOverBetweenProcesses();
    void staleSocketIsTakenOver();
    void hungInstanceIsLeftAlone();
    void messages_data();
    void messages();
    void encodeLimits();
    void runningInstanceRefuses_data();
    void runningInstanceRefuses();
    void socketFolder_data();
    void socketFolder();

  private:
    std::unique_ptr<QTemporaryDir> temp;
    QString socket;
};

// Every test, and every data row, gets an empty folder and therefore a socket path nobody listens
// on. Replacing the old QTemporaryDir deletes its folder.
void SingleInstanceTest::init() {
    temp = std::make_unique<QTemporaryDir>();
    socket = temp->filePath(QStringLiteral("quorvel.socket"));
}

// The first process stays and prints what it receives. The later ones must report the hand-over
// and exit with 0, which shows that they did not go on to run themselves.
void SingleInstanceTest::handOverBetweenProcesses() {
    Peer first(socket, 2000);
    QCOMPARE(first.line(), QStringLiteral("primary"));

    // Relative paths are made absolute against the second launch's own folder.
    const QString work = temp->filePath(QStringLiteral("work"));
    // The folder must exist before the child can be started in it. The files named below are never
    // created, so handing over does not depend on their existence.
    QVERIFY(QDir().mkpath(work));
    Peer second(socket, 2000,
                {QStringLiteral("pictures/one.qvrz"), QStringLiteral("/elsewhere/two words.mos"),
                 QStringLiteral("ünïcødé.quorvel"), QStringLiteral("missing.qvrz")},
                work);
    QCOMPARE(second.line(), QStringLiteral("handed-over"));
    QVERIFY(second.exitedWith(0));
    // The peer joins the paths with "|". The absolute path arrives unchanged, the three relative
    // ones with the second launch's folder in front.
    QCOMPARE(first.line(),
             QStringLiteral("received:") + work + QStringLiteral("/pictures/one.qvrz|") +
                 QStringLiteral("/elsewhere/two words.mos|") + work +
                 QStringLiteral("/ünïcødé.quorvel|") + work + QStringLiteral("/missing.qvrz"));

    // A launch without files hands over an empty list.
    Peer third(socket, 2000);
    QCOMPARE(third.line(), QStringLiteral("handed-over"));
    QVERIFY(third.exitedWith(0));
    // Nothing follows the colon, yet the line itself must come: an empty list is still delivered.
    QCOMPARE(first.line(), QStringLiteral("received:"));
}

void SingleInstanceTest::staleSocketIsTakenOver() {
    {
        // The inner scope ends this process for good before the next one starts on the same path.
        Peer crashed(socket, 2000);
        QCOMPARE(crashed.line(), QStringLiteral("primary"));
        // SIGKILL cannot be caught, so the process has no chance to remove its socket file.
        crashed.signal(SIGKILL);
        QVERIFY(crashed.process().waitForFinished(5000));
    }
    QVERIFY(QFile::exists(socket));  // left behind

    QElapsedTimer timer;
    timer.start();
    Peer next(socket, 2000);
    QCOMPARE(next.line(), QStringLiteral("primary"));
    // The next launch was given 2000 ms to reach a running instance. Finishing below 1500, process
    // start included, shows that it did not use up that time on a socket without a listener.
    QVERIFY2(timer.elapsed() < 1500, "a refused connection is not waited out");
    // Printing "primary" is not enough: this launch proves that the new owner really listens on
    // the path it took over.
    Peer later(socket, 2000, {QStringLiteral("/p/a.qvrz")});
    QCOMPARE(later.line(), QStringLiteral("handed-over"));
    QCOMPARE(next.line(), QStringLiteral("received:/p/a.qvrz"));
}

void SingleInstanceTest::hungInstanceIsLeftAlone() {
    Peer hung(socket, 2000);
    // Waiting for this line ensures that the process is listening before it is stopped.
    QCOMPARE(hung.line(), QStringLiteral("primary"));
    // A stopped process keeps its listening socket, and the kernel still queues connections for
    // it. The next launch can therefore connect but gets no answer, unlike with the dead process
    // above.
    hung.signal(SIGSTOP);

    QElapsedTimer timer;
    timer.start();
    Peer impatient(socket, 300, {QStringLiteral("/p/a.qvrz")});
    QCOMPARE(impatient.line(), QStringLiteral("alone"));
    // The lower bound shows that the launch really waited its 300 ms before giving up. The upper
    // one leaves room for a slow process start while ruling out an endless wait.
    QVERIFY2(timer.elapsed() >= 300 && timer.elapsed() < 3000,
             qPrintable(QString::number(timer.elapsed())));

    // The launch that ran alone left the socket to its owner, which answers again once it wakes;
    // it does not open the files of the launch that gave up (that one opened them itself).
    hung.signal(SIGCONT);
    Peer later(socket, 2000, {QStringLiteral("/p/b.qvrz")});
    QCOMPARE(later.line(), QStringLiteral("handed-over"));
    // Lines come in order, so a late delivery of a.qvrz would be read here first and fail the
    // comparison.
    QCOMPARE(hung.line(), QStringLiteral("received:/p/b.qvrz"));
}

// Incomplete means that more bytes could still make a valid message; invalid means that no further
// byte can help. Several rows therefore send only a few bytes and still expect invalid.
void SingleInstanceTest::messages_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QStringList>("paths");

    // The paths take 11 and 14 bytes, as ü counts two in UTF-8. That makes a payload of 4 + 4 + 11
    // + 4 + 14 = 37 bytes and a message of 46.
    const QByteArray good = framed(entries({"/a/one.qvrz", "/b/zwei ü.mos"}));
    QTest::newRow("two paths") << good << Status::complete
                               << QStringList{"/a/one.qvrz", "/b/zwei ü.mos"};
    QTest::newRow("no paths") << framed(entries({})) << Status::complete << QStringList{};
    QTest::newRow("nothing yet") << QByteArray() << Status::incomplete << QStringList{};
    QTest::newRow("half the magic") << QByteArray("QR") << Status::incomplete << QStringList{};
    QTest::newRow("all but the last byte")
        << good.chopped(1) << Status::incomplete << QStringList{};
    // Nine bytes are the four letters, the version and the length field, with nothing of the
    // payload yet.
    QTest::newRow("header only") << good.first(9) << Status::incomplete << QStringList{};

    QTest::newRow("other magic") << QByteArray("GET / HTTP/1.1\r\n") << Status::invalid
                                 << QStringList{};
    // A single byte is enough to refuse, because a message can only begin with Q.
    QTest::newRow("wrong first byte") << QByteArray("X") << Status::invalid << QStringList{};
    QTest::newRow("other version") << QByteArray("QRVL\x02", 5) << Status::invalid << QStringList{};
    // A payload starts with a four-byte count, so one that announces three bytes can never be
    // valid.
    QTest::newRow("payload too short for a count")
        << QByteArray("QRVL\x01", 5) + number(3) + QByteArray(3, 0) << Status::invalid
        << QStringList{};
    // Only the header is sent. The length has to be judged on arrival, since waiting for the
    // payload would let a sender make the reader collect more than the limit.
    QTest::newRow("payload over the limit")
        << QByteArray("QRVL\x01", 5) + number(handover::maxPayload + 1) << Status::invalid
        << QStringList{};
    QTest::newRow("huge length") << QByteArray("QRVL\x01", 5) + number(0xffffffff)
                                 << Status::invalid << QStringList{};
    QTest::newRow("too many paths")
        << framed(number(handover::maxPaths + 1)) << Status::invalid << QStringList{};
    // The count says two, but after "/a" the payload has ended.
    QTest::newRow("count beyond the entries")
        << framed(number(2) + number(2) + "/a") << Status::invalid << QStringList{};
    // One path is announced and a second follows inside the payload; the payload has to be used up
    // exactly.
    QTest::newRow("entries beyond the count")
        << framed(number(1) + number(2) + "/a" + number(2) + "/b") << Status::invalid
        << QStringList{};
    // The entry claims 40 bytes where only 2 are left, so the length must be compared with the
    // rest of the payload before reading.
    QTest::newRow("length beyond the payload")
        << framed(number(1) + number(40) + "/a") << Status::invalid << QStringList{};
    QTest::newRow("empty path") << framed(entries({""})) << Status::invalid << QStringList{};
    // The slash and maxPathBytes letters make exactly one byte too many. encodeLimits() checks
    // that one byte less is accepted.
    QTest::newRow("path over the limit")
        << framed(entries({"/" + QByteArray(handover::maxPathBytes, 'a')})) << Status::invalid
        << QStringList{};
    QTest::newRow("relative path")
        << framed(entries({"a/b.qvrz"})) << Status::invalid << QStringList{};
    // The explicit size of 4 keeps the bytes after the NUL, where a plain literal would end at
    // "/a".
    QTest::newRow("NUL in a path")
        << framed(entries({QByteArray("/a\0b", 4)})) << Status::invalid << QStringList{};
    QTest::newRow("invalid UTF-8")
        << framed(entries({"/a\xff"})) << Status::invalid << QStringList{};
    // C0 AF is a two-byte spelling of the slash that UTF-8 forbids. The literal is split because
    // the e of "etc" would otherwise be read as a further hexadecimal digit of the escape.
    QTest::newRow("overlong slash") << framed(entries({"\xc0\xaf"
                                                       "etc"}))
                                    << Status::invalid << QStringList{};
    // C3 starts a two-byte character whose second byte never comes. The payload is complete all
    // the same, so this is invalid and not incomplete.
    QTest::newRow("cut UTF-8 sequence")
        << framed(entries({"/a\xc3"})) << Status::invalid << QStringList{};
    // A decoder that silently drops the mark would see "/a" and accept it, although the bytes do
    // not begin with a slash.
    QTest::newRow("byte order mark first")
        << framed(entries({"\xef\xbb\xbf/a"})) << Status::invalid << QStringList{};
    QTest::newRow("a byte after the message") << good + "x" << Status::invalid << QStringList{};
    QTest::newRow("a second message") << good + good << Status::invalid << QStringList{};
}

// Decodes the whole input once and then every beginning of it, as a socket might deliver it piece
// by piece.
void SingleInstanceTest::messages() {
    QFETCH(QByteArray, bytes);
    QFETCH(Status, status);
    QFETCH(QStringList, paths);
    const handover::Decoded decoded = handover::decode(bytes);
    QCOMPARE(decoded.status, status);
    QCOMPARE(decoded.paths, paths);
    // Whatever arrives in pieces is judged the same once it is all there, and a verdict of
    // invalid never turns back into incomplete.
    bool invalidSeen = false;
    // Runs from no bytes at all up to and including the full input, so the last round repeats the
    // verdict checked above.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        const Status part = handover::decode(QByteArrayView(bytes).first(cut)).status;
        QVERIFY(!invalidSeen || part == Status::invalid);
        invalidSeen = invalidSeen || part == Status::invalid;
        // A cut message must not count as complete. The exception is for inputs with extra bytes:
        // in the row with one byte after the message, the first 46 of 47 bytes are a complete
        // message, and only the last byte spoils it.
        if (cut < bytes.size()) QVERIFY(part != Status::complete || status == Status::invalid);
    }
}

// What encode() produces has to pass decode(), and what decode() would refuse must not be
// produced: encode() then returns no bytes at all.
void SingleInstanceTest::encodeLimits() {
    const QStringList paths{QStringLiteral("/a/one.qvrz"), QStringLiteral("/日本/写真.mos")};
    QCOMPARE(handover::decode(handover::encode(paths)).paths, paths);
    // No files still give a real message, so an empty result can only mean that encoding was
    // refused.
    QCOMPARE(handover::decode(handover::encode({})).status, Status::complete);
    // One slash and maxPathBytes - 1 letters of one byte each reach the limit exactly; the extra
    // letter added below goes past it.
    const QString longest = u'/' + QString(int(handover::maxPathBytes) - 1, u'a');
    QCOMPARE(handover::decode(handover::encode({longest})).paths, QStringList{longest});

    QVERIFY(handover::encode({longest + u'a'}).isEmpty());
    QVERIFY(handover::encode({QStringLiteral("relative.qvrz")}).isEmpty());
    QVERIFY(
        handover::encode(QStringList(int(handover::maxPaths) + 1, QStringLiteral("/a"))).isEmpty());
    // Many long paths together exceed the payload limit.
    QVERIFY(handover::encode(QStringList(400, longest)).isEmpty());
}

// Each row must end with the instance closing the connection and reporting no files. The rows
// differ in how far the exchange gets before that.
void SingleInstanceTest::runningInstanceRefuses_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("answered");     // the message was valid and got `accepted`
    QTest::addColumn<QByteArray>("reply");  // sent after `accepted`
    QTest::addColumn<bool>("stranger");     // the running instance allows another user only

    const QByteArray valid = framed(entries({"/a.qvrz"}));
    QTest::newRow("garbage") << QByteArray("hello, is it me you're looking for") << false
                             << QByteArray() << false;
    QTest::newRow("length over the limit")
        << QByteArray("QRVL\x01", 5) + number(handover::maxPayload + 1) << false << QByteArray()
        << false;
    // This could still become a valid message, so only the client timeout can end the connection.
    QTest::newRow("silent after the magic") << QByteArray("QRV") << false << QByteArray() << false;
    // The additional byte arrives together with the message, before any answer, and makes the
    // input invalid as in the row "a byte after the message".
    QTest::newRow("confirmation before the answer")
        << valid + "C" << false << QByteArray() << false;
    // The message itself is fine and is answered, but without the confirmation it must not be
    // delivered.
    QTest::newRow("never confirmed") << valid << true << QByteArray() << false;
    QTest::newRow("wrong confirmation") << valid << true << QByteArray("X") << false;
    QTest::newRow("valid, from another user") << valid << false << QByteArray() << true;
}

// Sends one bad exchange to an instance in this process and then, unless strangers are being
// tested, a correct one to the same instance.
void SingleInstanceTest::runningInstanceRefuses() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, answered);
    QFETCH(QByteArray, reply);
    QFETCH(bool, stranger);
    SingleInstance::Options options;
    options.socketPath = socket;
    // Short, so that the silent and the never confirmed rows are dropped well within the 3000 ms
    // allowed for the disconnection below.
    options.clientTimeout = std::chrono::milliseconds(200);
    // The client runs under the test's own user ID, so allowing only the next number makes it a
    // stranger without needing a second account.
    if (stranger) options.allowedUser = getuid() + 1;
    SingleInstance running(options);
    QCOMPARE(running.start({}), SingleInstance::Outcome::primary);
    QVERIFY(running.isListening());
    // The mask keeps only the group and other bits, and none of them may be set; the owner's bits
    // are left out of the comparison.
    QCOMPARE(QFileInfo(socket).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
    QSignalSpy received(&running, &SingleInstance::received);

    QLocalSocket client;
    client.connectToServer(socket);
    QTRY_COMPARE(client.state(), QLocalSocket::ConnectedState);
    client.write(bytes);
    if (answered) {
        QTRY_VERIFY(client.bytesAvailable() > 0);
        QCOMPARE(client.readAll(), QByteArray(1, handover::accepted));
        if (!reply.isEmpty()) client.write(reply);
    }
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 3000);
    // For the answered rows the accepted byte was read above and must not come twice; for the
    // others it must never have come.
    QVERIFY(!client.readAll().contains(handover::accepted));
    QCOMPARE(received.count(), 0);

    // The running instance goes on serving.
    if (stranger) return;
    QLocalSocket good;
    good.connectToServer(socket);
    good.write(framed(entries({"/a.qvrz"})));
    QTRY_VERIFY(good.bytesAvailable() > 0);
    QCOMPARE(good.readAll(), QByteArray(1, handover::accepted));
    // Runs events long enough for a premature signal to show, but stays below the 200 ms after
    // which the instance would drop this client.
    QTest::qWait(50);
    QCOMPARE(received.count(), 0);  // not before the launch confirms
    good.write(&handover::confirmed, 1);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("/a.qvrz")});
}

// The runtime folder wins if it is an absolute path to a private folder. Otherwise a folder below
// the temporary one is used, and created if need be. If that one is already there but open to
// others or a link, there is no path at all.
void SingleInstanceTest::socketFolder_data() {
    QTest::addColumn<QString>("runtime");   // "private", "open", "missing", "relative", "unset"
    QTest::addColumn<QString>("fallback");  // "absent", "private", "open", "link"
    QTest::addColumn<QString>("expected");  // "runtime", "fallback", "none"

    QTest::newRow("private runtime folder") << "private"
                                            << "absent"
                                            << "runtime";
    QTest::newRow("runtime folder open to others") << "open"
                                                   << "absent"
                                                   << "fallback";
    QTest::newRow("runtime folder missing") << "missing"
                                            << "absent"
                                            << "fallback";
    QTest::newRow("relative runtime folder") << "relative"
                                             << "absent"
                                             << "fallback";
    QTest::newRow("no runtime folder") << "unset"
                                       << "absent"
                                       << "fallback";
    QTest::newRow("fallback already there") << "unset"
                                            << "private"
                                            << "fallback";
    QTest::newRow("fallback open to others") << "unset"
                                             << "open"
                                             << "none";
    QTest::newRow("fallback is a link") << "unset"
                                        << "link"
                                        << "none";
}

void SingleInstanceTest::socketFolder() {
    QFETCH(QString, runtime);
    QFETCH(QString, fallback);
    QFETCH(QString, expected);
    // qgetenv() returns a null array for an unset variable and an empty one for a variable set to
    // nothing. The guard below uses this to put back exactly the earlier state.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemp = qgetenv("TMPDIR");
    // A failing QCOMPARE leaves the function at once, so a guard restores the environment for the
    // tests that follow.
    auto restore = qScopeGuard([&] {
        savedRuntime.isNull() ? qunsetenv("XDG_RUNTIME_DIR")
                              : qputenv("XDG_RUNTIME_DIR", savedRuntime);
        savedTemp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTemp);
    });

    const QString run = temp->filePath(QStringLiteral("run"));
    const QString tmp = temp->filePath(QStringLiteral("tmp"));
    // The name contains the user ID, so users sharing one temporary folder do not get the same
    // fallback.
    const QString own = tmp + QStringLiteral("/quorvel-") + QString::number(getuid());
    QVERIFY(QDir().mkpath(tmp));
    if (runtime == u"private" || runtime == u"open") {
        QVERIFY(QDir().mkpath(run));
        // The mode is set with chmod() because the one mkpath() gives depends on the umask. 0755
        // lets others list and enter the folder, which is enough for it to be passed over.
        QCOMPARE(chmod(QFile::encodeName(run).constData(), runtime == u"private" ? 0700 : 0755), 0);
    }
    // "missing" has no branch of its own: the variable then names the run folder, which was not
    // created above. "relative" sets the bare name.
    if (runtime == u"unset")
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR",
                QFile::encodeName(runtime == u"relative" ? QStringLiteral("run") : run));
    qputenv("TMPDIR", QFile::encodeName(tmp));
    if (fallback == u"private" || fallback == u"open") {
        QVERIFY(QDir().mkpath(own));
        QCOMPARE(chmod(QFile::encodeName(own).constData(), fallback == u"private" ? 0700 : 0755),
                 0);
    }
    if (fallback == u"link") {
        const QString target = temp->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(target));
        // The target is private, so being a link is the only reason left for refusing it.
        QCOMPARE(chmod(QFile::encodeName(target).constData(), 0700), 0);
        QVERIFY(QFile::link(target, own));
    }

    const QString path = SingleInstance::defaultSocketPath();
    if (expected == u"runtime") QCOMPARE(path, run + QStringLiteral("/quorvel.socket"));
    if (expected == u"none") QCOMPARE(path, QString());
    if (expected == u"fallback") {
        QCOMPARE(path, own + QStringLiteral("/quorvel.socket"));
        struct stat info {};
        QCOMPARE(lstat(QFile::encodeName(own).constData(), &info), 0);
        // lstat() does not follow links, so this looks at the folder itself. Masking with 0777
        // drops the file type bits and leaves the permissions, which must be the owner's alone
        // even where the folder had to be created.
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }
}

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
