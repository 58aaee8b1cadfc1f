#pragma once

#include <QString>

namespace quorvel {

/// Where releases come from and how they are signed. `current()` gives the values fixed when the
/// program was built; tests construct their own values (a loopback server, a test key).
struct ReleaseConfiguration {
    /// The release server: "https://host[:port][/path]" without a trailing slash; empty when no
    /// release server is configured.
    QString base;
    /// The release channel this build follows; names the catalog file and must equal the
    /// catalog's own channel.
    QString channel;
    /// Standard Base64 of the 65-byte X9.63 uncompressed P-256 release-signing public key.
    QString publicKey;

    /// The build-time settings of this program (any thread).
    static ReleaseConfiguration current();
    /// True when a release server is configured (`base` not empty).
    bool configured() const { return !base.isEmpty(); }
    /// The catalog's location as text: base + "/quorvel/" + channel + ".json".
    QString catalogLocation() const {
        return base + QStringLiteral("/quorvel/") + channel + QStringLiteral(".json");
    }

    friend bool operator==(const ReleaseConfiguration&, const ReleaseConfiguration&) = default;
};

}  // namespace quorvel
