/*
 * Returns the build's four texts from macros turned into string literals, reading nothing at run
 * time.
 */
#include "app/BuildInfo.h"

#include "app/BuildSettings_p.h"

namespace quorvel {

BuildInfo BuildInfo::current() {
    return {QStringLiteral(QUORVEL_VERSION_TEXT), QStringLiteral(QUORVEL_BUILD_TEXT),
            QStringLiteral(QUORVEL_WEBSITE_TEXT), QStringLiteral(QUORVEL_DOWNLOADS_TEXT)};
}

}  // namespace quorvel
