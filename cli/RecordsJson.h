#pragma once

// The tile records of a build as a JSON document.

#include <string>
#include <vector>

#include "engine/MosaicTileRecord.h"

namespace quorvel::cli {

/// The records as JSON: the print size and one object per record with its id, source path,
/// source file URL, rect, crop and effective DPI. The path is text for reading (bytes that are
/// not valid UTF-8 become U+FFFD); the URL, percent-encoded, names the file exactly.
std::string recordsJson(const std::vector<MosaicTileRecord>& records, int width, int height);

}  // namespace quorvel::cli
