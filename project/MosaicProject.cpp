#include "project/MosaicProject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <plist/plist.h>

#include "engine/AtomicFile.h"
#include "engine/ImageBytes.h"
#include "engine/MosaicAnimationSpeed.h"
#include "engine/MosaicError.h"
#include "engine/ProcessMemory.h"
#include "project/FileURL_p.h"
#include "project/ProjectPlist_p.h"

namespace quorvel {

MosaicProject MosaicProject::assemble(const MosaicSettings& settings, MosaicAnimationSpeed speed,
                                      const std::filesystem::path& mainURL,
                                      const std::filesystem::path& folderURL,
                                      const Image& mainThumbnail, const Image& print,
                                      const std::vector<MosaicTileRecord>& records) {
    MosaicProject project;
    project.version = 1;
    project.settings = settings;
    project.speed = MosaicAnimationSpeeds::rawValue(speed);
    project.mainURL = mainURL;
    project.folderURL = folderURL;
    project.mainPNG = png(mainThumbnail);
    project.mosaicPNG = png(print);
    project.tiles = records;
    return project;
}

std::string description(const MosaicProject::ProjectError& error) {
    using Kind = MosaicProject::ProjectError::Kind;
    switch (error.kind()) {
        case Kind::invalid:
            break;
        case Kind::fileSystem:
            return withSystemReason(error.sentence(), error.systemError());
        case Kind::format:
            return error.sentence();
    }
    return "This project is damaged or uses an unsupported format.";
}

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t maxFileSize = 536'870'912;  // 512 MiB
constexpr std::size_t maxRecords = MosaicSettings::maxTiles;
constexpr int maxBaseNesting = 8;
// The pictures a project may hold: checked on their headers before any pixel is decoded.
constexpr ImageBytes::Limits pictureLimits{MosaicSettings::maxPrintSide,
                                           MosaicSettings::maxPrintPixels};
// What libplist takes for one node of its tree, generously (about 120 bytes measured).
constexpr double bytesPerNode = 192;

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

[[noreturn]] void throwSystem(const std::string& what, int error) {
    throw MosaicProject::ProjectError::fileSystem(what + ".", error);
}

// ---- Checks shared by the reader and the writer ------------------------------------------

// A record the format accepts inside a W × H print image. Ids must rise strictly from 1 on:
// a cell without a record (the engine could not make its tile copy) leaves a gap, which is
// accepted; ids out of order or repeated are not. An effective DPI of exactly 0 is what the
// engine gives for a photo whose pixel size is unknown, so it is accepted too.
bool validRecord(const MosaicTileRecord& record, std::int64_t previousId, double width,
                 double height) {
    if (record.id <= previousId) return false;
    if (record.rect.isEmpty() || !Rect{0, 0, width, height}.contains(record.rect)) return false;
    if (record.crop.isEmpty() || !Rect{0, 0, 1, 1}.contains(record.crop)) return false;
    return std::isfinite(record.effectiveDPI) && record.effectiveDPI >= 0;
}

// Steps after decoding, except the images, which each side obtains its own way.
bool validHead(const MosaicProject& project) {
    return project.version == 1 && project.settings.isValid() &&
           MosaicAnimationSpeeds::fromRaw(project.speed).has_value();
}

bool validRecords(const std::vector<MosaicTileRecord>& tiles, double width, double height) {
    if (tiles.empty() || tiles.size() > maxRecords) return false;
    std::int64_t previous = 0;
    for (const auto& record : tiles) {
        if (!validRecord(record, previous, width, height)) return false;
        previous = record.id;
    }
    return true;
}

// ---- Decoding the property-list tree -------------------------------------------------------

class Decoder {
  public:
    explicit Decoder(const fs::path& url) : url_(url) {}

    [[noreturn]] void fail(const std::string& reason) const {
        throw MosaicProject::ProjectError::format("The project " + quotedName(url_) +
                                                  " could not be read because " + reason + ".");
    }

    plist_t member(plist_t dict, const char* key, plist_type type, const char* typeName) const {
        plist_t node = plist_dict_get_item(dict, key);
        if (!node)
            fail(std::string("the value for the key \xE2\x80\x9C") + key +
                 "\xE2\x80\x9D is missing");
        if (plist_get_node_type(node) != type) {
            fail(std::string("the value for the key \xE2\x80\x9C") + key + "\xE2\x80\x9D is not " +
                 typeName);
        }
        return node;
    }

