/*
 * Builds the cancellation error from a fixed kind and text.
 */
#include "updates/ReleaseError.h"

namespace quorvel {

ReleaseError ReleaseError::cancelled() {
    return {Kind::cancelled, QStringLiteral("The operation was cancelled.")};
}

}  // namespace quorvel
