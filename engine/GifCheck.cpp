#include "engine/GifCheck_p.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/InputFile_p.h"

namespace quorvel::detail {

namespace {

// Skips a run of data sub-blocks up to its terminator.
bool skipBlocks(ByteReader& in) {
    for (;;) {
        const int n = in.next();
        if (n < 0) return false;
        if (n == 0) return true;
        if (!in.skip(std::size_t(n))) return false;
    }
}

// Counts the pixels the LZW codes of one frame make, stopping once `needed` are reached.
bool enoughPixels(ByteReader& in, int minimumCodeSize, std::uint64_t needed) {
    if (needed == 0) return true;
    if (minimumCodeSize < 1 || minimumCodeSize > 11) return false;
    constexpr int maxCodes = 4096;
    std::array<std::uint32_t, maxCodes> length{};
    const int clear = 1 << minimumCodeSize, end = clear + 1;
    for (int c = 0; c < clear; ++c) length[std::size_t(c)] = 1;
    int next = clear + 2, width = minimumCodeSize + 1, previous = -1;
    std::uint64_t pixels = 0;
    std::uint32_t bits = 0;
    int held = 0;   // bits in `bits`
    int block = 0;  // bytes left in the current sub-block
    for (;;) {
        while (held < width) {
            if (block == 0) {
                block = in.next();
                if (block <= 0) return false;  // the frame's data ended before its pixels
            }
            const int byte = in.next();
            if (byte < 0) return false;
            --block;
            bits |= std::uint32_t(byte) << held;
            held += 8;
        }
        const int code = int(bits & ((1u << width) - 1));
        bits >>= width;
        held -= width;
        if (code == clear) {
            next = clear + 2;
            width = minimumCodeSize + 1;
            previous = -1;
            continue;
        }
        if (code == end) return false;  // the end code before the frame is complete
        std::uint32_t made;
        if (previous < 0) {
            if (code >= clear) return false;
            made = 1;
        } else {
            if (code > next || (code == next && next >= maxCodes)) return false;
            made = code < next ? length[std::size_t(code)] : length[std::size_t(previous)] + 1;
            if (next < maxCodes) {
                length[std::size_t(next)] = length[std::size_t(previous)] + 1;
                ++next;
                if (next == (1 << width) && width < 12) ++width;
            }
        }
        pixels += made;
        if (pixels >= needed) return true;
        previous = code;
    }
}

}  // namespace

bool gifFrameComplete(const ReadAt& read) {
    ByteReader in(read);
    std::uint8_t header[13];
    if (!in.take(header, sizeof header)) return false;
    if (std::memcmp(header, "GIF87a", 6) != 0 && std::memcmp(header, "GIF89a", 6) != 0) {
        return false;
    }
    if ((header[10] & 0x80) && !in.skip(std::size_t(3) << ((header[10] & 7) + 1))) {
        return false;
    }
    for (;;) {
        const int introducer = in.next();
        if (introducer == 0x21) {  // an extension: its label, then data blocks
            if (in.next() < 0 || !skipBlocks(in)) return false;
            continue;
        }
        if (introducer != 0x2c) return false;  // the trailer, the end or garbage: no frame
        std::uint8_t descriptor[9];
        if (!in.take(descriptor, sizeof descriptor)) return false;
        const std::uint64_t width = descriptor[4] | descriptor[5] << 8;
        const std::uint64_t height = descriptor[6] | descriptor[7] << 8;
        if ((descriptor[8] & 0x80) && !in.skip(std::size_t(3) << ((descriptor[8] & 7) + 1))) {
            return false;
        }
        const int minimumCodeSize = in.next();
        return minimumCodeSize >= 0 && enoughPixels(in, minimumCodeSize, width * height);
    }
}

bool gifFrameComplete(std::span<const std::uint8_t> bytes) {
    return gifFrameComplete([bytes](std::uint64_t offset, std::uint8_t* to, std::size_t n) {
        if (offset >= bytes.size()) return std::size_t(0);
        const std::size_t count = std::min<std::uint64_t>(n, bytes.size() - offset);
        std::memcpy(to, bytes.data() + offset, count);
        return count;
    });
}

bool gifFrameComplete(const InputFile& file) {
    return gifFrameComplete([&file](std::uint64_t offset, std::uint8_t* to, std::size_t n) {
        return file.read(offset, to, n);
    });
}

}  // namespace quorvel::detail