    std::int64_t integer(plist_t dict, const char* key) const {
        std::uint64_t value = 0;
        plist_get_uint_val(member(dict, key, PLIST_UINT, "an integer"), &value);
        return static_cast<std::int64_t>(value);
    }

    /// A setting's value: integers and flags.
    void read(plist_t dict, const char* key, std::int64_t& value) const {
        value = integer(dict, key);
    }
    void read(plist_t dict, const char* key, bool& value) const { value = boolean(dict, key); }
    /// The matching: absent means the standard one; a name this program does not know makes
    /// the settings invalid, so the file is refused as damaged.
    void read(plist_t dict, const char* key, MosaicSettings::Matching& value) const {
        value = MosaicSettings::Matching::standard;
        if (!plist_dict_get_item(dict, key)) return;
        uint64_t length = 0;
        const char* text =
            plist_get_string_ptr(member(dict, key, PLIST_STRING, "a string"), &length);
        const std::optional<MosaicSettings::Matching> named = MosaicSettings::matchingNamed(
            text ? std::string_view(text, length) : std::string_view());
        if (!named) throw MosaicProject::ProjectError::invalid;
        value = *named;
    }

    bool boolean(plist_t dict, const char* key) const {
        std::uint8_t value = 0;
        plist_get_bool_val(member(dict, key, PLIST_BOOLEAN, "a Boolean"), &value);
        return value != 0;
    }

    // Reals; an integer is read as the same number, as property-list decoders do.
    double real(plist_t node, const char* what) const {
        if (!node) fail(std::string(what) + " is missing");
        if (plist_get_node_type(node) == PLIST_REAL) {
            double value = 0;
            plist_get_real_val(node, &value);
            return value;
        }
        if (plist_get_node_type(node) == PLIST_UINT) {
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return static_cast<double>(static_cast<std::int64_t>(value));
        }
        fail(std::string(what) + " is not a number");
    }

    std::vector<std::uint8_t> data(plist_t dict, const char* key) const {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(member(dict, key, PLIST_DATA, "data"), &length);
        if (!bytes || length == 0) return {};
        return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes),
                                         reinterpret_cast<const std::uint8_t*>(bytes) + length);
    }

    // [[x, y], [width, height]]
    Rect rect(plist_t dict, const char* key) const {
        plist_t node = member(dict, key, PLIST_ARRAY, "a rectangle");
        if (plist_array_get_size(node) != 2) fail("a rectangle does not have two parts");
        double v[4];
        for (unsigned part = 0; part < 2; ++part) {
            plist_t pair = plist_array_get_item(node, part);
            if (plist_get_node_type(pair) != PLIST_ARRAY || plist_array_get_size(pair) != 2) {
                fail("a rectangle part is not a pair of numbers");
            }
            v[part * 2] = real(plist_array_get_item(pair, 0), "a rectangle value");
            v[part * 2 + 1] = real(plist_array_get_item(pair, 1), "a rectangle value");
        }
        return Rect{v[0], v[1], v[2], v[3]};
    }

    // A location dictionary; none when it is valid but no local file location.
    std::optional<fs::path> location(plist_t dict, const char* key) const {
        const std::optional<detail::URLParts> url =
            urlParts(member(dict, key, PLIST_DICT, "a location"), 0);
        return detail::localPath(*url);
    }

  private:
    std::optional<detail::URLParts> urlParts(plist_t node, int nesting) const {
        if (nesting > maxBaseNesting) fail("a location is nested too deeply");
        plist_t relative = member(node, "relative", PLIST_STRING, "a string");
        // By pointer and length: a string may hold NUL bytes, which libplist's copying getter
        // does not allow for, and which no URL contains.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(relative, &length);
        std::optional<detail::URLParts> parts =
            detail::parseURL(text ? std::string_view(text, length) : std::string_view());
        if (!parts) fail("a location is not a valid URL");
        if (plist_t base = plist_dict_get_item(node, "base")) {
            if (plist_get_node_type(base) != PLIST_DICT) fail("a base location is not a location");
            std::optional<detail::URLParts> baseParts = urlParts(base, nesting + 1);
            if (!parts->hasScheme) {
                if (!baseParts->hasScheme) fail("a location is not a valid URL");
                parts = detail::resolveURL(*parts, *baseParts);
            }
        }
        return parts;
    }

    const fs::path& url_;
};

struct DecodedProject {
    MosaicProject project;
    std::optional<fs::path> mainURL;
    std::optional<fs::path> folderURL;
};

