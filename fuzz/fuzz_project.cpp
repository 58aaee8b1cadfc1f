// Feeds arbitrary bytes to the project reader (written to a temporary file, since the reader
// starts from a location) and to the image decoder of the format. A project that opens must
// satisfy the format's limits, and must open again, unchanged, after it is saved; inspecting a
// project, and checking a picture, refuse exactly what opening and decoding refuse.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "engine/AtomicFile.h"
#include "engine/ImageBytes.h"
#include "engine/MosaicSettings.h"
#include "project/MosaicProject.h"

namespace {

using quorvel::Image;
using quorvel::ImageBytes;
using quorvel::MosaicProject;
using quorvel::MosaicSettings;
using quorvel::Size;

// A temporary file holding `size` bytes of `data`, or an empty string.
std::string temporaryFile(const std::uint8_t* data, std::size_t size) {
    std::string path =
        (std::filesystem::temp_directory_path() / "quorvel-fuzz-project-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) return std::string();
    const bool written = quorvel::AtomicFile::writeAll(fd, data, size);
    close(fd);
    if (!written) {
        std::remove(path.c_str());
        return std::string();
    }
    return path;
}

bool withinLimits(const Image& image) {
    return !image.isNull() && image.width() <= MosaicSettings::maxPrintSide &&
           image.height() <= MosaicSettings::maxPrintSide &&
           double(image.width()) * image.height() <= MosaicSettings::maxPrintPixels;
}

void checkProject(const std::string& path) {
    // inspect and load give one verdict: what opens can be inspected too, with the sizes of its
    // decoded pictures, and what is refused is refused by both.
    std::optional<MosaicProject::Summary> summary;
    try {
        summary = MosaicProject::inspect(path);
    } catch (const MosaicProject::ProjectError&) {
    }
    MosaicProject::Loaded loaded;
    try {
        loaded = MosaicProject::load(path);
    } catch (const MosaicProject::ProjectError&) {
        if (summary) std::abort();
        return;
    }
    if (!summary || !(summary->project == loaded.project) ||
        summary->mosaicSize !=
            Size{double(loaded.mosaic.width()), double(loaded.mosaic.height())} ||
        summary->mainSize != Size{double(loaded.main.width()), double(loaded.main.height())}) {
        std::abort();
    }
    if (!withinLimits(loaded.mosaic) || !withinLimits(loaded.main)) std::abort();
    if (loaded.project.tiles.empty() || loaded.project.tiles.size() > 20000) std::abort();

    // What opened must save and open again.
    const std::string again = path + ".again";
    try {
        loaded.project.save(again);
        const MosaicProject::Loaded reopened = MosaicProject::load(again);
        if (!(reopened.project == loaded.project)) std::abort();
        if (!reopened.mosaic.samePixels(loaded.mosaic)) std::abort();
    } catch (...) {
        std::abort();
    }
    std::remove(again.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const Image image = MosaicProject::image(bytes);
    if (!image.isNull() && !withinLimits(image)) std::abort();
    // Checking a picture without keeping it refuses exactly what decoding it refuses.
    const ImageBytes::Check check =
        ImageBytes::check(bytes, {MosaicSettings::maxPrintSide, MosaicSettings::maxPrintPixels});
    if (check != ImageBytes::Check::outOfMemory &&
        image.isNull() != (check != ImageBytes::Check::sound)) {
        std::abort();
    }

    const std::string path = temporaryFile(data, size);
    if (path.empty()) return 0;
    checkProject(path);
    std::remove(path.c_str());
    return 0;
}
