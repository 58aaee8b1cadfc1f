#pragma once

// Project-file commands of quorvel-cli: saving a project after a build, `export` and `info`.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/MakeCommand.h"
#include "engine/Image.h"
#include "engine/MosaicAnimationSpeed.h"
#include "engine/MosaicSettings.h"
#include "engine/MosaicTileRecord.h"
#include "project/MosaicProject.h"

namespace quorvel::cli {

class StopSignals;

/// The project document of a finished build (MosaicProject::assemble), with the thumbnail of
/// `mainImage` and both locations made absolute and normal. Throws a MosaicFailure
/// (MosaicError::unreadableMainImage), a ProjectError as MosaicProject::assemble does, or
/// std::bad_alloc when memory runs out while the pictures are encoded.
MosaicProject projectOf(const MosaicSettings& settings, MosaicAnimationSpeed speed,
                        const std::filesystem::path& mainImage, const std::filesystem::path& folder,
                        const Image& print, const std::vector<MosaicTileRecord>& records);

/// The parsed words of `quorvel-cli export`.
struct ExportOptions {
    std::filesystem::path project;
    std::vector<Output> outputs;  // in the order given
    bool quiet = false;
};

/// Parses the words after "export", as parseMakeOptions() does the words after "make": on a
/// usage error gives nothing and sets `error` to a one-line message. One thread at a time.
std::optional<ExportOptions> parseExportOptions(const std::vector<std::string>& args,
                                                std::string& error);

/// Parses the words after "info": the project's path, or nothing with `error` set. One thread
/// at a time.
std::optional<std::filesystem::path> parseInfoOptions(const std::vector<std::string>& args,
                                                      std::string& error);

/// `quorvel-cli export PROJECT (--png OUT | --pdf OUT)...`; `args` are the words after "export".
/// Returns the exit code (0, 1 on failure, 2 on usage errors, 128 + the signal's number when
/// `signals` stopped it); messages go to stderr. The outputs replace their destinations
/// together, only when all are complete.
int exportCommand(const std::vector<std::string>& args, const StopSignals& signals);

/// `quorvel-cli info PROJECT`; prints settings, print size, tile count and low-resolution count,
/// with control characters in the stored paths escaped.
int infoCommand(const std::vector<std::string>& args);

}  // namespace quorvel::cli