DecodedProject decodeTree(plist_t root, const Decoder& d) {
    if (plist_get_node_type(root) != PLIST_DICT) d.fail("it does not hold a dictionary");
    DecodedProject out;
    MosaicProject& p = out.project;
    p.version = d.integer(root, "version");
    plist_t settings = d.member(root, "settings", PLIST_DICT, "a dictionary");
    detail::forEachSettingKey(p.settings,
                              [&](const char* key, auto& value) { d.read(settings, key, value); });
    p.speed = d.integer(root, "speed");
    out.mainURL = d.location(root, "mainURL");
    out.folderURL = d.location(root, "folderURL");
    if (out.mainURL) p.mainURL = *out.mainURL;
    if (out.folderURL) p.folderURL = *out.folderURL;
    p.mainPNG = d.data(root, "mainPNG");
    p.mosaicPNG = d.data(root, "mosaicPNG");

    plist_t tiles = d.member(root, "tiles", PLIST_ARRAY, "an array");
    const std::uint32_t count = plist_array_get_size(tiles);
    p.tiles.reserve(std::min<std::uint32_t>(count, maxRecords + 1));
    // libplist finds an array item by walking the list, so the records are iterated instead.
    plist_array_iter iter = nullptr;
    plist_array_new_iter(tiles, &iter);
    std::unique_ptr<void, decltype(&std::free)> ownedIter(iter, &std::free);
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t tile = nullptr;
        plist_array_next_item(tiles, iter, &tile);
        if (plist_get_node_type(tile) != PLIST_DICT) d.fail("a tile record is not a dictionary");
        MosaicTileRecord record;
        record.id = d.integer(tile, "id");
        // A location that is no local file leaves the path empty; the checks refuse it.
        if (auto source = d.location(tile, "sourceURL")) record.sourceURL = *source;
        record.rect = d.rect(tile, "rect");
        record.crop = d.rect(tile, "crop");
        // A real, as the format has it; an integer is not taken for one here.
        double dpi = 0;
        plist_get_real_val(d.member(tile, "effectiveDPI", PLIST_REAL, "a real number"), &dpi);
        record.effectiveDPI = dpi;
        p.tiles.push_back(std::move(record));
    }
    return out;
}

// ---- Files ---------------------------------------------------------------------------------

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

bool acceptableSize(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size > 0 &&
           static_cast<std::uintmax_t>(st.st_size) <= maxFileSize;
}

std::vector<std::uint8_t> readProjectFile(const fs::path& url) {
    const std::string what = "The project " + quotedName(url) + " could not be opened";
    // The size is checked before anything is read; a file that is not a regular file has no
    // size to go by.
    struct stat st {};
    if (::stat(url.c_str(), &st) != 0) throwSystem(what, errno);
    if (!acceptableSize(st)) throw MosaicProject::ProjectError::invalid;

    // O_NONBLOCK keeps a FIFO that replaced the file meanwhile from blocking the open.
    FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) throwSystem(what, errno);
    if (::fstat(fd.get(), &st) != 0) throwSystem(what, errno);
    if (!acceptableSize(st)) throw MosaicProject::ProjectError::invalid;

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwSystem(what, errno);
        }
        if (n == 0) break;  // the file shrank; the decoder judges what was read
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> MosaicProject::png(const Image& image) {
    std::vector<std::uint8_t> bytes = ImageBytes::png(image);
    if (bytes.empty()) throw ProjectError::invalid;
    return bytes;
}

Image MosaicProject::image(std::span<const std::uint8_t> bytes) noexcept {
    try {
        return ImageBytes::decode(bytes, pictureLimits);
    } catch (const std::bad_alloc&) {
        return Image();
    }
}

void MosaicProject::save(AtomicFile& file) const {
    // A project is written only if it would open again: the same rules as the reader, with the
    // image sizes taken from the image headers.
    const auto mosaicSize = ImageBytes::size(mosaicPNG, pictureLimits);
    if (!mosaicSize || !ImageBytes::size(mainPNG, pictureLimits) || !validHead(*this) ||
        !validRecords(tiles, mosaicSize->width, mosaicSize->height)) {
        file.fail(EINVAL);
        throw ProjectError::invalid;
    }

    std::vector<std::uint8_t> bytes;
    try {
        bytes = detail::encodeProject(*this);
    } catch (const std::bad_alloc&) {
        file.fail(ENOMEM);
        throw;
    }
    if (!file.write(bytes.data(), bytes.size())) {
        throwSystem("The project " + quotedName(file.destination()) + " could not be saved",
                    file.error());
    }
}

