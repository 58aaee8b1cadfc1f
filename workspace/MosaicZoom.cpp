#include "workspace/MosaicZoom.h"

namespace quorvel {

const std::array<MosaicZoom, 7>& MosaicZooms::allCases() {
    static const std::array<MosaicZoom, 7> cases = {
        MosaicZoom::fit,        MosaicZoom::percent25,  MosaicZoom::percent50,
        MosaicZoom::percent100, MosaicZoom::percent200, MosaicZoom::printSize,
        MosaicZoom::custom,
    };
    return cases;
}

QString MosaicZooms::title(MosaicZoom zoom) {
    switch (zoom) {
        case MosaicZoom::fit:
            return QStringLiteral("Fit");
        case MosaicZoom::percent25:
            return QStringLiteral("25%");
        case MosaicZoom::percent50:
            return QStringLiteral("50%");
        case MosaicZoom::percent100:
            return QStringLiteral("100%");
        case MosaicZoom::percent200:
            return QStringLiteral("200%");
        case MosaicZoom::printSize:
            return QStringLiteral("Print size");
        case MosaicZoom::custom:
            break;
    }
    return QStringLiteral("Custom");
}

std::optional<MosaicZoom> MosaicZooms::fromTitle(const QString& title) {
    for (const MosaicZoom zoom : allCases()) {
        if (MosaicZooms::title(zoom) == title) return zoom;
    }
    return std::nullopt;
}

}  // namespace quorvel
