#pragma once

// `quorvel-cli make`: options, the build with its progress display, and the exports.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/MosaicAnimationSpeed.h"
#include "engine/MosaicSettings.h"

namespace quorvel::cli {

class StopSignals;

/// One print file to write after the build.
struct Output {
    enum class Kind { png, pdf };
    Kind kind = Kind::png;
    std::filesystem::path path;  // "-": standard output
};

/// The parsed words of `quorvel-cli make`.
struct MakeOptions {
    std::filesystem::path mainImage;
    std::filesystem::path folder;
    std::vector<Output> outputs;
    MosaicSettings settings;  // the app's defaults until an option changes them
    std::optional<std::filesystem::path> records;
    std::optional<std::filesystem::path> project;
    MosaicAnimationSpeed speed = MosaicAnimationSpeed::five;
    bool quiet = false;
    bool cache = true;  // the faces known from earlier runs, and kept for later ones
};

/// Parses the words after "make". On a usage error gives nothing and sets `error` to a
/// one-line message. An output path "-" is standard output. Reads with getopt_long, whose state
/// is process-wide: one thread at a time.
std::optional<MakeOptions> parseMakeOptions(const std::vector<std::string>& args,
                                            std::string& error);

/// Runs `quorvel-cli make`; `args` are the words after "make". Returns the exit code: 0 on
/// success, 1 when the build or an output fails, 2 for usage errors, 128 + the signal's number
/// when `signals` stopped it. Messages go to stderr. The outputs replace their destinations
/// together, only when all are complete.
int makeCommand(const std::vector<std::string>& args, const StopSignals& signals);

/// The text of `quorvel-cli --help`.
const char* helpText();

}  // namespace quorvel::cli
