#pragma once

// Kept to C++17: the file that includes qpdf's headers is compiled as C++17 by clang, whose
// C++20 mode cannot instantiate qpdf's JSON class with libstdc++ 12.

#include <cstddef>
#include <functional>

namespace quorvel::detail {

/// Takes `size` bytes of output; false when they could not be written.
using PdfByteSink = std::function<bool(const unsigned char* data, std::size_t size)>;

/// Writes a one-page PDF through `out`: the page is width × 72 ÷ dpi by height × 72 ÷ dpi points
/// and holds one width × height RGB image, 8 bits a component, drawn over the whole page. The
/// image's stream is what `imageStream` sends to the sink it is given, taken as it stands: zlib
/// data of PNG-filtered rows (FlateDecode with the PNG predictors). `imageStream` returns false
/// when it could not make the data. Throws std::bad_alloc when memory runs out and
/// std::exception on every other failure, a false return of either callback included.
void writeImagePage(int width, int height, int dpi,
                    const std::function<bool(const PdfByteSink& sink)>& imageStream,
                    const PdfByteSink& out);

}  // namespace quorvel::detail
