/*
 * Gives the release server, channel and public key fixed at compile time, in the struct's field
 * order.
 */
#include "updates/ReleaseConfiguration.h"

#include "updates/ReleaseBuildSettings_p.h"

namespace quorvel {

ReleaseConfiguration ReleaseConfiguration::current() {
    return {QStringLiteral(QUORVEL_RELEASE_BASE_VALUE),
            QStringLiteral(QUORVEL_RELEASE_CHANNEL_VALUE),
            QStringLiteral(QUORVEL_RELEASE_PUBLIC_KEY_VALUE)};
}

}  // namespace quorvel
