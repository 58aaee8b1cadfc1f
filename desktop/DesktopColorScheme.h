#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace quorvel {

/// Whether the desktop asks applications for dark colours: the settings portal's
/// org.freedesktop.appearance "color-scheme" where a portal runs, otherwise the GTK theme's
/// name. Qt follows neither by itself. GUI thread only.
class DesktopColorScheme : public QObject {
    Q_OBJECT

  public:
    /// What the desktop says, each part when it says it.
    struct Settings {
        /// The portal's colour scheme: 0 no preference, 1 prefer dark, 2 prefer light.
        std::optional<std::uint32_t> portalScheme;
        /// The GTK theme, as GTK_THEME names it ("Adwaita:dark"), the portal's
        /// org.gnome.desktop.interface "gtk-theme", or GTK 3's settings.ini "gtk-theme-name".
        QString gtkTheme;

        friend bool operator==(const Settings&, const Settings&) = default;
    };

    /// Dark when the portal prefers dark, light when it prefers light; with no preference,
    /// dark when the GTK theme's name ends in "-dark" or names the dark variant ("Name:dark").
    /// Any thread.
    static bool prefersDark(const Settings& settings);

    /// Reads what the desktop says now: the portal over the session bus, when the portal's
    /// service is running (it is not started for this; each call waits 250 ms at most), then
    /// GTK_THEME, the portal's GTK theme and $XDG_CONFIG_HOME/gtk-3.0/settings.ini.
    static Settings read();

    /// GTK 3's "gtk-theme-name" in the settings.ini text `ini`; empty without one.
    static QString gtkThemeFromSettingsIni(const QByteArray& ini);

    /// Listens for the portal's changes of the colour scheme on the session bus, when there is
    /// one, and reports them with changed().
    explicit DesktopColorScheme(QObject* parent = nullptr);

  signals:
    /// The portal's colour scheme changed: read() may now say otherwise.
    void changed();

  private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant&);
};

}  // namespace quorvel
