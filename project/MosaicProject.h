#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/MosaicAnimationSpeed.h"
#include "engine/MosaicSettings.h"
#include "engine/MosaicTileRecord.h"

namespace quorvel {

class AtomicFile;

/// A project document: a finished mosaic with everything needed to inspect, replay and export
/// it again without rebuilding. A plain value compared field by field. Saved as a binary
/// property list (extension "qvrz"); XML property lists are read too.
///
/// All operations are synchronous on the caller's thread and share no state.
struct MosaicProject {
    /// The project layer's one failure, thrown by value by save, load, inspect and png: the
    /// format's rejection `invalid` with its fixed description, or a failure of the file
    /// system (its errno, with the system's reason) or of the property-list decoder (its
    /// reason), which carry the text their layer gives. `description(error)` is what the user
    /// reads.
    class ProjectError {
      public:
        enum class Kind {
            invalid,     ///< a rule of the format broken: "This project is damaged or …"
            fileSystem,  ///< the size query, reading, writing or renaming failed
            format,      ///< not a property list of the expected shape (a key missing, …)
        };

        /// The format's rejection.
        static const ProjectError invalid;
        /// The file system refused `sentence` ("The project “a.qvrz” could not be opened.")
        /// with `systemError` (an errno).
        static ProjectError fileSystem(std::string sentence, int systemError) {
            return ProjectError(Kind::fileSystem, std::move(sentence), systemError);
        }
        /// The decoder refused the file; `sentence` says why.
        static ProjectError format(std::string sentence) {
            return ProjectError(Kind::format, std::move(sentence), 0);
        }

        Kind kind() const { return kind_; }
        /// The errno of a file-system failure; 0 for the other kinds.
        int systemError() const { return systemError_; }
        /// The sentence of a file-system or decoder failure, without the system's reason;
        /// empty for `invalid`.
        const std::string& sentence() const { return sentence_; }

        /// The same case; the file system's or the decoder's text is no part of it.
        friend bool operator==(const ProjectError& a, const ProjectError& b) {
            return a.kind_ == b.kind_;
        }

      private:
        ProjectError(Kind kind, std::string sentence, int systemError)
            : kind_(kind), sentence_(std::move(sentence)), systemError_(systemError) {}

        Kind kind_;
        std::string sentence_;
        int systemError_;
    };

    /// What `load` gives: the document and its two decoded pictures.
    struct Loaded;

    /// What `inspect` gives: the document and the pixel sizes of its two pictures.
    struct Summary;

    std::int64_t version = 1;             ///< format version; always 1
    MosaicSettings settings;              ///< the settings the mosaic was built with
    std::int64_t speed = 5;               ///< MosaicAnimationSpeed raw value: 0, 1, 2, 5, 10 or 30
    std::filesystem::path mainURL;        ///< the main image (an absolute path)
    std::filesystem::path folderURL;      ///< the tile folder (an absolute path)
    std::vector<std::uint8_t> mainPNG;    ///< PNG of the main thumbnail (long edge ≤ 1200)
    std::vector<std::uint8_t> mosaicPNG;  ///< PNG of the full print image
    std::vector<MosaicTileRecord> tiles;  ///< the tile records, ordered by id

    /// Writes the project as a binary property list to `url` atomically: a temporary file in
    /// the destination folder is written, flushed to disk and renamed over `url`. On failure the
    /// previous file at `url` is left as it was and no temporary file remains. Throws
    /// ProjectError: `fileSystem` when writing fails, `invalid` when the document cannot be
    /// encoded or is one that `load` would refuse (for example more than 20,000 tiles; nothing
    /// is written then). So every saved project opens again. Throws std::bad_alloc when memory
    /// runs out.
    void save(const std::filesystem::path& url) const;

    /// The same document written into a pending `file` that the caller commits, for outputs
    /// that must replace their destinations together. Throws as save(url) does; `file.error()`
    /// then holds the reason (EINVAL for a document that `load` would refuse).
    void save(AtomicFile& file) const;

