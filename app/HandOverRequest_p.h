#pragma once

// What a later launch, or the desktop's launcher, asks the running instance through the
// freedesktop application interface (org.freedesktop.Application): Open with file URIs, or
// Activate without, each with its platform data. Reading them is bounded and strict: a URI
// that names no local file is refused by name, a malformed startup identity is dropped, and a
// request over the limits is refused as a whole.

#include <optional>

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "desktop/WindowActivation.h"

namespace quorvel::handover {

/// At most this many URIs in one request.
inline constexpr qsizetype maxUris = 1024;
/// At most this many bytes in one URI.
inline constexpr qsizetype maxUriBytes = 16384;

/// The platform-data keys: the X11 startup id and the Wayland activation token, as launchers
/// send them, and the time (milliseconds of the monotonic clock) after which a launch no longer
/// waits for the answer and opens its files itself.
inline constexpr char startupIdKey[] = "desktop-startup-id";
inline constexpr char tokenKey[] = "activation-token";
inline constexpr char deadlineKey[] = "local.varnet.Quorvel.deadline";

/// One request, read.
struct Request {
    /// Absolute, clean paths of the local files and folders named, in order.
    QStringList paths;
    /// The URIs that name no local file (another scheme, another host, not absolute), as
    /// given, for the status line.
    QStringList refused;
    /// The launch's startup identity; empty parts were missing or malformed.
    WindowActivation activation;
    /// When the launch gives up waiting, if it said.
    std::optional<qint64> deadline;

    friend bool operator==(const Request&, const Request&) = default;
};

/// Reads Open's `uris` (none for Activate) and `platformData`; nothing when there are more than
/// `maxUris` URIs or one is longer than `maxUriBytes`. Platform data of another type than the
/// protocol's ("s" for the identities, a 64-bit integer for the deadline) is ignored. Any
/// thread.
std::optional<Request> read(const QStringList& uris, const QVariantMap& platformData);

/// The file URIs of absolute `paths`, cleaned, in order.
QStringList uris(const QStringList& paths);

/// The platform data of a launch with `activation` that waits until `deadline`.
QVariantMap platformData(const WindowActivation& activation, qint64 deadline);

/// Now on the clock `deadline` is measured on, in milliseconds.
qint64 monotonicNow();

}  // namespace quorvel::handover
