#pragma once

#include <QString>

namespace quorvel {

/// A failure of the update subsystem, thrown by value and shown through `description()`.
/// `invalid` is the subsystem's own failure with its fixed message; the other kinds carry the
/// description of the layer they came from (JSON reader, cryptography, network, file system,
/// cancellation) unchanged, so that callers show every failure the same way.
class ReleaseError {
  public:
    enum class Kind {
        invalid,    ///< the update code's own failure with one of its fixed messages
        decoding,   ///< malformed envelope or catalog JSON
        crypto,     ///< key bytes not a P-256 point, signature not DER
        network,    ///< the HTTP client's own error (time-out, connection, TLS)
        file,       ///< a file operation failed
        cancelled,  ///< the user cancelled the check or download
    };

    /// A failure of the given kind with its user-facing text.
    ReleaseError(Kind kind, QString message) : kind_(kind), message_(std::move(message)) {}

    /// The update code's own failure carrying `message` exactly.
    static ReleaseError invalid(QString message) { return {Kind::invalid, std::move(message)}; }
    /// The cancellation failure with its fixed description.
    static ReleaseError cancelled();

    Kind kind() const { return kind_; }
    /// The user-facing description: for `invalid` exactly its message.
    const QString& description() const { return message_; }

    friend bool operator==(const ReleaseError&, const ReleaseError&) = default;

  private:
    Kind kind_;
    QString message_;
};

}  // namespace quorvel
