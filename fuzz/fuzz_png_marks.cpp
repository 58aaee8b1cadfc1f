// Fuzzes the reading of a PNG's Software entry and pixel density, from memory and from a file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ScratchFolder.h"
#include "engine/MosaicEngine.h"
#include "engine/TileLibrary_p.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quorvel::detail::PngMarks marks = quorvel::detail::readPngMarks(data, size);
    if (marks.dpi && !(*marks.dpi >= 0)) std::abort();

    static const std::filesystem::path path = quorvel::fuzz::scratchFolder() / "Quorvel.png";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        (void)quorvel::MosaicEngine::isGeneratedMosaic(path);
        std::remove(path.c_str());
    }
    return 0;
}
