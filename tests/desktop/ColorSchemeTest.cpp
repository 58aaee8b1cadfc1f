// What the desktop says about dark colours: the rule over the portal's scheme and the GTK
// theme, GTK's settings file with bad inputs, and the settings portal itself on a session bus of
// the test's own, with a portal made here that answers and announces changes.

#include <memory>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/DesktopColorScheme.h"

using namespace quorvel;
using Settings = DesktopColorScheme::Settings;

namespace {

/// The settings portal's Read, answering from its table as the portal does (the value in a
/// variant in a variant).
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

  public:
    QMap<QString, QVariant> values;  // "group/key"

  public slots:
    Q_SCRIPTABLE QDBusVariant Read(const QString& group, const QString& key) {
        const QString name = group + QLatin1Char('/') + key;
        if (!values.contains(name)) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("no such setting"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(values.value(name))));
    }
};

}  // namespace

class ColorSchemeTest : public QObject {
    Q_OBJECT

    FakePortal portal_;
    /// Made when the test runs, not when it only lists its functions.
    std::unique_ptr<QTemporaryDir> config_;

  private slots:
    void initTestCase() {
        // GTK's settings and GTK_THEME of the test's own.
        config_ = std::make_unique<QTemporaryDir>();
        QVERIFY(config_->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_->path()));
        qunsetenv("GTK_THEME");
        // The portal's answers come over a session bus of the test's own (it runs under
        // dbus-run-session).
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus: the test runs under dbus-run-session");
    }

    void cleanupTestCase() { config_.reset(); }

    void rule_data() {
        QTest::addColumn<int>("portal");  // -1: no portal
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("portal prefers dark") << 1 << "Adwaita" << true;
        QTest::newRow("portal prefers light over a dark theme") << 2 << "Adwaita-dark" << false;
        QTest::newRow("no preference, dark theme") << 0 << "Adwaita-dark" << true;
        QTest::newRow("no portal, dark theme") << -1 << "Yaru-dark" << true;
        QTest::newRow("dark variant of GTK_THEME") << -1 << "Adwaita:dark" << true;
        QTest::newRow("upper case") << -1 << "Arc-Dark" << true;
        QTest::newRow("light theme") << -1 << "Adwaita" << false;
        QTest::newRow("dark in the middle") << -1 << "Darkling" << false;
        QTest::newRow("nothing said") << -1 << "" << false;
        QTest::newRow("unknown scheme") << 7 << "" << false;
    }

    void rule() {
        QFETCH(int, portal);
        QFETCH(QString, theme);
        QFETCH(bool, dark);
        Settings settings;
        if (portal >= 0) settings.portalScheme = std::uint32_t(portal);
        settings.gtkTheme = theme;
        QCOMPARE(DesktopColorScheme::prefersDark(settings), dark);
    }

    void gtkSettingsFile_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("theme");
        QTest::newRow("plain") << QByteArray("[Settings]\ngtk-theme-name=Adwaita-dark\n")
                               << "Adwaita-dark";
        QTest::newRow("spaces and quotes")
            << QByteArray("[Settings]\r\n  gtk-theme-name = \"Arc Dark\"  \r\n") << "Arc Dark";
        QTest::newRow("among others") << QByteArray(
                                             "[Settings]\ngtk-icon-theme-name=Papirus\n"
                                             "gtk-theme-name=Yaru-dark\ngtk-font-name=Sans 10\n")
                                      << "Yaru-dark";
        QTest::newRow("other section")
            << QByteArray("[Other]\ngtk-theme-name=Adwaita-dark\n") << "";
        QTest::newRow("before any section") << QByteArray("gtk-theme-name=Adwaita-dark\n") << "";
        QTest::newRow("commented out")
            << QByteArray("[Settings]\n# gtk-theme-name=Adwaita-dark\n") << "";
        QTest::newRow("a longer key")
            << QByteArray("[Settings]\ngtk-theme-name-x=Adwaita-dark\n") << "";
        QTest::newRow("no equals sign") << QByteArray("[Settings]\ngtk-theme-name\n") << "";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("binary") << QByteArray("\0\xff[Settings]\0gtk-theme-name\0=", 28) << "";
        QTest::newRow("a lone quote") << QByteArray("[Settings]\ngtk-theme-name=\"\n") << "\"";
    }

    void gtkSettingsFile() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, theme);
        QCOMPARE(DesktopColorScheme::gtkThemeFromSettingsIni(ini), theme);
    }

    void readsWhatTheDesktopSays() {
        // No portal and no GTK settings: nothing.
        QCOMPARE(DesktopColorScheme::read(), Settings{});

        // GTK 3's settings file.
        QVERIFY(QDir(config_->path()).mkpath(QStringLiteral("gtk-3.0")));
        QFile ini(config_->filePath(QStringLiteral("gtk-3.0/settings.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Settings]\ngtk-theme-name=Adwaita-dark\n");
        ini.close();
        QCOMPARE(DesktopColorScheme::read().gtkTheme, QStringLiteral("Adwaita-dark"));
        // GTK_THEME comes first.
        qputenv("GTK_THEME", "Adwaita:light");
        QCOMPARE(DesktopColorScheme::read().gtkTheme, QStringLiteral("Adwaita:light"));
        qunsetenv("GTK_THEME");

        // The portal, read over the bus; its GTK theme comes before GTK's file.
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal_,
                                   QDBusConnection::ExportScriptableSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        portal_.values[QStringLiteral("org.freedesktop.appearance/color-scheme")] = 1u;
        portal_.values[QStringLiteral("org.gnome.desktop.interface/gtk-theme")] =
            QStringLiteral("Yaru");
        const Settings read = DesktopColorScheme::read();
        QCOMPARE(read.portalScheme, std::optional<std::uint32_t>(1));
        QCOMPARE(read.gtkTheme, QStringLiteral("Yaru"));
        QVERIFY(DesktopColorScheme::prefersDark(read));
        portal_.values[QStringLiteral("org.freedesktop.appearance/color-scheme")] = 2u;
        QVERIFY(!DesktopColorScheme::prefersDark(DesktopColorScheme::read()));
        // A portal that does not know the setting.
        portal_.values.clear();
        QCOMPARE(DesktopColorScheme::read().portalScheme, std::nullopt);
        QCOMPARE(DesktopColorScheme::read().gtkTheme, QStringLiteral("Adwaita-dark"));

        // The portal's announcement of a new scheme is passed on; other settings are not.
        DesktopColorScheme watcher;
        QSignalSpy changed(&watcher, &DesktopColorScheme::changed);
        for (const char* group : {"org.freedesktop.appearance", "org.gnome.desktop.interface"}) {
            QDBusMessage signal =
                QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                           QStringLiteral("org.freedesktop.portal.Settings"),
                                           QStringLiteral("SettingChanged"));
            signal << QString::fromLatin1(group) << QStringLiteral("color-scheme")
                   << QVariant::fromValue(QDBusVariant(1u));
            QVERIFY(bus.send(signal));
        }
        QTRY_COMPARE(changed.size(), 1);
        QTest::qWait(50);
        QCOMPARE(changed.size(), 1);
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }
};

QTEST_GUILESS_MAIN(ColorSchemeTest)
#include "ColorSchemeTest.moc"
