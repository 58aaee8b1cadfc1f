#include "cli/RecordsJson.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "cli/Text_p.h"
#include "engine/MosaicSettings.h"
#include "project/FileURL.h"

namespace quorvel::cli {

namespace {

void appendNumber(std::string& out, double value) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    // Gives the shortest digits that read back as the same double, with a point in every locale:
    // 0.1 stays "0.1". Such text is far shorter than the buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendString(std::string& out, const std::string& s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
            ++i;
        } else if (const std::size_t n = utf8Length(s, i)) {
            out.append(s, i, n);
            i += n;
        } else {
            // U+FFFD in UTF-8. Only one byte is skipped, so a valid character right after a bad
            // byte is kept.
            out += "\xef\xbf\xbd";
            ++i;
        }
    }
    out += '"';
}

void appendRect(std::string& out, const Rect& r) {
    out += "{\"x\": ";
    appendNumber(out, r.x);
    out += ", \"y\": ";
    appendNumber(out, r.y);
    out += ", \"width\": ";
    appendNumber(out, r.width);
    out += ", \"height\": ";
    appendNumber(out, r.height);
    out += '}';
}

}  // namespace

std::string recordsJson(const std::vector<MosaicTileRecord>& records, int width, int height,
                        MosaicSettings::Matching matching) {
    std::string out = "{\n  \"width\": " + std::to_string(width) +
                      ",\n  \"height\": " + std::to_string(height) +
                      ",\n  \"dpi\": " + std::to_string(MosaicSettings::printDPI) + ",\n";
    // A standard build's records are the document they were before matching could be chosen.
    if (matching != MosaicSettings::Matching::standard) {
        out += "  \"matching\": \"" + std::string(MosaicSettings::matchingName(matching)) + "\",\n";
    }
    out += "  \"records\": [";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const MosaicTileRecord& r = records[i];
        out += i ? ",\n    {" : "\n    {";
        out += "\"id\": " + std::to_string(r.id) + ", \"source\": ";
        appendString(out, r.sourceURL.string());
        // The file URL names the photo exactly, also when its name is not valid UTF-8.
        out += ", \"sourceURL\": ";
        appendString(out, FileURL::fromPath(r.sourceURL, false));
        out += ", \"rect\": ";
        appendRect(out, r.rect);
        out += ", \"crop\": ";
        appendRect(out, r.crop);
        out += ", \"effectiveDPI\": ";
        appendNumber(out, r.effectiveDPI);
        out += '}';
    }
    out += records.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace quorvel::cli
