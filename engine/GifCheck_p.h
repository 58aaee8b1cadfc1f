#pragma once

// Private: whether a GIF's first picture is all there, judged from its compressed data. The GIF
// decoder draws what data it finds and leaves the rest of the frame blank, so a file cut short
// decodes without an error.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/ByteReader_p.h"

namespace quorvel::detail {

class InputFile;

/// True when the data is a GIF whose first frame is complete: its LZW codes, read from the
/// frame's data blocks up to the end-of-information code or the end of its blocks, make at
/// least as many pixels as the frame has. False for a frame that ends early (the file cut short,
/// an early end code), a code that is not in the table, broken blocks, a GIF without a frame
/// and data that is no GIF. Decodes no pixels: it counts them from the codes' string lengths.
/// Any thread; throws std::bad_alloc when its read buffer cannot be had.
bool gifFrameComplete(const ReadAt& read);
bool gifFrameComplete(std::span<const std::uint8_t> bytes);
bool gifFrameComplete(const InputFile& file);

}  // namespace quorvel::detail
