#include "project/ProjectPlist_p.h"

#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "project/FileURL.h"

namespace quorvel::detail {

namespace {

// A flat list of property-list objects; containers refer to others by index.
class BinaryWriter {
  public:
    std::size_t integer(std::int64_t value) {
        Object o;
        o.kind = Kind::integer;
        o.integer = value;
        return add(std::move(o));
    }
    std::size_t real(double value) {
        Object o;
        o.kind = Kind::real;
        o.real = value;
        return add(std::move(o));
    }
    /// A setting's value: integers and flags.
    std::size_t value(std::int64_t v) { return integer(v); }
    std::size_t value(bool v) { return boolean(v); }

    std::size_t boolean(bool value) {
        Object o;
        o.kind = Kind::boolean;
        o.integer = value ? 1 : 0;
        return add(std::move(o));
    }
    // The bytes are referenced, not copied: they must outlive bytes().
    std::size_t data(const std::vector<std::uint8_t>& bytes) {
        Object o;
        o.kind = Kind::data;
        o.bytes = &bytes;
        return add(std::move(o));
    }
    // ASCII text (keys and percent-encoded URLs); equal strings share one object.
    std::size_t string(const std::string& text) {
        if (auto it = strings_.find(text); it != strings_.end()) return it->second;
        Object o;
        o.kind = Kind::string;
        o.text = text;
        const std::size_t index = add(std::move(o));
        strings_.emplace(text, index);
        return index;
    }
    std::size_t array(std::vector<std::size_t> items) {
        Object o;
        o.kind = Kind::array;
        o.refs = std::move(items);
        return add(std::move(o));
    }
    // `pairs` are (key, value) indices.
    std::size_t dict(const std::vector<std::pair<const char*, std::size_t>>& pairs) {
        Object o;
        o.kind = Kind::dict;
        for (const auto& [key, value] : pairs) o.refs.push_back(string(key));
        for (const auto& [key, value] : pairs) o.refs.push_back(value);
        return add(std::move(o));
    }

    std::vector<std::uint8_t> bytes(std::size_t top) const {
        const std::size_t count = objects_.size();
        const unsigned refSize = count <= 0xFF ? 1 : count <= 0xFFFF ? 2 : 4;
        std::size_t total = 8 + 32;
        for (const Object& o : objects_) total += 9 + 9 + payloadSize(o) + o.refs.size() * refSize;
        std::vector<std::uint8_t> out;
        out.reserve(total + count * 8);
        for (const char c : {'b', 'p', 'l', 'i', 's', 't', '0', '0'})
            out.push_back(std::uint8_t(c));

        std::vector<std::uint64_t> offsets;
        offsets.reserve(count);
        for (const Object& o : objects_) {
            offsets.push_back(out.size());
            write(out, o, refSize);
        }
        const std::uint64_t table = out.size();
        const unsigned offsetSize = table <= 0xFF          ? 1
                                    : table <= 0xFFFF      ? 2
                                    : table <= 0xFFFFFFFFu ? 4
                                                           : 8;
        for (const std::uint64_t offset : offsets) putBigEndian(out, offset, offsetSize);
        out.insert(out.end(), 6, 0);  // unused, sort version
        out.push_back(static_cast<std::uint8_t>(offsetSize));
        out.push_back(static_cast<std::uint8_t>(refSize));
        putBigEndian(out, count, 8);
        putBigEndian(out, top, 8);
        putBigEndian(out, table, 8);
        return out;
    }

  private:
    enum class Kind { integer, real, boolean, data, string, array, dict };
    // One record for all kinds, of which `kind` tells the fields in use. A boolean lives in
    // `integer` as 0 or 1, `bytes` is borrowed from the caller, and `refs` holds array items or a
    // dictionary's keys followed by its values.
    struct Object {
        Kind kind = Kind::integer;
        std::int64_t integer = 0;
        double real = 0;
        const std::vector<std::uint8_t>* bytes = nullptr;
        std::string text;
        std::vector<std::size_t> refs;
    };

