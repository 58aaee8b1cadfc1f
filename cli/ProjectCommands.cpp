#include "cli/ProjectCommands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>

#include "cli/CommandLine_p.h"
#include "cli/Messages_p.h"
#include "cli/Outputs_p.h"
#include "cli/Text_p.h"
#include "engine/MosaicAnimationSpeed.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicError.h"
#include "engine/MosaicExport.h"
#include "engine/MosaicFailure.h"
#include "project/MosaicProject.h"

namespace fs = std::filesystem;

namespace quorvel::cli {

namespace {

// An absolute, lexically normal path without a trailing slash: what a file chooser gives.
fs::path location(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // When no absolute path can be formed, the path is normalised as given instead of failing.
    fs::path normal = (ec ? path : absolute).lexically_normal();
    // Normalising keeps a trailing slash: "/a/b/../c/" is "/a/c/" here and "/a/c" after the loop.
    // The size test leaves the root "/" whole.
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

// Reads a project for a command with `read` (load or inspect); on failure prints the reason
// and gives nothing.
template <class Read>
auto open(const fs::path& path, Read read) -> std::optional<decltype(read(path))> {
    try {
        return read(path);
    } catch (...) {
        reportFailure(std::current_exception(), Step::reading(path));
    }
    return std::nullopt;
}

std::string formatInches(double pixels) {
    char text[32];
    // Four significant digits without trailing zeros: 24 inches prints as "24", 13.3333 as
    // "13.33".
    std::snprintf(text, sizeof text, "%.4g", pixels / MosaicSettings::printDPI);
    return text;
}

}  // namespace

MosaicProject projectOf(const MosaicSettings& settings, MosaicAnimationSpeed speed,
                        const fs::path& mainImage, const fs::path& folder, const Image& print,
                        const std::vector<MosaicTileRecord>& records) {
    // The project keeps the thumbnail of the main image that the application shows.
    const Image thumbnail = MosaicEngine::thumbnail(mainImage, MosaicSettings::mainThumbnailSize);
    if (thumbnail.isNull())
        throw MosaicFailure{MosaicError::unreadableMainImage, MosaicFailure::Cause::none, 0, {}};
    // Running out of memory here reaches the caller as std::bad_alloc.
    return MosaicProject::assemble(settings, speed, location(mainImage), location(folder),
                                   thumbnail, print, records);
}

std::optional<ExportOptions> parseExportOptions(const std::vector<std::string>& args,
                                                std::string& error) {
    ExportOptions options;
    static const std::vector<OptionSpec> table = {{"png", true}, {"pdf", true}, {"quiet", false}};
    const auto found = [&](std::size_t option, const std::string& value) {
        if (option == 2) {
            options.quiet = true;
            return true;
        }
        const std::string word = std::string("--") + table[option].name;
        if (value.empty()) {
            error = word + " needs a file name";
            return false;
        }
        if (isStandardOutput(value) &&
            std::any_of(options.outputs.begin(), options.outputs.end(),
                        [](const Output& o) { return isStandardOutput(o.path); })) {
            error = "only one output can go to standard output ('-')";
            return false;
        }
        options.outputs.push_back({option == 1 ? Output::Kind::pdf : Output::Kind::png, value});
        return true;
    };
    std::optional<OptionError> wrong;
    const std::optional<std::vector<std::string>> positional =
        readOptions(args, table, found, wrong);
    if (!positional && wrong) {
        switch (wrong->kind) {
            case OptionError::Kind::unknown:
                error = "unknown option '" + wrong->word + "' for export";
                break;
            case OptionError::Kind::missingValue:
                error = wrong->word + " needs a file name";
                break;
            case OptionError::Kind::unexpectedValue:
                error = wrong->word + " takes no value";
                break;
        }
    }
    if (!positional) return std::nullopt;
    if (positional->size() > 1) {
        error = "export takes one project; unexpected '" + (*positional)[1] + "'";
        return std::nullopt;
    }
    if (positional->empty()) {
        error = "export needs a project file";
        return std::nullopt;
    }
    options.project = positional->front();
    if (options.outputs.empty()) {
        error = "export needs --png OUT or --pdf OUT";
        return std::nullopt;
    }
    return options;
}

std::optional<fs::path> parseInfoOptions(const std::vector<std::string>& args, std::string& error) {
    std::optional<OptionError> wrong;
    const std::optional<std::vector<std::string>> positional = readOptions(
        args, {}, [](std::size_t, const std::string&) { return true; }, wrong);
    if (!positional) {
        error = "unknown option '" + wrong->word + "' for info";
        return std::nullopt;
    }
    if (positional->size() > 1) {
        error = "info takes one project; unexpected '" + (*positional)[1] + "'";
        return std::nullopt;
    }
    if (positional->empty()) {
        error = "info needs a project file";
        return std::nullopt;
    }
    return fs::path(positional->front());
}

int exportCommand(const std::vector<std::string>& args, const StopSignals& signals) {
    std::string error;
    const std::optional<ExportOptions> parsed = parseExportOptions(args, error);
    if (!parsed) return usageError(error);
    const fs::path& projectPath = parsed->project;
    const std::vector<Output>& targets = parsed->outputs;
    std::vector<fs::path> written;
    for (const Output& target : targets) written.push_back(target.path);
    if (const std::string twice = repeatedDestination(written); !twice.empty())
        return usageError(twice);
    for (const Output& target : targets) {
        const bool pdf = target.kind == Output::Kind::pdf;
        if (isStandardOutput(target.path)) {
            if (::isatty(STDOUT_FILENO) == 1) {
                return usageError(std::string(pdf ? "--pdf" : "--png") +
                                  " -: standard output is a terminal; redirect it to a file or "
                                  "a program");
            }
            continue;
        }
        if (samePath(target.path, projectPath)) {
            return usageError("the output " + target.path.string() +
                              " is the project; choose another file");
        }
    }

    Outputs outputs(signals);
    for (const Output& target : targets)
        outputs.add(target.path, description(MosaicExport::ExportError::cannotSave));
    if (const int code = outputs.check()) return code;

    const auto loaded = open(projectPath, MosaicProject::load);
    if (!loaded) return 1;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (isStandardOutput(targets[i].path)) continue;  // written once the files are in place
        try {
            if (targets[i].kind == Output::Kind::pdf) {
                MosaicExport::savePDF(loaded->mosaic, outputs.file(i), MosaicSettings::printDPI);
            } else {
                MosaicExport::savePNG(loaded->mosaic, outputs.file(i), MosaicSettings::printDPI);
            }
        } catch (...) {
            return outputs.failed(i, std::current_exception());
        }
    }
    if (const int code = outputs.commit()) return code;
    bool toStandardOutput = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!isStandardOutput(targets[i].path)) continue;
        toStandardOutput = true;
        const int code = outputs.writeStandardOutput(i, [&](const Outputs::Sink& sink) {
            if (targets[i].kind == Output::Kind::pdf)
                MosaicExport::writePDF(loaded->mosaic, sink, MosaicSettings::printDPI);
            else
                MosaicExport::writePNG(loaded->mosaic, sink, MosaicSettings::printDPI);
            return true;
        });
        if (code) return code;
    }
    if (!parsed->quiet) {
        // Standard output holds the print when one went there.
        std::FILE* report = toStandardOutput ? stderr : stdout;
        for (const Output& target : targets) {
            if (isStandardOutput(target.path)) continue;
            std::fprintf(report, "Saved %s \xE2\x80\xA2 %d DPI\n",
                         printable(target.path.string()).c_str(), MosaicSettings::printDPI);
        }
    }
    return 0;
}

