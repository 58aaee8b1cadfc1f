#pragma once

// The tile records of a build as a JSON document.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/MosaicTileRecord.h"

namespace quorvel::cli {

/// The records as JSON: the print size and one object per record with its id, source path,
/// rect, crop and effective DPI. Paths that are not valid UTF-8 get U+FFFD for the bad bytes.
std::string recordsJson(const std::vector<MosaicTileRecord>& records, int width, int height);

/// Writes `contents` through a temporary file in the destination folder renamed into place.
/// False on any failure, in which case no temporary file is left and an existing file is kept.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& contents);

}  // namespace quorvel::cli
