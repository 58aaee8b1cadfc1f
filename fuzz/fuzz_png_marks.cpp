// Fuzzes the reading of a PNG's Software entry and pixel density, from memory and from a file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/MosaicEngine.h"
#include "engine/TileLibrary_p.h"

namespace {

const std::filesystem::path& scratchFile() {
    static const std::filesystem::path path = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / "quorvel-fuzz-XXXXXX").string();
        if (!::mkdtemp(folder.data())) std::abort();
        static std::string made = folder;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return std::filesystem::path(folder) / "Quorvel.png";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quorvel::detail::PngMarks marks = quorvel::detail::readPngMarks(data, size);
    if (marks.dpi && !(*marks.dpi >= 0)) std::abort();

    const std::filesystem::path& path = scratchFile();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        (void)quorvel::MosaicEngine::isGeneratedMosaic(path);
        std::remove(path.c_str());
    }
    return 0;
}
