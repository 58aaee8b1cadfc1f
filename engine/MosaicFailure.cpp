#include "engine/MosaicFailure.h"

#include <string>

#include "engine/MosaicSettings.h"

namespace quorvel {

namespace {

// 20000 as "20,000".
std::string grouped(long long n) {
    std::string digits = std::to_string(n);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
    return digits;
}

// The main image or the folder, as the sentence's subject.
std::string subject(const MosaicFailure& f) {
    return (f.error == MosaicError::noUsableTiles ? "The folder " : "The main image ") +
           quotedName(f.path);
}

}  // namespace

std::string description(const MosaicFailure& f) {
    using Cause = MosaicFailure::Cause;
    switch (f.cause) {
        case Cause::none:
            break;
        case Cause::systemError:
            return withSystemReason(
                subject(f) + (f.error == MosaicError::noUsableTiles ? " could not be read."
                                                                    : " could not be opened."),
                f.systemError);
        case Cause::notAFile:
            return subject(f) + " could not be opened: it is not a regular file.";
        case Cause::tooLarge:
            return subject(f) + " is too large to open. Choose a smaller image.";
        case Cause::printTooLarge:
            return "The print would be larger than a project holds: at most " +
                   grouped(MosaicSettings::maxPrintSide) +
                   " pixels on a side. Choose a smaller print size.";
        case Cause::printTooNarrow:
            return "The main image is too long and narrow for a print: its short side would be "
                   "less than " +
                   grouped(MosaicSettings::minPrintEdge) +
                   " pixels. Choose a larger print size or another image.";
        case Cause::cellsUnderOnePixel:
            return "The main image is too long and narrow for this detail: its tiles would be "
                   "less than one pixel across. Choose fewer columns or another image.";
        case Cause::tooManyTiles:
            return "The main image is too long and narrow for this detail: the mosaic would have "
                   "more than " +
                   grouped(MosaicSettings::maxTiles) +
                   " tiles. Choose fewer columns or another image.";
        case Cause::stopped:
            return "The build was stopped.";
    }
    return description(f.error);
}

}  // namespace quorvel