    /// Reads and checks the project at `url`. Throws ProjectError: `invalid` for every rejected
    /// file (size 0 or above 512 MiB, a rule of the format broken, an image that cannot be
    /// decoded or exceeds the size limits), `fileSystem` for a file that cannot be queried or
    /// read, `format` for one that is no property list of the expected shape (an effective DPI
    /// that is not a real, for one). Accepted beyond the bare
    /// format: a tile with effective DPI 0 (a photo of unknown pixel size) and ids that rise
    /// with gaps (a cell the engine gave no record). Reads no photo; leaves nothing behind.
    /// Throws std::bad_alloc when memory runs out (a picture too large to decode then is not
    /// reported as damaged).
    static Loaded load(const std::filesystem::path& url);

    /// Reads and checks the project at `url` as `load` does, and reads every pixel of its two
    /// pictures with the same decoders and checks, but keeps neither picture (a PNG is read a
    /// row at a time): it refuses exactly the files `load` refuses, in a fraction of the
    /// memory. For showing a project's settings and sizes. Throws as `load` does.
    static Summary inspect(const std::filesystem::path& url);

    /// The document of a finished build: format version 1, the settings it was built with, the
    /// raw value of `speed`, the two locations as given, PNGs of the main image's thumbnail
    /// (reduced to MosaicSettings::mainThumbnailSize) and of the print image, and the records.
    /// Throws as png() does, for the thumbnail first.
    static MosaicProject assemble(const MosaicSettings& settings, MosaicAnimationSpeed speed,
                                  const std::filesystem::path& mainURL,
                                  const std::filesystem::path& folderURL,
                                  const Image& mainThumbnail, const Image& print,
                                  const std::vector<MosaicTileRecord>& records);

    /// PNG bytes of `image` with no metadata. Throws ProjectError::invalid when encoding fails
    /// (also for a null image), std::bad_alloc when memory runs out.
    static std::vector<std::uint8_t> png(const Image& image);

    /// The picture in `bytes` (PNG, JPEG, WebP, TIFF, GIF or HEIF), or a null image when the
    /// bytes cannot be decoded completely (damaged data is refused, not shown in part) or
    /// their header claims more than 40000 pixels on a side or more than 100 million pixels in
    /// all (checked before any pixel is decoded). Opaque pictures come out RGBX with the fourth
    /// byte 255, others RGBA premultiplied. Never throws.
    static Image image(std::span<const std::uint8_t> bytes) noexcept;

    /// The document type: identifier, MIME type, the extension written and the extensions
    /// accepted when opening.
    static constexpr const char* typeIdentifier = "local.varnet.Quorvel.project";
    static constexpr const char* mimeType = "application/x-quorvel-project";
    static constexpr const char* fileExtension = "qvrz";
    static constexpr const char* openExtensions[] = {"qvrz", "mos", "quorvel"};

    friend bool operator==(const MosaicProject&, const MosaicProject&) = default;
};

struct MosaicProject::Loaded {
    MosaicProject project;  ///< the decoded document
    Image mosaic;           ///< the print image from mosaicPNG (RGBX when opaque)
    Image main;             ///< the main thumbnail from mainPNG (RGBA premultiplied)
};

struct MosaicProject::Summary {
    MosaicProject project;  ///< the decoded document
    Size mosaicSize;        ///< the print image's pixel size, from the header of mosaicPNG
    Size mainSize;          ///< the main thumbnail's pixel size, from the header of mainPNG
};

inline const MosaicProject::ProjectError MosaicProject::ProjectError::invalid{
    MosaicProject::ProjectError::Kind::invalid, std::string(), 0};

/// What the user reads: for `invalid` "This project is damaged or uses an unsupported
/// format.", for a file-system failure its sentence with the system's reason ("The project
/// “a.qvrz” could not be opened: No such file or directory."), for a decoder failure its
/// sentence. Any thread.
std::string description(const MosaicProject::ProjectError& error);

}  // namespace quorvel
