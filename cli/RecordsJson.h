#pragma once

// The tile records of a build as a JSON document.

#include <string>
#include <vector>

#include "engine/MosaicSettings.h"
#include "engine/MosaicTileRecord.h"

namespace quorvel::cli {

/// The records as JSON: the print size, the matching when it is not the standard one, and one
/// object per record with its id, source path, source file URL, rect, crop and effective DPI.
/// The path is text for reading (bytes that are not valid UTF-8 become U+FFFD); the URL,
/// percent-encoded, names the file exactly.
std::string recordsJson(const std::vector<MosaicTileRecord>& records, int width, int height,
                        MosaicSettings::Matching matching = MosaicSettings::Matching::standard);

}  // namespace quorvel::cli
