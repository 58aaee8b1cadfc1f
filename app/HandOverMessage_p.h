#pragma once

// The message a second launch sends to the running instance: its file arguments as absolute
// paths. Layout: the magic "QRVL", a version byte (1), the payload's length (unsigned 32-bit,
// big-endian), then the payload: the number of paths, and for each path its length and its UTF-8
// bytes (all lengths unsigned 32-bit, big-endian). The running instance answers one byte,
// `accepted`, and takes the paths only when the launch confirms with `confirmed`: a launch that
// gave up waiting opens its files itself, and a running instance that was merely slow must then
// not open them a second time. Everything is bounded, so a peer can never make the reader hold
// more than `headerSize + maxPayload` bytes.

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

namespace quorvel::handover {

inline constexpr char magic[] = {'Q', 'R', 'V', 'L'};
inline constexpr char version = 1;
inline constexpr qsizetype headerSize = 9;
inline constexpr quint32 maxPayload = 1 << 20;
inline constexpr quint32 maxPaths = 1024;
inline constexpr quint32 maxPathBytes = 4096;
/// The running instance's answer to a valid message.
inline constexpr char accepted = 'A';
/// The launch's answer to `accepted`: it ends now and leaves its files to the running instance.
inline constexpr char confirmed = 'C';

/// The message carrying `paths`; empty when they exceed the limits or one is not an absolute
/// path without NUL characters.
QByteArray encode(const QStringList& paths);

enum class Status { incomplete, complete, invalid };

struct Decoded {
    Status status = Status::incomplete;
    /// The paths, when `status` is complete.
    QStringList paths;
};

/// Reads `bytes`, everything received so far: incomplete while more bytes may still make a valid
/// message, invalid as soon as they cannot, complete when `bytes` is exactly one valid message
/// (trailing bytes are invalid). Each path must be non-empty, valid UTF-8, absolute and free of
/// NUL characters. Any thread.
Decoded decode(QByteArrayView bytes);

}  // namespace quorvel::handover
