#pragma once

#include <array>
#include <optional>

#include <QString>

namespace quorvel {

/// The viewport's zoom choice: fitted to the visible area, a fixed share of the print's pixels
/// on the screen's pixels, about the printed size, or a magnification of the user's own (a pinch
/// or Ctrl+wheel). An immutable value; any thread.
enum class MosaicZoom { fit, percent25, percent50, percent100, percent200, printSize, custom };

/// The operations of MosaicZoom. Stateless; any thread.
struct MosaicZooms {
    MosaicZooms() = delete;

    /// Every choice in the order of the zoom picker: fit, 25 %, 50 %, 100 %, 200 %, print size,
    /// custom.
    static const std::array<MosaicZoom, 7>& allCases();

    /// The picker's text: "Fit", "25%", "50%", "100%", "200%", "Print size", "Custom".
    static QString title(MosaicZoom zoom);

    /// The choice whose title is exactly `title`; none for any other text.
    static std::optional<MosaicZoom> fromTitle(const QString& title);
};

}  // namespace quorvel
