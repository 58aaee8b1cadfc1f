// A launch's startup identity: what is taken as one, the launch time in an X11 startup id, the
// message that ends the launcher's feedback, and on a real X server (Xvfb, started by the test
// for itself) what the window manager and the launcher are told.

#include <memory>

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

#include "desktop/WindowActivation.h"

using namespace quorvel;

namespace {

// What another X client sees on the root window: the startup messages and activation requests
// sent there, and the windows' properties.
class RootWatcher {
  public:
    RootWatcher() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~RootWatcher() { xcb_disconnect(c_); }
    bool connected() { return !xcb_connection_has_error(c_); }

    xcb_atom_t atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name),
                                  nullptr),
            &free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    /// Collects the client messages that arrive within `ms`: the startup texts (joined up to
    /// their NUL) and the times of the activation requests for `window`.
    void collect(int ms, xcb_window_t window) {
        const xcb_atom_t begin = atom("_NET_STARTUP_INFO_BEGIN");
        const xcb_atom_t more = atom("_NET_STARTUP_INFO");
        const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
        QByteArray text;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(xcb_poll_for_event(c_),
                                                                        &free);
            if (!event) {
                QTest::qWait(10);
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
            if (message->type == begin) text.clear();
            if (message->type == begin || message->type == more) {
                text.append(reinterpret_cast<const char*>(message->data.data8), 20);
                if (text.contains('\0')) startupMessages.append(text.left(text.indexOf('\0')));
            }
            if (message->type == active && message->window == window)
                activationTimes.append(message->data.data32[1]);
        }
    }

    QByteArray property(xcb_window_t window, const char* name) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, window, atom(name), XCB_ATOM_ANY, 0, 1024), nullptr),
            &free);
        if (!reply) return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    QByteArrayList startupMessages;
    QList<quint32> activationTimes;

  private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

}  // namespace

class WindowActivationTest : public QObject {
    Q_OBJECT

  private slots:
    void wellFormed_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("taken");
        QTest::newRow("X11 startup id")
            << QByteArray("gnome-shell-1234-host-quorvel-0_TIME42") << true;
        QTest::newRow("Wayland token") << QByteArray("8c2d0f6a-3b1e") << true;
        QTest::newRow("longest") << QByteArray(512, 'a') << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("too long") << QByteArray(513, 'a') << false;
        QTest::newRow("space") << QByteArray("a b") << false;
        QTest::newRow("line break") << QByteArray("a\nb") << false;
        QTest::newRow("escape") << QByteArray("a\x1b[2Jb") << false;
        QTest::newRow("not ASCII") << QByteArray("caf\xc3\xa9") << false;
    }
    void wellFormed() {
        QFETCH(QByteArray, text);
        QFETCH(bool, taken);
        QCOMPARE(WindowActivation::wellFormed(text), taken);
        qputenv("XDG_ACTIVATION_TOKEN", text);
        qputenv("DESKTOP_STARTUP_ID", text);
        const WindowActivation launch = WindowActivation::fromEnvironment();
        QCOMPARE(launch.token, taken ? text : QByteArray());
        QCOMPARE(launch.startupId, taken ? text : QByteArray());
        qunsetenv("XDG_ACTIVATION_TOKEN");
        qunsetenv("DESKTOP_STARTUP_ID");
    }

    void timestamps_data() {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<qint64>("time");  // -1: none
        QTest::newRow("time at the end") << QByteArray("launcher-7_TIME123456") << qint64(123456);
        QTest::newRow("the last of two") << QByteArray("a_TIME1_TIME2") << qint64(2);
        QTest::newRow("largest") << QByteArray("a_TIME4294967295") << qint64(4294967295);
        QTest::newRow("no time") << QByteArray("launcher-7") << qint64(-1);
        QTest::newRow("no digits") << QByteArray("a_TIME") << qint64(-1);
        QTest::newRow("not digits") << QByteArray("a_TIME12x") << qint64(-1);
        QTest::newRow("a sign") << QByteArray("a_TIME-5") << qint64(-1);
        QTest::newRow("too large") << QByteArray("a_TIME4294967296") << qint64(-1);
    }
    void timestamps() {
        QFETCH(QByteArray, id);
        QFETCH(qint64, time);
        const std::optional<quint32> found = WindowActivation::timestamp(id);
        QCOMPARE(found ? qint64(*found) : qint64(-1), time);
    }

    void removeMessage() {
        const QByteArrayList pieces = WindowActivation::removeMessage("a \"b\"\\c_TIME9");
        QByteArray joined;
        for (const QByteArray& piece : pieces) {
            QCOMPARE(piece.size(), 20);
            joined += piece;
        }
        QCOMPARE(joined.left(joined.indexOf('\0')),
                 QByteArray("remove: ID=a\\ \\\"b\\\"\\\\c_TIME9"));
        QVERIFY(joined.mid(joined.indexOf('\0')).count('\0') ==
                joined.size() - joined.indexOf('\0'));
        // Exactly 20 bytes with the NUL need a second piece of padding only.
        QCOMPARE(WindowActivation::removeMessage("12345678").size(), 1);
        QCOMPARE(WindowActivation::removeMessage("123456789").size(), 2);
    }

    void startupNotificationOnX11() {
        if (QGuiApplication::platformName() != u"xcb") {
            // Runs itself again on a virtual X server.
            const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
            if (xvfb.isEmpty()) QSKIP("xvfb-run is not installed (scripts/setup installs it)");
            QProcess run;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            run.setProcessEnvironment(env);
            run.setProcessChannelMode(QProcess::MergedChannels);
            run.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"),
                             QStringLiteral("-screen 0 800x600x24"),
                             QCoreApplication::applicationFilePath(),
                             QStringLiteral("startupNotificationOnX11")});
            QVERIFY(run.waitForFinished(60000));
            QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                     run.readAll().constData());
            return;
        }
        RootWatcher watcher;
        QVERIFY(watcher.connected());

        // A window that is not on screen yet carries the id when it is mapped.
        QWidget fresh;
        WindowActivation{"launch-1_TIME42", {}}.activate(&fresh);
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        QCOMPARE(watcher.property(xcb_window_t(fresh.winId()), "_NET_STARTUP_ID"),
                 QByteArray("launch-1_TIME42"));
        watcher.collect(300, xcb_window_t(fresh.winId()));
        QCOMPARE(watcher.startupMessages, QByteArrayList{"remove: ID=launch-1_TIME42"});

        // One on screen asks the window manager with the launch's time.
        watcher.startupMessages.clear();
        WindowActivation{"launch-2_TIME77", {}}.activate(&fresh);
        watcher.collect(300, xcb_window_t(fresh.winId()));
        QCOMPARE(watcher.activationTimes, QList<quint32>{77});
        QCOMPARE(watcher.startupMessages, QByteArrayList{"remove: ID=launch-2_TIME77"});

        // Without an identity nothing is announced.
        watcher.startupMessages.clear();
        watcher.activationTimes.clear();
        WindowActivation{}.activate(&fresh);
        watcher.collect(300, xcb_window_t(fresh.winId()));
        QVERIFY(watcher.startupMessages.isEmpty());
    }
};

QTEST_MAIN(WindowActivationTest)
#include "WindowActivationTest.moc"
