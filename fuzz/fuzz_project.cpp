// Feeds arbitrary bytes to the project reader (written to a temporary file, since the reader
// starts from a location) and to the image decoder of the format. A project that opens must
// satisfy the format's limits, and must open again, unchanged, after it is saved.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "engine/AtomicFile.h"
#include "project/MosaicProject.h"

namespace {

using quorvel::Image;
using quorvel::MosaicProject;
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
    return !image.isNull() && image.width() <= 40000 && image.height() <= 40000 &&
           double(image.width()) * image.height() <= 1e8;
}

void checkProject(const std::string& path) {
    // What opens can be inspected too, with the sizes of its decoded pictures.
    std::optional<MosaicProject::Summary> summary;
    try {
        summary = MosaicProject::inspect(path);
    } catch (MosaicProject::ProjectError) {
    } catch (const quorvel::ProjectIOError&) {
    }
    MosaicProject::Loaded loaded;
    try {
        loaded = MosaicProject::load(path);
    } catch (MosaicProject::ProjectError) {
        return;
    } catch (const quorvel::ProjectIOError&) {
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
    const Image image = MosaicProject::image(std::span<const std::uint8_t>(data, size));
    if (!image.isNull() && !withinLimits(image)) std::abort();

    const std::string path = temporaryFile(data, size);
    if (path.empty()) return 0;
    checkProject(path);
    std::remove(path.c_str());
    return 0;
}