    // The returned index is the object's number in the file. Objects are appended and not removed
    // or reordered, so indices already handed out stay valid.
    std::size_t add(Object o) {
        objects_.push_back(std::move(o));
        return objects_.size() - 1;
    }

    static std::size_t payloadSize(const Object& o) {
        return o.kind == Kind::data ? o.bytes->size() : o.text.size();
    }

    static void putBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned size) {
        // The condition tests i before lowering it, so the unsigned counter still reaches 0 in the
        // body and the loop then ends. The value 0x012C in 2 bytes comes out as 01 2C.
        for (unsigned i = size; i-- > 0;)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    // An integer object of the smallest size; negative values take 8 bytes (two's complement).
    static void putInteger(std::vector<std::uint8_t>& out, std::int64_t value) {
        // The marker's low nibble is the exponent of the byte count, 0x13 meaning 2^3 = 8 bytes.
        // So 200 becomes 10 C8 and 300 becomes 11 01 2C. The shorter forms are read as unsigned,
        // which is why -1 needs the 8-byte form.
        const auto v = static_cast<std::uint64_t>(value);
        if (value >= 0 && v <= 0xFF) {
            out.push_back(0x10);
            putBigEndian(out, v, 1);
        } else if (value >= 0 && v <= 0xFFFF) {
            out.push_back(0x11);
            putBigEndian(out, v, 2);
        } else if (value >= 0 && v <= 0xFFFFFFFFu) {
            out.push_back(0x12);
            putBigEndian(out, v, 4);
        } else {
            out.push_back(0x13);
            putBigEndian(out, v, 8);
        }
    }

    // A marker with a count in its low nibble, or 0xF followed by an integer object.
    static void putMarker(std::vector<std::uint8_t>& out, std::uint8_t type, std::size_t count) {
        // The nibble value 15 is reserved as the sign that a separate count follows, so 14 is the
        // largest inline count. Data of 14 bytes starts with 4E, data of 15 bytes with 4F 10 0F.
        if (count < 15) {
            out.push_back(static_cast<std::uint8_t>(type << 4 | count));
        } else {
            out.push_back(static_cast<std::uint8_t>(type << 4 | 0xF));
            putInteger(out, static_cast<std::int64_t>(count));
        }
    }

    static void write(std::vector<std::uint8_t>& out, const Object& o, unsigned refSize) {
        switch (o.kind) {
            case Kind::integer:
                putInteger(out, o.integer);
                break;
            case Kind::real: {
                // Copies the bit pattern of the double, so the value survives a round trip
                // exactly, with no rounding through text.
                std::uint64_t bits = 0;
                static_assert(sizeof bits == sizeof o.real);
                std::memcpy(&bits, &o.real, sizeof bits);
                out.push_back(0x23);
                putBigEndian(out, bits, 8);
                break;
            }
            case Kind::boolean:
                out.push_back(o.integer ? 0x09 : 0x08);
                break;
            case Kind::data:
                putMarker(out, 0x4, o.bytes->size());
                out.insert(out.end(), o.bytes->begin(), o.bytes->end());
                break;
            case Kind::string:
                putMarker(out, 0x5, o.text.size());
                out.insert(out.end(), o.text.begin(), o.text.end());
                break;
            case Kind::array:
                putMarker(out, 0xA, o.refs.size());
                for (const std::size_t r : o.refs) putBigEndian(out, r, refSize);
                break;
            case Kind::dict:
                // The count in the marker is the number of pairs, while refs holds two entries for
                // each pair.
                putMarker(out, 0xD, o.refs.size() / 2);
                for (const std::size_t r : o.refs) putBigEndian(out, r, refSize);
                break;
        }
    }

    // Position in this vector is the index used by references and by the offset table.
    std::vector<Object> objects_;
    std::unordered_map<std::string, std::size_t> strings_;
};

// A location is stored as a dictionary with the single key "relative", not as a bare string.
std::size_t location(BinaryWriter& w, const std::string& url) {
    return w.dict({{"relative", w.string(url)}});
}

// Stored as nested arrays, [[x, y], [width, height]], so a rectangle takes seven objects: four
// reals and three arrays.
std::size_t rectangle(BinaryWriter& w, const Rect& r) {
    const std::size_t origin = w.array({w.real(r.x), w.real(r.y)});
    const std::size_t size = w.array({w.real(r.width), w.real(r.height)});
    return w.array({origin, size});
}

}  // namespace

std::vector<std::uint8_t> encodeProject(const MosaicProject& project) {
    BinaryWriter w;
    std::vector<std::pair<const char*, std::size_t>> entries;
    forEachSettingKey(project.settings, [&](const char* key, const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, MosaicSettings::Matching>) {
            if (value == MosaicSettings::Matching::standard) return;
            entries.emplace_back(key, w.string(std::string(MosaicSettings::matchingName(value))));
        } else {
            entries.emplace_back(key, w.value(value));
        }
    });
    const std::size_t settings = w.dict(entries);
    std::vector<std::size_t> tiles;
    tiles.reserve(project.tiles.size());
    for (const MosaicTileRecord& record : project.tiles) {
        tiles.push_back(w.dict({
            {"id", w.integer(record.id)},
            {"sourceURL", location(w, FileURL::fromPath(record.sourceURL, false))},
            {"rect", rectangle(w, record.rect)},
            {"crop", rectangle(w, record.crop)},
            {"effectiveDPI", w.real(record.effectiveDPI)},
        }));
    }
    const std::size_t root = w.dict({
        {"version", w.integer(project.version)},
        {"settings", settings},
        {"speed", w.integer(project.speed)},
        {"mainURL", location(w, FileURL::fromPath(project.mainURL, false))},
        {"folderURL", location(w, FileURL::fromPath(project.folderURL, true))},
        {"mainPNG", w.data(project.mainPNG)},
        {"mosaicPNG", w.data(project.mosaicPNG)},
        {"tiles", w.array(std::move(tiles))},
    });
    return w.bytes(root);
}

