#include "desktop/DesktopColorScheme.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace quorvel {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");

/// The portal's answer without its variant wrappings: Read() wraps the value once more than
/// ReadOne() does.
QVariant unwrapped(QVariant value) {
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>(); ++i)
        value = value.value<QDBusVariant>().variant();
    return value;
}

/// One value from the portal; none without a running portal or when it does not know it.
std::optional<QVariant> readPortal(const QString& group, const QString& key) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(portalService).value())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << group << key;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 250);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrapped(reply.arguments().front());
}

}  // namespace

bool DesktopColorScheme::prefersDark(const Settings& settings) {
    if (settings.portalScheme == 1u) return true;
    if (settings.portalScheme == 2u) return false;
    // "Name:variant" is GTK_THEME's form.
    const QString theme = settings.gtkTheme.trimmed();
    const QString name = theme.section(QLatin1Char(':'), 0, 0);
    const QString variant = theme.section(QLatin1Char(':'), 1, 1);
    return name.endsWith(QStringLiteral("-dark"), Qt::CaseInsensitive) ||
           variant.compare(QStringLiteral("dark"), Qt::CaseInsensitive) == 0;
}

QString DesktopColorScheme::gtkThemeFromSettingsIni(const QByteArray& ini) {
    // A plain key file: "[Settings]" and "key = value" lines; QSettings would read the
    // value's commas and quotes in its own way.
    bool inSettings = false;
    for (const QByteArray& raw : ini.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inSettings = line == "[Settings]";
            continue;
        }
        if (!inSettings || line.startsWith('#')) continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0 || line.left(equals).trimmed() != "gtk-theme-name") continue;
        QByteArray value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return QString::fromUtf8(value);
    }
    return QString();
}

DesktopColorScheme::Settings DesktopColorScheme::read() {
    Settings settings;
    if (const std::optional<QVariant> scheme = readPortal(appearance, colorScheme)) {
        bool ok = false;
        const uint value = scheme->toUInt(&ok);
        if (ok) settings.portalScheme = value;
    }
    settings.gtkTheme = qEnvironmentVariable("GTK_THEME");
    if (settings.gtkTheme.isEmpty()) {
        if (const std::optional<QVariant> theme = readPortal(
                QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("gtk-theme")))
            settings.gtkTheme = theme->toString();
    }
    if (settings.gtkTheme.isEmpty()) {
        const QString config =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QFile ini(config + QStringLiteral("/gtk-3.0/settings.ini"));
        // A settings file is a few lines; anything much larger is not one.
        if (ini.open(QIODevice::ReadOnly) && ini.size() < (1 << 20))
            settings.gtkTheme = gtkThemeFromSettingsIni(ini.readAll());
    }
    return settings;
}

DesktopColorScheme::DesktopColorScheme(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                this, SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
}

void DesktopColorScheme::portalSettingChanged(const QString& group, const QString& key,
                                              const QDBusVariant&) {
    if (group == appearance && key == colorScheme) emit changed();
}

}  // namespace quorvel
