#include "desktop/WindowActivation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QGuiApplication>
#include <QWidget>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace quorvel {
namespace {

// Long enough for every launcher's ids (they hold a name, a host, a number and a time).
constexpr qsizetype longestIdentity = 512;
// The pieces of one X11 startup-information message.
constexpr qsizetype messagePiece = 20;

#if QT_CONFIG(xcb)

xcb_connection_t* x11Connection() {
    if (QGuiApplication::platformName() != u"xcb") return nullptr;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    // The reply is malloc'ed by xcb.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &std::free);
    return tree ? tree->root : xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// A client message to the root window, as the window manager and launchers listen there.
void sendToRoot(xcb_connection_t* c, xcb_window_t root, xcb_client_message_event_t event,
                uint32_t mask) {
    event.response_type = XCB_CLIENT_MESSAGE;
    event.sequence = 0;
    xcb_send_event(c, 0, root, mask, reinterpret_cast<const char*>(&event));
}

void setStartupId(xcb_connection_t* c, xcb_window_t window, const QByteArray& id) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_STARTUP_ID"),
                        atom(c, "UTF8_STRING"), 8, uint32_t(id.size()), id.constData());
}

void requestActivation(xcb_connection_t* c, xcb_window_t window, xcb_window_t root, quint32 time) {
    xcb_client_message_event_t event{};
    event.format = 32;
    event.window = window;
    event.type = atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1;  // asked by the application itself
    event.data.data32[1] = time;
    event.data.data32[2] = XCB_NONE;
    sendToRoot(c, root, event,
               XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
}

void endStartup(xcb_connection_t* c, xcb_window_t root, const QByteArray& id) {
    const QByteArrayList pieces = WindowActivation::removeMessage(id);
    const xcb_atom_t begin = atom(c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(c, "_NET_STARTUP_INFO");
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        xcb_client_message_event_t event{};
        event.format = 8;
        event.window = root;
        event.type = i == 0 ? begin : more;
        std::memcpy(event.data.data8, pieces[i].constData(), messagePiece);
        sendToRoot(c, root, event, XCB_EVENT_MASK_PROPERTY_CHANGE);
    }
}

#endif

}  // namespace

WindowActivation WindowActivation::fromEnvironment() {
    WindowActivation launch;
    const QByteArray id = qgetenv("DESKTOP_STARTUP_ID");
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (wellFormed(id)) launch.startupId = id;
    if (wellFormed(token)) launch.token = token;
    return launch;
}

bool WindowActivation::wellFormed(const QByteArray& text) {
    if (text.isEmpty() || text.size() > longestIdentity) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::optional<quint32> WindowActivation::timestamp(const QByteArray& startupId) {
    const qsizetype at = startupId.lastIndexOf("_TIME");
    if (at < 0) return std::nullopt;
    const QByteArray digits = startupId.mid(at + 5);
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const quint32 time = digits.toUInt(&ok);
    if (!ok) return std::nullopt;
    return time;
}

QByteArrayList WindowActivation::removeMessage(const QByteArray& startupId) {
    QByteArray text = "remove: ID=";
    for (const char c : startupId) {
        if (c == ' ' || c == '"' || c == '\\') text += '\\';
        text += c;
    }
    text += '\0';
    QByteArrayList pieces;
    for (qsizetype at = 0; at < text.size(); at += messagePiece) {
        QByteArray piece = text.mid(at, messagePiece);
        piece.append(messagePiece - piece.size(), '\0');
        pieces.append(piece);
    }
    return pieces;
}

void WindowActivation::activate(QWidget* window) const {
    [[maybe_unused]] const bool wasVisible = window->isVisible();
#if QT_CONFIG(xcb)
    xcb_connection_t* const x11 = wellFormed(startupId) ? x11Connection() : nullptr;
    // Before the window is mapped, so that the window manager judges it as the launch's window.
    if (x11) setStartupId(x11, xcb_window_t(window->winId()), startupId);
#endif
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    // Qt hands the token to the compositor with the next activation request, and forgets it.
    if (wellFormed(token) && QGuiApplication::platformName().startsWith(u"wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", token);
#if QT_CONFIG(xcb)
    if (x11) {
        const xcb_window_t id = xcb_window_t(window->winId());
        const xcb_window_t root = rootOf(x11, id);
        // A window on screen asks with the launch's time, which the window manager's focus
        // stealing prevention accepts; a new one is activated by Qt once it is mapped.
        if (wasVisible)
            requestActivation(x11, id, root, timestamp(startupId).value_or(XCB_CURRENT_TIME));
        else
            window->activateWindow();
        endStartup(x11, root, startupId);
        xcb_flush(x11);
        return;
    }
#endif
    window->activateWindow();
}

}  // namespace quorvel
