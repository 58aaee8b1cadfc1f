#pragma once

// Helpers of the project tests: small projects, and property lists that the project writer
// itself would never produce.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "engine/Image.h"
#include "project/MosaicProject.h"
#include "project/ProjectPlist_p.h"
#include "support/Pictures.h"
#include "support/TempFolder.h"

namespace quorvel::test {

namespace fs = std::filesystem;
using quorvel::testing::patternImage;
using quorvel::testing::readBytes;
using quorvel::testing::TempFolder;
using quorvel::testing::writeBytes;

/// The kind of ProjectError that `run` ends with; none when it throws no ProjectError.
template <class Run>
std::optional<MosaicProject::ProjectError::Kind> failureOf(Run&& run) {
    try {
        run();
    } catch (const MosaicProject::ProjectError& e) {
        return e.kind();
    }
    return std::nullopt;
}

/// A valid project over a 300 × 200 mosaic with six 100 × 100 cells, ids 1 to 6 row-major from
/// the top-left (origin of the rectangles at the bottom-left).
inline MosaicProject sampleProject() {
    MosaicProject p;
    p.version = 1;
    p.settings = MosaicSettings{42, 65, 12, 25, 2, false};
    p.speed = 10;
    p.mainURL = "/home/someone/Pictures/main image é.jpg";
    p.folderURL = "/home/someone/Pictures/Tile folder";
    p.mainPNG = MosaicProject::png(patternImage(120, 80, PixelFormat::RGBA));
    p.mosaicPNG = MosaicProject::png(patternImage(300, 200));
    for (int i = 0; i < 6; ++i) {
        MosaicTileRecord r;
        r.id = i + 1;
        r.sourceURL = "/home/someone/Pictures/Tile folder/photo #" + std::to_string(i) + "%.jpg";
        const int column = i % 3, row = i / 3;
        r.rect = Rect{column * 100.0, 100.0 - row * 100.0, 100, 100};
        r.crop = Rect{0.125, 0.0, 0.75, 1.0};
        r.effectiveDPI = 120.5 + i * 40;
        p.tiles.push_back(r);
    }
    return p;
}

/// The project as the writer encodes it, parsed back and changed by `edit`, as binary (or XML)
/// property-list bytes written by libplist; the writer's own checks are bypassed.
inline std::vector<std::uint8_t> editedPlist(const MosaicProject& project,
                                             const std::function<void(plist_t)>& edit,
                                             bool xml = false) {
    const std::vector<std::uint8_t> encoded = detail::encodeProject(project);
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(encoded.data()),
                      static_cast<uint32_t>(encoded.size()), &root);
    if (!root) throw std::runtime_error("the encoded project does not parse");
    if (edit) edit(root);
    char* bytes = nullptr;
    uint32_t length = 0;
    if (xml) {
        plist_to_xml(root, &bytes, &length);
    } else {
        plist_to_bin(root, &bytes, &length);
    }
    std::vector<std::uint8_t> out(bytes, bytes + length);
    if (xml) {
        plist_to_xml_free(bytes);
    } else {
        plist_to_bin_free(bytes);
    }
    plist_free(root);
    return out;
}

/// A location dictionary holding `url`.
inline plist_t locationNode(const std::string& url) {
    plist_t node = plist_new_dict();
    plist_dict_set_item(node, "relative", plist_new_string(url.c_str()));
    return node;
}

/// The tile dictionary at `index`.
inline plist_t tileNode(plist_t root, unsigned index) {
    return plist_array_get_item(plist_dict_get_item(root, "tiles"), index);
}

}  // namespace quorvel::test
