#pragma once

// Text that quorvel-cli prints or writes: UTF-8 checks and escaping for a terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::cli {

/// Length of the valid UTF-8 sequence that starts at text[i] (shortest form, no surrogates,
/// at most U+10FFFF), or 0 when the bytes there are not valid UTF-8.
std::size_t utf8Length(std::string_view text, std::size_t i);

/// `text` safe to print: control characters (C0, DEL and C1) and bytes that are not valid
/// UTF-8 become "\xNN" escapes, one per byte, so that a file name cannot move the cursor, end
/// a line or start a terminal escape sequence. Everything else stays as it is.
std::string printable(std::string_view text);

}  // namespace quorvel::cli
