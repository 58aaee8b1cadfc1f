#include "cli/ProjectCommands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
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
#include "project/MosaicProject.h"

namespace fs = std::filesystem;

namespace quorvel::cli {

namespace {

// An absolute, lexically normal path without a trailing slash: what a file chooser gives.
fs::path location(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    fs::path normal = (ec ? path : absolute).lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

bool samePath(const fs::path& a, const fs::path& b) {
    if (location(a) == location(b)) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// Reads a project for a command with `read` (load or inspect); on failure prints the reason
// and gives nothing.
template <class Read>
auto open(const fs::path& path, Read read) -> std::optional<decltype(read(path))> {
    try {
        return read(path);
    } catch (MosaicProject::ProjectError e) {
        failure(path.string() + ": " + description(e));
    } catch (const ProjectIOError& e) {
        failure(e.what());
    }
    return std::nullopt;
}

std::string formatInches(double pixels) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", pixels / MosaicSettings::printDPI);
    return text;
}

}  // namespace

MosaicProject projectOf(const MosaicSettings& settings, MosaicAnimationSpeed speed,
                        const fs::path& mainImage, const fs::path& folder, const Image& print,
                        const std::vector<MosaicTileRecord>& records) {
    // The project keeps the thumbnail of the main image that the application shows.
    const Image thumbnail = MosaicEngine::thumbnail(mainImage, MosaicSettings::mainThumbnailSize);
    if (thumbnail.isNull()) throw MosaicError::unreadableMainImage;
    // Running out of memory here reaches the caller as std::bad_alloc.
    return MosaicProject::assemble(settings, speed, location(mainImage), location(folder),
                                   thumbnail, print, records);
}

int exportCommand(const std::vector<std::string>& args, const StopSignals& signals) {
    struct Target {
        bool pdf;
        fs::path path;
    };
    std::vector<Target> targets;
    bool quiet = false;
    std::string refused;
    static const std::vector<OptionSpec> table = {{"png", true}, {"pdf", true}, {"quiet", false}};
    const auto found = [&](std::size_t option, const std::string& value) {
        if (option == 2) {
            quiet = true;
            return true;
        }
        const std::string word = std::string("--") + table[option].name;
        if (value.empty()) {
            refused = word + " needs a file name";
            return false;
        }
        if (isStandardOutput(value) &&
            std::any_of(targets.begin(), targets.end(),
                        [](const Target& t) { return isStandardOutput(t.path); })) {
            refused = "only one output can go to standard output ('-')";
            return false;
        }
        targets.push_back({option == 1, fs::path(value)});
        return true;
    };
    std::optional<OptionError> wrong;
    const std::optional<std::vector<std::string>> positional =
        readOptions(args, table, found, wrong);
    if (!positional && wrong) {
        switch (wrong->kind) {
            case OptionError::Kind::unknown:
                return usageError("unknown option '" + wrong->word + "' for export");
            case OptionError::Kind::missingValue:
                return usageError(wrong->word + " needs a file name");
            case OptionError::Kind::unexpectedValue:
                return usageError(wrong->word + " takes no value");
        }
    }
    if (!positional) return usageError(refused);
    if (positional->size() > 1)
        return usageError("export takes one project; unexpected '" + (*positional)[1] + "'");
    if (positional->empty()) return usageError("export needs a project file");
    const fs::path projectPath = positional->front();
    if (targets.empty()) return usageError("export needs --png OUT or --pdf OUT");
    for (const Target& target : targets) {
        if (isStandardOutput(target.path)) {
            if (::isatty(STDOUT_FILENO) == 1) {
                return usageError(std::string(target.pdf ? "--pdf" : "--png") +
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
    for (const Target& target : targets)
        outputs.add(target.path, description(MosaicExport::ExportError::cannotSave));
    if (const int code = outputs.check()) return code;

    const auto loaded = open(projectPath, MosaicProject::load);
    if (!loaded) return 1;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (isStandardOutput(targets[i].path)) continue;  // written once the files are in place
        try {
            if (targets[i].pdf) {
                MosaicExport::savePDF(loaded->mosaic, outputs.file(i), MosaicSettings::printDPI);
            } else {
                MosaicExport::savePNG(loaded->mosaic, outputs.file(i), MosaicSettings::printDPI);
            }
        } catch (MosaicExport::ExportError) {
            return outputs.failed(i);
        }
    }
    if (const int code = outputs.commit()) return code;
    bool toStandardOutput = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!isStandardOutput(targets[i].path)) continue;
        toStandardOutput = true;
        const int code = outputs.writeStandardOutput(i, [&](const Outputs::Sink& sink) {
            if (targets[i].pdf)
                MosaicExport::writePDF(loaded->mosaic, sink, MosaicSettings::printDPI);
            else
                MosaicExport::writePNG(loaded->mosaic, sink, MosaicSettings::printDPI);
            return true;
        });
        if (code) return code;
    }
    if (!quiet) {
        // Standard output holds the print when one went there.
        std::FILE* report = toStandardOutput ? stderr : stdout;
        for (const Target& target : targets) {
            if (isStandardOutput(target.path)) continue;
            std::fprintf(report, "Saved %s \xE2\x80\xA2 %d DPI\n",
                         printable(target.path.string()).c_str(), MosaicSettings::printDPI);
        }
    }
    return 0;
}

int infoCommand(const std::vector<std::string>& args) {
    std::optional<OptionError> wrong;
    const std::optional<std::vector<std::string>> positional = readOptions(
        args, {}, [](std::size_t, const std::string&) { return true; }, wrong);
    if (!positional) return usageError("unknown option '" + wrong->word + "' for info");
    if (positional->size() > 1)
        return usageError("info takes one project; unexpected '" + (*positional)[1] + "'");
    if (positional->empty()) return usageError("info needs a project file");
    const std::optional<fs::path> projectPath = fs::path(positional->front());

    // The sizes come from the pictures' headers: nothing is decoded.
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