int infoCommand(const std::vector<std::string>& args) {
    std::string error;
    const std::optional<fs::path> projectPath = parseInfoOptions(args, error);
    if (!projectPath) return usageError(error);

    // Both pictures are decoded whole, so that info refuses what export would refuse.
    const auto summary = open(*projectPath, MosaicProject::inspect);
    if (!summary) return 1;
    const MosaicProject& p = summary->project;
    const MosaicSettings& s = p.settings;
    std::size_t low = 0;
    for (const MosaicTileRecord& record : p.tiles) {
        if (record.isLowResolution()) ++low;
    }
    const auto speed = MosaicAnimationSpeeds::fromRaw(p.speed);

    std::printf("Project: %s\n", printable(projectPath->string()).c_str());
    std::printf(
        "Settings: %lld columns, clarity %lld%%, %lld in long edge, max uses %s, "
        "repeat spacing %s, face cropping %s, matching %s\n",
        static_cast<long long>(s.columns), static_cast<long long>(s.clarity),
        static_cast<long long>(s.inches),
        s.maxUses == 0 ? "unlimited" : std::to_string(s.maxUses).c_str(),
        s.repeatGap == 0 ? "off" : std::to_string(s.repeatGap).c_str(),
        s.faceCropping ? "on" : "off",
        std::string(MosaicSettings::matchingName(s.matching)).c_str());
    const Size& print = summary->mosaicSize;
    std::printf("Print size: %d x %d pixels, %s x %s in at %d DPI\n", int(print.width),
                int(print.height), formatInches(print.width).c_str(),
                formatInches(print.height).c_str(), MosaicSettings::printDPI);
    std::printf("Tiles: %zu, %zu below 150 effective DPI\n", p.tiles.size(), low);
    std::printf("Animation speed: %s\n",
                speed ? MosaicAnimationSpeeds::title(*speed).c_str() : "unknown");
    std::printf("Main image: %s\n", printable(p.mainURL.string()).c_str());
    std::printf("Tile folder: %s\n", printable(p.folderURL.string()).c_str());
    return 0;
}

}  // namespace quorvel::cli