namespace {

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned size) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = (value << 8) | p[i];
    return value;
}

// Clamps at the maximum, because a sum that wrapped round to a small number would slip under the
// limits in walk().
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The binary format: "bplist00", the objects, an offset table and a 32-byte trailer.
class BinaryShape {
  public:
    explicit BinaryShape(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    PlistShape check(PlistSize* tree) {
        const std::size_t size = bytes_.size();
        if (size < 8 + 1 + 1 + 32) return PlistShape::malformed;
        const std::uint8_t* trailer = bytes_.data() + size - 32;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        const std::uint64_t count = readBigEndian(trailer + 8, 8);
        const std::uint64_t top = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
            return PlistShape::malformed;
        }
        if (count == 0 || top >= count || tableOffset_ < 9 || tableOffset_ > size - 32) {
            return PlistShape::malformed;
        }
        if (count > (size - 32 - tableOffset_) / offsetSize_) return PlistShape::malformed;
        // Every object of a tree built from this file yields at least one node.
        if (count > maxPlistNodes) return PlistShape::tooLarge;
        count_ = count;
        payloadLimit_ = size + (64u << 20);
        const PlistShape shape = walk(top, tree);
        return shape == PlistShape::acceptable && nulInText_ ? PlistShape::nulInText : shape;
    }

  private:
    struct Object {
        std::uint64_t payload = 0;   // bytes of data or characters the node holds
        std::uint64_t refs = 0;      // position of the first reference
        std::uint64_t children = 0;  // number of references
    };
    // One container or leaf on the current path. The totals describe its expanded subtree so far
    // and start with the object itself, hence nodes and depth of 1; `next` is the reference to
    // follow.
    struct Frame {
        std::uint64_t index;
        Object object;
        std::uint64_t next = 0;
        std::uint64_t nodes = 1;
        std::uint64_t payload = 0;
        unsigned depth = 1;
    };

