// Feeds arbitrary bytes to the photo decoders: the input is written to a temporary file whose
// extension is picked from the input's length (so that the raw, TIFF and plain paths are all
// reached), then decoded as a thumbnail and read for its metadata size. The file is removed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/AtomicFile.h"
#include "engine/MosaicCrop.h"
#include "engine/MosaicEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const extensions[] = {".jpg", ".png", ".dng", ".tif", ".cr3", ".heic"};
    const char* ext = extensions[size % (sizeof extensions / sizeof *extensions)];
    std::string path =
        (std::filesystem::temp_directory_path() / ("quorvel-fuzz-XXXXXX" + std::string(ext)))
            .string();
    const int fd = mkstemps(path.data(), static_cast<int>(std::string(ext).size()));
    if (fd < 0) return 0;
    const bool written = quorvel::AtomicFile::writeAll(fd, data, size);
    close(fd);
    if (written) {
        const quorvel::Image image = quorvel::MosaicEngine::thumbnail(path, 256);
        if (!image.isNull() && (image.width() > 256 || image.height() > 256)) std::abort();
        (void)quorvel::MosaicCrop::sourcePixels(path);
    }
    std::remove(path.c_str());
    return 0;
}
