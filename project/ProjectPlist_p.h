#pragma once

// Private property-list side of the project format: the binary writer, and the structural
// limits checked before libplist builds a tree from outside bytes.

#include <cstdint>
#include <span>
#include <vector>

#include "project/MosaicProject.h"

namespace quorvel::detail {

/// Calls `visit(key, field)` for every setting, with its key in the settings dictionary of a
/// project file and a reference to its field of `settings` (const or not), in the order the
/// dictionary is written and read. The writer and the reader both go through it, so each key is
/// spelled here once; a new setting adds one line.
///
/// The matching is stored by its name, and only when it is not the standard one: a project built
/// with the standard matching is the file it was before the setting existed, and a reader that
/// finds no key takes the standard matching.
template <class Settings, class Visit>
void forEachSettingKey(Settings& settings, Visit&& visit) {
    visit("columns", settings.columns);
    visit("clarity", settings.clarity);
    visit("inches", settings.inches);
    visit("maxUses", settings.maxUses);
    visit("repeatGap", settings.repeatGap);
    visit("faceCropping", settings.faceCropping);
    visit("matching", settings.matching);
}

/// The project as a binary property list (Apple's "bplist00" format) with exactly the eight
/// keys of the format, without any check of its contents. Equal strings are stored once.
/// Throws std::bad_alloc when the bytes cannot be held.
std::vector<std::uint8_t> encodeProject(const MosaicProject& project);

/// Outcome of checking outside bytes before they are parsed.
enum class PlistShape {
    acceptable,  ///< within the limits; libplist may parse it
    malformed,   ///< not a property list (broken binary structure, a reference cycle)
    tooLarge,    ///< a property list whose tree would exceed the limits (nesting, node count,
                 ///< bytes of its expanded tree)
    nulInText,   ///< a binary property list with a NUL character inside a string
};

/// The size of the tree a parser builds from a property list that checkPlistShape accepted.
struct PlistSize {
    std::uint64_t nodes = 0;    ///< objects, counted once per reference
    std::uint64_t payload = 0;  ///< bytes of data and text the nodes hold
};

/// Checks the structure of a binary property list (trailer, offset table, every object's
/// extent and references) and the size of the tree that parsing would build: shared objects
/// count once per reference, so a small file cannot describe a huge tree; and that no string
/// holds a NUL character, which the parser would cut the string at. Other bytes are
/// checked for the nesting depth of XML arrays and dictionaries only (their size is bounded by
/// the number of elements and the bytes). `size`, when given, receives the size of the tree of
/// an acceptable list. Never throws.
PlistShape checkPlistShape(std::span<const std::uint8_t> bytes, PlistSize* size = nullptr);

/// Limits of the parsed tree (a valid project with 20,000 records stays far below them).
inline constexpr int maxPlistDepth = 32;
inline constexpr std::uint64_t maxPlistNodes = 2'000'000;

}  // namespace quorvel::detail