    // Reads the count that follows a marker with low nibble 0xF: an integer object.
    bool readCount(std::uint64_t& position, std::uint64_t& count) const {
        // Advances `position` only on success. The bytes 11 01 2C give a count of 300 and move it
        // by 3, to the first byte of the content.
        if (position >= tableOffset_) return false;
        const std::uint8_t marker = bytes_[position];
        if ((marker >> 4) != 0x1 || (marker & 0xF) > 3) return false;
        const unsigned length = 1u << (marker & 0xF);
        if (position + 1 + length > tableOffset_) return false;
        count = readBigEndian(bytes_.data() + position + 1, length);
        position += 1 + length;
        return true;
    }

    // Checks a single object without following its references. `index` must be below count_, which
    // check() ensures for the top object and walk() for each child.
    bool parseObject(std::uint64_t index, Object& object) {
        const std::uint64_t offset =
            readBigEndian(bytes_.data() + tableOffset_ + index * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= tableOffset_) return false;
        const std::uint8_t marker = bytes_[offset];
        const unsigned type = marker >> 4, info = marker & 0xF;
        std::uint64_t position = offset + 1;
        // Contents must end before the offset table, so the room is measured to there and not to
        // the end of the file.
        const std::uint64_t room = tableOffset_ - position;
        switch (type) {
            case 0x0:
                return info == 0x0 || info == 0x8 || info == 0x9 || info == 0xF;
            case 0x1:
                return info <= 4 && (1u << info) <= room;
            case 0x2:
                return info <= 3 && (1u << info) <= room;
            case 0x3:
                return info == 0x3 && 8 <= room;
            case 0x4:
            case 0x5:
            case 0x6:
            case 0x7: {
                std::uint64_t count = info;
                if (info == 0xF && !readCount(position, count)) return false;
                // Type 6 is UTF-16, whose count is in two-byte units; for the other three the
                // count is in bytes.
                const std::uint64_t unit = type == 0x6 ? 2 : 1;
                if (count > (tableOffset_ - position) / unit) return false;
                object.payload = count * unit;
                // libplist ends its strings at the first NUL, so one inside would silently cut
                // the text short (a path, for one).
                if (type != 0x4 && containsNul(position, count, unit)) nulInText_ = true;
                return true;
            }
            case 0x8:
                return info + 1u <= room;
            case 0xA:
            case 0xB:
            case 0xC:
            case 0xD: {
                std::uint64_t count = info;
                if (info == 0xF && !readCount(position, count)) return false;
                const std::uint64_t refs = type == 0xD ? 2 : 1;
                // A dictionary's count is in pairs. With 10 bytes left and 2-byte references, 10 /
                // 2 / 2 allows at most 2 pairs.
                if (count > (tableOffset_ - position) / refSize_ / refs) return false;
                object.refs = position;
                object.children = count * refs;
                return true;
            }
            default:
                return false;
        }
    }

    // True when one of `count` characters of `unit` bytes at `position` is zero.
    bool containsNul(std::uint64_t position, std::uint64_t count, std::uint64_t unit) const {
        // A UTF-16 unit counts as NUL only when both bytes are zero; 00 41 is the letter A and
        // passes.
        for (std::uint64_t i = 0; i < count; ++i) {
            bool zero = true;
            for (std::uint64_t b = 0; b < unit; ++b)
                zero = zero && bytes_[position + i * unit + b] == 0;
            if (zero) return true;
        }
        return false;
    }

