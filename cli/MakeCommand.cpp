#include "cli/MakeCommand.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

#include "cli/CommandLine_p.h"
#include "cli/Messages_p.h"
#include "cli/Outputs_p.h"
#include "cli/ProjectCommands.h"
#include "cli/RecordsJson.h"
#include "cli/StopSignals.h"
#include "cli/Text_p.h"
#include "engine/MosaicAnalysisCache.h"
#include "engine/MosaicAnimationSpeed.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicExport.h"
#include "engine/MosaicSettings.h"
#include "engine/PhotoFormats.h"
#include "project/MosaicProject.h"

namespace fs = std::filesystem;

namespace quorvel::cli {

const char* helpText() {
    return R"(Usage: quorvel-cli make MAIN FOLDER (--png OUT | --pdf OUT | --project OUT.qvrz)... [options]
  or:  quorvel-cli export PROJECT (--png OUT | --pdf OUT)...
  or:  quorvel-cli info PROJECT
  or:  quorvel-cli --help | --version

make builds a 300-DPI print mosaic of the picture MAIN out of the photos in FOLDER and its
subfolders (hidden files and folders are skipped; mosaics exported earlier are left out). The
photos and MAIN are only read. MAIN is read in the photo formats only, like the photos: JPEG,
PNG, HEIC, HEIF, AVIF, WebP, TIFF, GIF, BMP and camera raw; documents and drawings (PDF, SVG and
the like) are not. A photo that is damaged or cut short is left out.

export writes the print image stored in a project document as PNG or PDF; info prints a
project's settings, print size, number of tiles and number of low-resolution tiles.

Outputs (at least one of --png, --pdf and --project; --png and --pdf may be repeated):
  --png OUT            write the print image as a PNG (300 DPI)
  --pdf OUT            write the print image as a one-page PDF sized to the print
  --records OUT.json   write the tile records as JSON: id, source path, source file URL
                       (exact also for names that are not UTF-8), rect (print pixels, origin
                       bottom-left), crop (unit rectangle of the photo, origin top-left) and
                       effective DPI of every tile
  --project OUT.qvrz   save a project document that Quorvel can open
  --speed N            animation speed stored in the project: 1, 2, 5, 10, 30 photos per
                       second or 0 for automatic (default 5)
An OUT of - is standard output, for one of --png, --pdf and --records (a PNG or PDF only
when standard output is not a terminal); a file named - is ./-. export takes it as well.

Settings:
  --columns N          detail: number of tile columns, 30 to 100 (default 60)
  --clarity N          portrait clarity: how strongly tiles are recoloured toward the main
                       image, 0 to 100 percent (default 80)
  --inches N           print size: long edge in inches, 8, 12, 18 or 24 (default 18)
  --max-uses N         most cells one photo may fill: 0 (unlimited), 5, 10, 25, 50 or 100
                       (default 0)
  --repeat-gap N       repeat spacing: cells between two copies of a photo, 0 (none) to 3
                       (default 0)
  --faces              crop tiles around detected faces (default)
  --no-faces           crop every tile around its centre
  --matching standard|fine
                       how photos are matched to cells (default standard); fine compares
                       each cell on a finer grid of MAIN, assigns the photos to all cells at
                       once, never puts a photo beside itself and recolours each tile toward
                       the colours across its cell: closer to MAIN, and it takes longer

Other:
  --no-cache           neither read nor write the cache of faces found in the photos by
                       earlier runs ($XDG_CACHE_HOME/Quorvel, by default ~/.cache/Quorvel);
                       the result is the same, only the face detection runs for every photo
  --quiet              print nothing but errors
  --help               show this text
  --version            show the version and build number

Progress goes to standard error: a bar while it is a terminal, plain lines otherwise.
Every output is checked before the build starts. All are written to temporary files and
renamed into place together once every one is complete, so a failed or interrupted run leaves
every earlier file as it was; standard output is written after them. An output may not be MAIN
or a photo in FOLDER.

Exit status: 0 on success, 1 when the build or writing a file fails (the reason is printed),
2 for usage errors, 130 or 143 when SIGINT or SIGTERM stopped it (no file is written then;
standard output, written last, may end early).
)";
}

