#include "cli/RecordsJson.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/AtomicFile.h"

namespace quorvel::cli {

namespace {

void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8Length(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) return 1;
    if ((c & 0xe0) == 0xc0) {
        n = 2;
        cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        n = 3;
        cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        n = 4;
        cp = c & 0x07;
    } else
        return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    static constexpr std::uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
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

std::string recordsJson(const std::vector<MosaicTileRecord>& records, int width, int height) {
    std::string out = "{\n  \"width\": " + std::to_string(width) +
                      ",\n  \"height\": " + std::to_string(height) +
                      ",\n  \"dpi\": 300,\n  \"records\": [";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const MosaicTileRecord& r = records[i];
        out += i ? ",\n    {" : "\n    {";
        out += "\"id\": " + std::to_string(r.id) + ", \"source\": ";
        appendString(out, r.sourceURL.string());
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

bool writeFileAtomically(const std::filesystem::path& path, const std::string& contents) {
    return AtomicFile::write(path, [&](int fd) {
               return AtomicFile::writeAll(fd, contents.data(), contents.size());
           }) == 0;
}

}  // namespace quorvel::cli
