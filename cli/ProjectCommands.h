#pragma once

// Project-file commands of quorvel-cli: saving a project after a build, `export` and `info`.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/Image.h"
#include "engine/MosaicSettings.h"
#include "engine/MosaicTileRecord.h"

namespace quorvel::cli {

/// Saves a project of a finished build: stores the 1200-pixel thumbnail of `mainImage`, the
/// print image and the records with animation speed raw value `speed`. Returns an empty string
/// on success, otherwise the description of the failure to print.
std::string saveProject(const std::filesystem::path& out, const MosaicSettings& settings, int speed,
                        const std::filesystem::path& mainImage,
                        const std::filesystem::path& folder, const Image& print,
                        const std::vector<MosaicTileRecord>& records);

/// `quorvel-cli export PROJECT (--png OUT | --pdf OUT)...`; `args` are the words after "export".
/// Returns the exit code (0, 1 on failure, 2 on usage errors); messages go to stderr.
int exportCommand(const std::vector<std::string>& args);

/// `quorvel-cli info PROJECT`; prints settings, print size, tile count and low-resolution count.
int infoCommand(const std::vector<std::string>& args);

/// True when `value` is an animation speed raw value (0, 1, 2, 5, 10, 30).
bool isSpeed(int value);

}  // namespace quorvel::cli