namespace {

// Accepts the text only if the number uses up all of it, so "60x" fails because parsing stops
// before the end. from_chars skips no blanks and takes no plus sign, and a number too large for
// int comes back as an error. After a failure value may still have been changed, as "60x" leaves
// 60 in it, so callers must look at the result first.
bool parseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// "a whole number from 30 to 100"
std::string rangeText(const MosaicSettings::Range& range) {
    return "a whole number from " + std::to_string(range.minimum) + " to " +
           std::to_string(range.maximum);
}

// "8, 12, 18 or 24"; `zero` names what 0 means: "0 (unlimited), 5, …".
template <std::size_t N>
std::string listText(const std::array<std::int64_t, N>& values, const char* zero = nullptr) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        // The separator goes in front of each entry but the first. With 8, 12, 18, 24 the entry at
        // i = 3 is the last (3 + 1 == N) and gets " or ", the ones before it a comma.
        if (i) text += i + 1 == N ? " or " : ", ";
        text += std::to_string(values[i]);
        if (values[i] == 0 && zero) text += std::string(" (") + zero + ")";
    }
    return text;
}

template <std::size_t N>
bool listed(const std::array<std::int64_t, N>& values, int value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// True when `path` is an existing photo inside `folder` that a build could read: writing over
// it would destroy one of the user's photos.
bool isPhotoInFolder(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    // A path with no file behind it cannot overwrite a photo, so it passes whatever its extension.
    if (!fs::is_regular_file(path, ec) || !PhotoFormats::isPhoto(path)) return false;
    // Both sides are resolved through symbolic links before they are compared, so an output that
    // reaches the folder by way of a link elsewhere is still recognised as lying inside it.
    const fs::path file = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path relative = file.lexically_relative(root);
    // For the root /a/b, the file /a/b/c/x.jpg gives c/x.jpg and counts as inside, while
    // /a/d/x.jpg gives ../d/x.jpg and does not.
    if (relative.empty() || *relative.begin() == "..") return false;
    // A mosaic exported earlier may be replaced, so the same command can be repeated with its
    // output inside the photo folder.
    return !MosaicEngine::isGeneratedMosaic(path);
}

// Progress on standard error: a redrawn bar on a terminal, plain lines otherwise.
class ProgressDisplay {
  public:
    ProgressDisplay(bool quiet, std::size_t candidates)
        : quiet_(quiet), terminal_(::isatty(STDERR_FILENO) == 1), candidates_(candidates) {}

    void progress(double value) {
        fraction_ = value;
        if (value <= MosaicEngine::analysisShare) {
            photos_ =
                std::size_t(std::lround(value * double(std::max<std::size_t>(candidates_, 1)) /
                                        MosaicEngine::analysisShare));
            photos_ = std::min(photos_, candidates_);
        } else {
            photos_ = candidates_;
            stage_ = "Placing tiles";
        }
        if (terminal_)
            draw(true);
        else
            line();
    }

    // Updates the cell counts and leaves the percentage alone. Without a terminal it prints
    // nothing, since a line for each cell would flood a log; the new counts show up in the next
    // line that progress() prints.
    void placed(std::int64_t number, std::int64_t total) {
        cells_ = number;
        total_ = total;
        photos_ = candidates_;
        stage_ = "Placing tiles";
        if (terminal_) draw(false);
    }

    // Closes the bar first, as the text would otherwise continue on the bar's line.
    void message(const std::string& text) {
        if (quiet_) return;
        endBar();
        std::fprintf(stderr, "%s\n", printable(text).c_str());
    }

    // Moves off the line on which the bar left the cursor. It does nothing when no bar is showing,
    // so it can be called repeatedly, and it has to come before any other text goes to standard
    // error.
    void endBar() {
        if (barShown_) std::fputc('\n', stderr);
        barShown_ = false;
    }

  private:
    std::string details() const {
        std::string text = "photos " + std::to_string(photos_);
        // Totals are left out while they are 0, which means not known: before the first placed()
        // call the text reads like "photos 12/200  cells 0".
        if (candidates_) text += "/" + std::to_string(candidates_);
        text += "  cells " + std::to_string(cells_);
        if (total_) text += "/" + std::to_string(total_);
        return text;
    }

    void draw(bool force) {
        if (quiet_) return;
        const auto now = std::chrono::steady_clock::now();
        // Unforced redraws are held to one per 80 ms, because placed() may be called for thousands
        // of cells. The first bar is drawn at once, since barShown_ is still false.
        if (!force && barShown_ && now - lastDraw_ < std::chrono::milliseconds(80)) return;
        lastDraw_ = now;
        constexpr int width = 30;
        // A fraction of 0.5 gives 15 of the 30 places as '#', and the resize fills the rest with
        // '-'. The clamp keeps a value outside 0 to 1 from producing a negative or overlong bar.
        const int filled = int(std::lround(fraction_ * width));
        std::string bar(std::size_t(std::clamp(filled, 0, width)), '#');
        bar.resize(width, '-');
        // The carriage return writes over the previous bar, and the escape sequence at the end
        // clears to the end of the line, so a shorter text leaves no remains. Padding the stage
        // name to 17 characters keeps the bar in the same column when the stage changes.
        std::fprintf(stderr, "\r%-17s [%s] %3d%%  %s\x1b[K", stage_.c_str(), bar.c_str(),
                     int(std::lround(fraction_ * 100)), details().c_str());
        std::fflush(stderr);
        barShown_ = true;
    }

    void line() {
        if (quiet_) return;
        std::fprintf(stderr, "%s: %d%% (%s)\n", stage_.c_str(), int(std::lround(fraction_ * 100)),
                     details().c_str());
    }

    bool quiet_;
    bool terminal_;
    std::size_t candidates_;
    std::string stage_ = "Analysing photos";
    // Overall progress from 0 to 1, set by progress() only.
    double fraction_ = 0;
    std::size_t photos_ = 0;
    std::int64_t cells_ = 0;
    std::int64_t total_ = 0;
    // True while the cursor stands at the end of a drawn bar. It stays false without a terminal
    // and in quiet mode, which is why endBar() prints nothing there.
    bool barShown_ = false;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace

std::optional<MakeOptions> parseMakeOptions(const std::vector<std::string>& args,
                                            std::string& error) {
    enum Option {
        png,
        pdf,
        records,
        project,
        columns,
        clarity,
        inches,
        maxUses,
        repeatGap,
        speed,
        faces,
        noFaces,
        matching,
        noCache,
        quiet
    };
    static const std::vector<OptionSpec> table = {
        {"png", true},        {"pdf", true},       {"records", true}, {"project", true},
        {"columns", true},    {"clarity", true},   {"inches", true},  {"max-uses", true},
        {"repeat-gap", true}, {"speed", true},     {"faces", false},  {"no-faces", false},
        {"matching", true},   {"no-cache", false}, {"quiet", false}};

    MakeOptions options;
    bool speedGiven = false;
    int standardOutputs = 0;
    const auto found = [&](std::size_t option, const std::string& text) {
        const std::string word = std::string("--") + table[option].name;
        const auto number = [&](int& out, const auto& accepted, const std::string& allowedText) {
            int n = 0;
            if (!parseInt(text, n) || !accepted(n)) {
                error = word + " must be " + allowedText + " (got '" + text + "')";
                return false;
            }
            out = n;
            return true;
        };
        // A number within `range`, or one of `values` (`zero` names what 0 means).
        const auto ranged = [&](int& out, const MosaicSettings::Range& range) {
            return number(
                out, [&](int v) { return range.contains(v); }, rangeText(range));
        };
        const auto oneOf = [&](int& out, const auto& values, const char* zero = nullptr) {
            return number(
                out, [&](int v) { return listed(values, v); }, listText(values, zero));
        };
        // A file to write; "-" is standard output, which only one output can have.
        const auto file = [&](bool standardOutputAllowed) {
            if (text.empty()) {
                error = word + " needs a file name";
                return false;
            }
            if (text == standardOutput && !standardOutputAllowed) {
                error = word + " needs a file name: a project cannot go to standard output";
                return false;
            }
            if (text == standardOutput && ++standardOutputs > 1) {
                error = "only one output can go to standard output ('-')";
                return false;
            }
            return true;
        };

        int n = 0;
        switch (Option(option)) {
            case png:
            case pdf:
                if (!file(true)) return false;
                options.outputs.push_back(
                    {option == png ? Output::Kind::png : Output::Kind::pdf, text});
                return true;
            case records:
                if (!file(true)) return false;
                options.records = fs::path(text);
                return true;
            case project:
                if (!file(false)) return false;
                options.project = fs::path(text);
                return true;
            case columns:
                if (!ranged(n, MosaicSettings::columnsRange)) return false;
                options.settings.columns = n;
                return true;
            case clarity:
                if (!ranged(n, MosaicSettings::clarityRange)) return false;
                options.settings.clarity = n;
                return true;
            case inches:
                if (!oneOf(n, MosaicSettings::inchesValues)) return false;
                options.settings.inches = n;
                return true;
            case maxUses:
                if (!oneOf(n, MosaicSettings::maxUsesValues, "unlimited")) return false;
                options.settings.maxUses = n;
                return true;
            case repeatGap:
                if (!ranged(n, MosaicSettings::repeatGapRange)) return false;
                options.settings.repeatGap = n;
                return true;
            case speed: {
                const char* speeds = "1, 2, 5, 10, 30 or 0 (automatic)";
                if (!number(
                        n, [](int) { return true; }, speeds))
                    return false;
                const std::optional<MosaicAnimationSpeed> chosen =
                    MosaicAnimationSpeeds::fromRaw(n);
                if (!chosen) {
                    error = word + " must be " + speeds + " (got '" + std::to_string(n) + "')";
                    return false;
                }
                options.speed = *chosen;
                speedGiven = true;
                return true;
            }
            case faces:
            case noFaces:
                options.settings.faceCropping = option == faces;
                return true;
            case matching: {
                const std::optional<MosaicSettings::Matching> named =
                    MosaicSettings::matchingNamed(text);
                if (!named) {
                    error = word + " must be standard or fine (got '" + text + "')";
                    return false;
                }
                options.settings.matching = *named;
                return true;
            }
            case noCache:
                options.cache = false;
                return true;
            case quiet:
                options.quiet = true;
                return true;
        }
        return true;
    };

    std::optional<OptionError> wrong;
    const std::optional<std::vector<std::string>> positional =
        readOptions(args, table, found, wrong);
    if (!positional) {
        if (wrong) {
            switch (wrong->kind) {
                case OptionError::Kind::unknown:
                    error = "unknown option " + wrong->word;
                    break;
                case OptionError::Kind::missingValue:
                    error = wrong->word + " needs a value";
                    break;
                case OptionError::Kind::unexpectedValue:
                    error = wrong->word + " takes no value";
                    break;
            }
        }
        return std::nullopt;
    }
    if (positional->size() != 2) {
        error = positional->size() < 2
                    ? "make needs MAIN and FOLDER"
                    : "make takes only MAIN and FOLDER (unexpected '" + (*positional)[2] + "')";
        return std::nullopt;
    }
    options.mainImage = (*positional)[0];
    options.folder = (*positional)[1];
    if (options.outputs.empty() && !options.project) {
        error = "make needs at least one output: --png OUT, --pdf OUT or --project OUT.qvrz";
        return std::nullopt;
    }
    if (speedGiven && !options.project) {
        error = "--speed only applies with --project";
        return std::nullopt;
    }
    return options;
}

int makeCommand(const std::vector<std::string>& args, const StopSignals& signals) {
    std::string error;
    const std::optional<MakeOptions> parsed = parseMakeOptions(args, error);
    if (!parsed) return usageError(error);
    const MakeOptions& options = *parsed;

    std::vector<fs::path> written;
    for (const Output& out : options.outputs) written.push_back(out.path);
    if (options.records) written.push_back(*options.records);
    if (options.project) written.push_back(*options.project);
    if (const std::string twice = repeatedDestination(written); !twice.empty())
        return usageError(twice);
    for (const fs::path& path : written) {
        if (isStandardOutput(path)) continue;
        if (samePath(path, options.mainImage)) {
            return usageError("the output " + path.string() +
                              " is the main image; choose another file");
        }
        if (isPhotoInFolder(path, options.folder)) {
            return usageError("the output " + path.string() +
                              " is a photo in the tile folder; choose another file");
        }
    }
    // A print on a terminal would only garble it.
    for (const Output& out : options.outputs) {
        if (isStandardOutput(out.path) && ::isatty(STDOUT_FILENO) == 1) {
            return usageError(std::string(out.kind == Output::Kind::png ? "--png" : "--pdf") +
                              " -: standard output is a terminal; redirect it to a file or a "
                              "program");
        }
    }
    // Every output is checked before the build, so that none fails only after it.
    Outputs outputs(signals);
    std::vector<std::size_t> prints;
    for (const Output& out : options.outputs)
        prints.push_back(outputs.add(out.path, description(MosaicExport::ExportError::cannotSave)));
    const std::size_t recordsOutput =
        options.records ? outputs.add(*options.records, "The records could not be saved.") : 0;
    const std::size_t projectOutput =
        options.project ? outputs.add(*options.project, "The project could not be saved.") : 0;
    if (const int code = outputs.check()) return code;

    const auto started = std::chrono::steady_clock::now();
    const std::optional<std::vector<fs::path>> candidates =
        MosaicEngine::candidatePhotos(options.folder, options.mainImage);
    ProgressDisplay display(options.quiet, candidates ? candidates->size() : 0);

    std::vector<MosaicTileRecord> records;
    Image print;
    try {
        print = MosaicEngine::make(
            MosaicEngine::Request::from(options.mainImage, options.folder, options.settings),
            [&](const Placement& event) {
                if (event.record) records.push_back(*event.record);
                display.placed(event.number, event.total);
            },
            [&](double value) { display.progress(value); }, 0, signals.token(),
            options.cache ? &MosaicAnalysisCache::shared() : nullptr);
    } catch (...) {
        display.endBar();
        return reportFailure(std::current_exception(), Step::building(), &signals);
    }
    display.endBar();

    // All outputs are written to pending files first and renamed into place together; the one
    // on standard output follows once they are.
    for (std::size_t i = 0; i < options.outputs.size(); ++i) {
        const Output& out = options.outputs[i];
        if (isStandardOutput(out.path)) continue;
        display.message("Writing " + out.path.string());
        try {
            if (out.kind == Output::Kind::png)
                MosaicExport::savePNG(print, outputs.file(prints[i]), MosaicSettings::printDPI);
            else
                MosaicExport::savePDF(print, outputs.file(prints[i]), MosaicSettings::printDPI);
        } catch (...) {
            return outputs.failed(prints[i], std::current_exception());
        }
    }
    const std::string json = options.records ? recordsJson(records, print.width(), print.height(),
                                                           options.settings.matching)
                                             : std::string();
    if (options.records && !isStandardOutput(*options.records)) {
        display.message("Writing " + options.records->string());
        if (!outputs.file(recordsOutput).write(json.data(), json.size()))
            return outputs.failed(recordsOutput);
    }
    if (options.project) {
        display.message("Writing " + options.project->string());
        try {
            projectOf(options.settings, options.speed, options.mainImage, options.folder, print,
                      records)
                .save(outputs.file(projectOutput));
        } catch (...) {
            return outputs.failed(projectOutput, std::current_exception());
        }
    }
    if (const int code = outputs.commit()) return code;
    for (std::size_t i = 0; i < options.outputs.size(); ++i) {
        const Output& out = options.outputs[i];
        if (!isStandardOutput(out.path)) continue;
        display.message("Writing to standard output");
        const int code = outputs.writeStandardOutput(prints[i], [&](const Outputs::Sink& sink) {
            if (out.kind == Output::Kind::png)
                MosaicExport::writePNG(print, sink, MosaicSettings::printDPI);
            else
                MosaicExport::writePDF(print, sink, MosaicSettings::printDPI);
            return true;
        });
        if (code) return code;
    }
    if (options.records && isStandardOutput(*options.records)) {
        display.message("Writing the records to standard output");
        const int code = outputs.writeStandardOutput(recordsOutput, [&](const Outputs::Sink& sink) {
            return sink(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
        });
        if (code) return code;
    }

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  "Done: %d x %d pixels (%.4g x %.4g in at %d DPI), %zu tiles, %.1f s",
                  print.width(), print.height(), print.width() / double(MosaicSettings::printDPI),
                  print.height() / double(MosaicSettings::printDPI), MosaicSettings::printDPI,
                  records.size(), seconds);
    display.message(summary);
    return 0;
}

}  // namespace quorvel::cli