void MosaicProject::save(const fs::path& url) const {
    AtomicFile file(url);
    save(file);
    if (file.commit() != 0) {
        throwSystem("The project " + quotedName(url) + " could not be saved", file.error());
    }
}

namespace {

// Reads and checks the project at `url` with its pictures judged by their headers only; the
// callers judge the pictures' data.
MosaicProject::Summary readSummary(const fs::path& url) {
    Decoder decoder(url);
    PlistPtr root;
    {
        // The file's bytes are released as soon as libplist has built its tree.
        const std::vector<std::uint8_t> bytes = readProjectFile(url);
        detail::PlistSize size;
        switch (detail::checkPlistShape(bytes, &size)) {
            case detail::PlistShape::acceptable:
                break;
            case detail::PlistShape::malformed:
                decoder.fail("it is not a property list");
            case detail::PlistShape::tooLarge:
                throw MosaicProject::ProjectError::invalid;
            case detail::PlistShape::nulInText:
                decoder.fail("a text value holds a NUL character");
        }
        // libplist does not check its allocations: the tree it builds must fit in what the
        // process's memory limits leave.
        ProcessMemory::requireRoom(double(size.nodes) * bytesPerNode + double(size.payload));
        plist_t raw = nullptr;
        plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), &raw);
        root.reset(raw);
    }
    if (!root) decoder.fail("it is not a property list");
    DecodedProject decoded = decodeTree(static_cast<plist_t>(root.get()), decoder);
    root.reset();

    MosaicProject& project = decoded.project;
    if (!validHead(project)) throw MosaicProject::ProjectError::invalid;
    if (!decoded.mainURL || !decoded.folderURL) throw MosaicProject::ProjectError::invalid;

    // The pictures' headers give the sizes that the pixels, once decoded, have too.
    const auto mosaicSize = ImageBytes::size(project.mosaicPNG, pictureLimits);
    if (!mosaicSize) throw MosaicProject::ProjectError::invalid;
    const auto mainSize = ImageBytes::size(project.mainPNG, pictureLimits);
    if (!mainSize) throw MosaicProject::ProjectError::invalid;

    for (const MosaicTileRecord& record : project.tiles) {
        if (record.sourceURL.empty())
            throw MosaicProject::ProjectError::invalid;  // not a file location
    }
    if (!validRecords(project.tiles, mosaicSize->width, mosaicSize->height)) {
        throw MosaicProject::ProjectError::invalid;
    }
    return MosaicProject::Summary{std::move(project), *mosaicSize, *mainSize};
}

}  // namespace

MosaicProject::Summary MosaicProject::inspect(const fs::path& url) {
    Summary summary = readSummary(url);
    // Every pixel of both pictures is read as load() reads it, without keeping them: the same
    // files are refused.
    for (const std::vector<std::uint8_t>* picture :
         {&summary.project.mosaicPNG, &summary.project.mainPNG}) {
        switch (ImageBytes::check(*picture, pictureLimits)) {
            case ImageBytes::Check::sound:
                break;
            case ImageBytes::Check::damaged:
                throw ProjectError::invalid;
            case ImageBytes::Check::outOfMemory:
                throw std::bad_alloc();
        }
    }
    return summary;
}

MosaicProject::Loaded MosaicProject::load(const fs::path& url) {
    Summary summary = readSummary(url);
    Loaded loaded;
    // A picture that could not be decoded for want of memory is no damaged file: decode()
    // throws std::bad_alloc for it.
    const auto decoded = [](const std::vector<std::uint8_t>& bytes) {
        Image picture = ImageBytes::decode(bytes, pictureLimits);
        if (picture.isNull()) throw ProjectError::invalid;
        return picture;
    };
    loaded.mosaic = decoded(summary.project.mosaicPNG);
    loaded.main = decoded(summary.project.mainPNG);
    if (loaded.main.format() == PixelFormat::RGBX) {
        // Opaque pictures come out with the fourth byte 255: the same bytes are valid RGBA.
        loaded.main = Image(loaded.main.width(), loaded.main.height(), PixelFormat::RGBA,
                            loaded.main.buffer(), loaded.main.bytesPerRow());
    }
    loaded.project = std::move(summary.project);
    return loaded;
}

}  // namespace quorvel
