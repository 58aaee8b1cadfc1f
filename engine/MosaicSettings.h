#pragma once

#include <cstdint>

namespace quorvel {

/// The six generation settings of a mosaic; compared field by field.
struct MosaicSettings {
    std::int64_t columns = 60;
    std::int64_t clarity = 80;     ///< recolouring strength in percent, 0 to 100
    std::int64_t inches = 18;      ///< long edge of the print in inches, printed at 300 DPI
    std::int64_t maxUses = 0;      ///< 0 means unlimited
    std::int64_t repeatGap = 0;    ///< 0 means no spacing
    bool faceCropping = true;

    friend bool operator==(const MosaicSettings&, const MosaicSettings&) = default;
};

}  // namespace quorvel