    PlistShape walk(std::uint64_t top, PlistSize* tree) {
        // 0 unvisited, 1 on the current path, 2 finished.
        std::vector<std::uint8_t> state(count_, 0);
        std::vector<std::uint32_t> nodes(count_, 0);
        std::vector<std::uint64_t> payload(count_, 0);
        std::vector<std::uint8_t> depth(count_, 0);
        std::vector<Frame> stack;

        auto push = [&](std::uint64_t index) -> PlistShape {
            if (stack.size() >= static_cast<std::size_t>(maxPlistDepth)) {
                return PlistShape::tooLarge;
            }
            Frame frame{index, {}};
            if (!parseObject(index, frame.object)) return PlistShape::malformed;
            frame.payload = frame.object.payload;
            state[index] = 1;
            stack.push_back(frame);
            return PlistShape::acceptable;
        };

        if (PlistShape s = push(top); s != PlistShape::acceptable) return s;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next < frame.object.children) {
                const std::uint64_t child = readBigEndian(
                    bytes_.data() + frame.object.refs + frame.next * refSize_, refSize_);
                if (child >= count_) return PlistShape::malformed;
                if (state[child] == 1) return PlistShape::malformed;  // a reference cycle
                if (state[child] == 0) {
                    if (PlistShape s = push(child); s != PlistShape::acceptable) return s;
                    continue;  // `frame` may have moved; the child is accounted for on return
                }
                frame.nodes = saturatingAdd(frame.nodes, nodes[child]);
                frame.payload = saturatingAdd(frame.payload, payload[child]);
                frame.depth = std::max<unsigned>(frame.depth, depth[child] + 1u);
                if (frame.nodes > maxPlistNodes || frame.payload > payloadLimit_ ||
                    frame.depth > static_cast<unsigned>(maxPlistDepth)) {
                    return PlistShape::tooLarge;
                }
                ++frame.next;
                continue;
            }
            state[frame.index] = 2;
            nodes[frame.index] = static_cast<std::uint32_t>(frame.nodes);
            payload[frame.index] = frame.payload;
            depth[frame.index] = static_cast<std::uint8_t>(frame.depth);
            if (frame.payload > payloadLimit_) return PlistShape::tooLarge;
            stack.pop_back();
        }
        if (tree) *tree = PlistSize{nodes[top], payload[top]};
        return PlistShape::acceptable;
    }

    std::span<const std::uint8_t> bytes_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t payloadLimit_ = 0;
    bool nulInText_ = false;
};

// `at` may equal the size, as it does after a '<' in the last byte; the length test comes first,
// so memcmp reads nothing beyond the span.
bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, const char* text) {
    const std::size_t n = std::strlen(text);
    return at + n <= bytes.size() && std::memcmp(bytes.data() + at, text, n) == 0;
}

// XML has no shared objects, so the tree grows with the text; only the nesting and the number
// of elements need a bound. Counting every tag is an over-estimate, which is safe here.
PlistShape checkXMLShape(std::span<const std::uint8_t> bytes, PlistSize* size) {
    int depth = 0;
    std::uint64_t elements = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '<') continue;
        const std::size_t at = i + 1;
        if (startsWith(bytes, at, "/array") || startsWith(bytes, at, "/dict")) {
            if (depth > 0) --depth;
            continue;
        }
        if (at < bytes.size() && (bytes[at] == '/' || bytes[at] == '!' || bytes[at] == '?')) {
            continue;
        }
        if (++elements > maxPlistNodes) return PlistShape::tooLarge;
        if (startsWith(bytes, at, "array") || startsWith(bytes, at, "dict")) {
            std::size_t end = at;
            while (end < bytes.size() && bytes[end] != '>') ++end;
            const bool selfClosing = end < bytes.size() && end > at && bytes[end - 1] == '/';
            if (!selfClosing && ++depth > maxPlistDepth) return PlistShape::tooLarge;
        }
    }
    if (size) *size = PlistSize{elements, bytes.size()};
    return PlistShape::acceptable;
}

}  // namespace

PlistShape checkPlistShape(std::span<const std::uint8_t> bytes, PlistSize* size) {
    try {
        if (startsWith(bytes, 0, "bplist00")) return BinaryShape(bytes).check(size);
        return checkXMLShape(bytes, size);
    } catch (const std::bad_alloc&) {
        return PlistShape::tooLarge;
    }
}

}  // namespace quorvel::detail
