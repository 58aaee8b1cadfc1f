#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayList>

class QWidget;

namespace quorvel {

/// The startup identity a launcher gives a program it starts, so that the window the program
/// shows for it may come to the front and the launcher's busy feedback ends: the X11 startup
/// notification id (DESKTOP_STARTUP_ID) and the Wayland activation token
/// (XDG_ACTIVATION_TOKEN). Either may be empty. A plain value; `activate` on the GUI thread.
struct WindowActivation {
    /// The X11 startup notification id; may end in "_TIME" and the launch's timestamp.
    QByteArray startupId;
    /// The Wayland activation token.
    QByteArray token;

    /// The identity this process was started with, read from its environment. Read it before
    /// QGuiApplication, which takes the X11 one for its own first window.
    static WindowActivation fromEnvironment();
    /// Whether `text` can be a startup id or token: 1 to 512 printable ASCII characters without
    /// spaces. Anything else is ignored.
    static bool wellFormed(const QByteArray& text);
    /// The launch's timestamp in a startup id ("…_TIME1234"), if it has a valid one.
    static std::optional<quint32> timestamp(const QByteArray& startupId);
    /// The X11 startup-information message that ends the launch `startupId`
    /// ("remove: ID=…", with spaces, quotes and backslashes escaped), cut into the 20-byte
    /// pieces of the client messages that carry it, the last one padded with NUL bytes.
    static QByteArrayList removeMessage(const QByteArray& startupId);

    /// Shows `window` (a top-level widget), brings it to the front with this identity and ends
    /// the launcher's startup feedback: on X11 the window gets the startup id before it is
    /// mapped and asks the window manager to activate it with the launch's time; on Wayland
    /// the token goes with the activation request. Without an identity, or on another window
    /// system, the window is raised and activated as usual.
    void activate(QWidget* window) const;

    bool empty() const { return startupId.isEmpty() && token.isEmpty(); }
    friend bool operator==(const WindowActivation&, const WindowActivation&) = default;
};

}  // namespace quorvel
