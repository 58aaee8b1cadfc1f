#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include "engine/Image.h"
#include "engine/MosaicAnimationSchedule.h"
#include "engine/MosaicAnimationSpeed.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicSettings.h"
#include "engine/MosaicTileRecord.h"
#include "engine/Placement.h"
#include "workspace/MosaicFileChooser.h"
#include "workspace/Picture.h"

namespace quorvel {

class MosaicPreview;

/// The state of one workspace window: the user's inputs, the background build and its
/// placement animation, the finished mosaic, the selected tile and the status line.
///
/// Lives on the GUI thread: every member is called there. Created only through `create()` as a
/// shared object. A running build holds a reference of its own, so the model lives until the
/// build's last event has been applied; the last reference releases it with deleteLater() on
/// its own thread. When the owners (the window) let go during a build, the build is abandoned:
/// it stops at its next photo or cell and sends nothing more. Builds run on threads of their
/// own, and quitting the application stops and joins them, so it returns promptly.
///
/// Every setter notifies through the property's change signal and then `changed()`, on every
/// assignment, also when the new value equals the old one.
class MosaicModel : public QObject, public std::enable_shared_from_this<MosaicModel> {
    Q_OBJECT

  public:
    using Path = std::filesystem::path;
    /// Seconds of a monotonic clock.
    using Clock = std::function<double()>;

    /// The build a model runs on its worker thread: the print image for the request, calling
    /// `placement` and `progress` synchronously on the calling thread; throws a MosaicFailure
    /// (or a bare MosaicError value) on failure, and MosaicEngine::Cancelled once `stop` was
    /// triggered. Must be callable
    /// on any thread.
    using BuildOperation = std::function<Image(
        const MosaicEngine::Request& request, const MosaicEngine::PlacementCallback& placement,
        const MosaicEngine::ProgressCallback& progress, std::stop_token stop)>;

    /// A new model with the initial values. `chooser` serves the file panels (may be null: the
    /// panel commands then act as if the user cancelled). Ownership is shared with the caller.
    static std::shared_ptr<MosaicModel> create(std::shared_ptr<MosaicFileChooser> chooser = {});
    ~MosaicModel() override;

    /// Replaces the panel provider.
    void setFileChooser(std::shared_ptr<MosaicFileChooser> chooser);
    /// Replaces the animation clock (default: std::chrono::steady_clock in seconds). For tests.
    void setClock(Clock clock);
    /// Replaces the build (default: `engineBuild`). Lets tests hold a real build at a known
    /// point.
    void setBuildOperation(BuildOperation operation);
    /// MosaicEngine::make on a pool of one worker per processor, with the process's analysis
    /// cache (MosaicAnalysisCache::shared), so that a build of the same photos and geometry as
    /// a recent one analyses nothing again.
    static Image engineBuild(const MosaicEngine::Request& request,
                             const MosaicEngine::PlacementCallback& placement,
                             const MosaicEngine::ProgressCallback& progress, std::stop_token stop);

    // Observable properties.

    /// The project file last saved or opened in this window.
    const std::optional<Path>& projectFileURL() const { return projectFileURL_; }
    /// The main image.
    const std::optional<Path>& mainURL() const { return mainURL_; }
    /// The main image is taller than wide.
    bool mainIsPortrait() const { return mainIsPortrait_; }
    /// The tile folder.
    const std::optional<Path>& folderURL() const { return folderURL_; }
    /// Detail: number of tile columns (initially 60).
    double columns() const { return columns_; }
    void setColumns(double value);
    /// Portrait clarity in percent (initially 80).
    double colorStrength() const { return colorStrength_; }
    void setColorStrength(double value);
    /// Long edge of the print in inches (initially 18).
    std::int64_t longEdgeInches() const { return longEdgeInches_; }
    void setLongEdgeInches(std::int64_t value);
    /// Maximum placements of one photo; 0 is unlimited.
    std::int64_t maxUses() const { return maxUses_; }
    void setMaxUses(std::int64_t value);
    /// Repeat spacing in cells; 0 is off.
    std::int64_t repeatGap() const { return repeatGap_; }
    void setRepeatGap(std::int64_t value);
    /// Crop tiles around detected faces (initially on).
    bool faceCropping() const { return faceCropping_; }
    void setFaceCropping(bool value);
    /// Progress of the current build or replay, 0 to 1.
    double progress() const { return progress_; }
    /// A build or a replay is in progress.
    bool isWorking() const { return isWorking_; }
    /// The finished print image; null while something is in progress or when there is none.
    const Picture& result() const { return result_; }
    /// The latest frame of the progressive preview, or null.
    const Picture& preview() const { return preview_; }
    /// The main image reduced to at most MosaicSettings::mainThumbnailSize pixels on its long
    /// edge, or null.
    const Picture& mainThumbnail() const { return mainThumbnail_; }
    /// Tile records of the current mosaic, in cell order.
    const std::vector<MosaicTileRecord>& records() const { return records_; }
    /// The tile shown in the tile inspector.
    const std::optional<MosaicTileRecord>& selectedTile() const { return selectedTile_; }
    void setSelectedTile(std::optional<MosaicTileRecord> value);
    /// The viewport's zoom choice ("Fit", "25%", …).
    const QString& zoom() const { return zoom_; }
    void setZoom(const QString& value);
    /// Outline tiles below 150 effective DPI.
    bool showLowResolution() const { return showLowResolution_; }
    void setShowLowResolution(bool value);
    /// Tiles shown so far by the animation.
    std::int64_t placedCount() const { return placedCount_; }
    /// Tiles in the mosaic being shown.
    std::int64_t totalCount() const { return totalCount_; }
    /// The placement animation is running.
    bool animating() const { return animating_; }
    /// The placement animation is paused.
    bool isPaused() const { return schedule_.isPaused(); }
    /// The animation speed; every assignment reschedules the next placement.
    MosaicAnimationSpeed animationSpeed() const { return schedule_.speed(); }
    void setAnimationSpeed(MosaicAnimationSpeed value);
    /// The status line.
    const QString& message() const { return message_; }
    /// Shows `value` in the status line: what a window refused to do (a drop it cannot use).
    void setMessage(const QString& value);
    /// A mosaic built in this window is finished and has been neither saved as a project nor
    /// exported since: closing the window would lose it. Opened projects are saved work.
    bool unsavedResult() const { return unsavedResult_; }

    // Derived members.

    /// The controls as settings: columns and clarity truncated toward zero.
    MosaicSettings settings() const;
    bool canGenerate() const;
    bool canSave() const;
    bool canInspect() const;
    bool canReplay() const;
    bool canControlAnimation() const;
    bool hasPreview() const;
    /// A build runs (a replay of a finished mosaic does not count).
    bool isBuilding() const { return isWorking_ && !replaying_; }
    /// The coordinate space of the records' rectangles (print pixels): the size of the result,
    /// else of the finished image, else the canvas of the first buffered placement, else the
    /// preview's pixel size, each side 1 without a preview.
    QSizeF canvasSize() const;
    /// `result`, or else the kept finished image (null when neither exists).
    const Picture& inspectionImage() const;

    // Commands (GUI thread; each checks its own guard and otherwise does nothing).

    /// Discards the current mosaic when `settings()` no longer matches it, or always when forced.
    void invalidate(bool force);
    /// Starts a build of the current inputs on a worker thread.
    void generate();
    /// Pauses or resumes the running animation.
    void togglePause();
    /// Ends the animation; the finished image is shown as soon as it exists.
    void skipAnimation();
    /// Replays the finished mosaic from its records.
    void replay();
    /// Asks for a main image; choosing one (even the same) clears the mosaic.
    void chooseMain();
    /// Asks for a tile folder; choosing one clears the mosaic.
    void chooseFolder();
    /// Makes `location` the main image, as choosing it in the panel does (a dropped file).
    void chooseMain(const Path& location);
    /// Makes `location` the tile folder, as choosing it in the panel does (a dropped folder).
    void chooseFolder(const Path& location);
    /// Asks for a location and writes the finished mosaic as a project document.
    void saveProject();
    /// Asks `chooser` for a project file to open; none when cancelled.
    static std::optional<Path> chooseProjectURL(MosaicFileChooser* chooser);
    /// Asks for a project file and opens it in this model.
    void openProject();
    /// Loads the project at `url` into this model; a failed open changes nothing but `message`.
    void openProject(const Path& url);
    /// Asks for a location and exports the print image as PDF (true) or PNG (false) at 300 DPI.
    void save(bool asPDF);
    /// Shows the project file in the file manager.
    void showProjectInFinder();
    /// Selects the record at the centre of the canvas (or the first record).
    void inspectCenterTile();

  signals:
    void projectFileURLChanged();
    void mainURLChanged();
    void mainIsPortraitChanged();
    void folderURLChanged();
    void columnsChanged();
    void colorStrengthChanged();
    void longEdgeInchesChanged();
    void maxUsesChanged();
    void repeatGapChanged();
    void faceCroppingChanged();
    void progressChanged();
    void isWorkingChanged();
    void resultChanged();
    void previewChanged();
    void mainThumbnailChanged();
    void recordsChanged();
    void selectedTileChanged();
    void zoomChanged();
    void showLowResolutionChanged();
    void placedCountChanged();
    void totalCountChanged();
    void animatingChanged();
    void isPausedChanged();
    void animationSpeedChanged();
    void messageChanged();
    void unsavedResultChanged();
    /// After every assignment to any observable property, following its own signal.
    void changed();
    /// The value of `settings()` differs from the one last announced. Not sent in the middle of
    /// `openProject(url)`: an opened project announces its settings once, when
    /// `renderedSettings()` already matches them, so a window that answers with
    /// `invalidate(false)` keeps the opened mosaic.
    void settingsChanged();

  private:
    /// Tests reach the steps and the internal state below through it (tests/workspace).
    friend struct MosaicModelProbe;

    explicit MosaicModel(std::shared_ptr<MosaicFileChooser> chooser);

    /// The current time of the animation clock.
    double now() const;

    // Steps of the build and of the animation: the build job and the timer call these on the
    // GUI thread.

    /// Puts the animation machinery at rest without touching results.
    void resetAnimation();
    /// One placement event of the running build.
    void receive(const Placement& placement);
    /// One progress fraction of the running build.
    void receiveProgress(double fraction);
    /// The end of the running build: its print image.
    void receiveImage(const Image& image);
    /// The end of the running build: its failure's description.
    void receiveFailure(const QString& description);
    /// Shows the finished image once the build has ended and the animation has shown everything.
    void finishIfReady();
    /// (Re)starts the 1/30-second animation timer.
    void startAnimationTimer();
    /// One tick of the animation clock.
    void advancePreview();

    void setProjectFileURL(std::optional<Path> value);
    void setMainURL(std::optional<Path> value);
    void setMainIsPortrait(bool value);
    void setFolderURL(std::optional<Path> value);
    void setProgress(double value);
    void setIsWorking(bool value);
    void setResult(Picture value);
    void setPreview(Picture value);
    void setMainThumbnail(Picture value);
    void setRecords(std::vector<MosaicTileRecord> value);
    void appendRecord(const MosaicTileRecord& record);
    void setPlacedCount(std::int64_t value);
    void setTotalCount(std::int64_t value);
    void setAnimating(bool value);
    void setUnsavedResult(bool value);
    void notify(void (MosaicModel::*signal)());
    /// Announces a changed value of settings() unless an open is in progress.
    void checkSettings();

    /// Events of a build apply only while that build is the model's current one.
    bool isCurrentBuild(std::uint64_t serial) const { return serial == buildSerial_; }
    void submitBuild(const MosaicEngine::Request& request);
    /// Stops the running build at its next photo or cell; its events are dropped.
    void abandonBuild();
    /// The location the user chose, ending in `filter`'s extension: added when missing, after
    /// asking before replacing an existing file of that name. None when the user declines.
    std::optional<Path> withExtension(const Path& chosen, const MosaicFileChooser::Filter& filter);
    void showFinished();

    std::shared_ptr<MosaicFileChooser> chooser_;
    Clock clock_;
    BuildOperation build_;
    MosaicSettings announcedSettings_;
    bool opening_ = false;

    std::optional<Path> projectFileURL_;
    std::optional<Path> mainURL_;
    bool mainIsPortrait_ = false;
    std::optional<Path> folderURL_;
    double columns_ = 60;
    double colorStrength_ = 80;
    std::int64_t longEdgeInches_ = 18;
    std::int64_t maxUses_ = 0;
    std::int64_t repeatGap_ = 0;
    bool faceCropping_ = true;
    double progress_ = 0;
    bool isWorking_ = false;
    Picture result_;
    Picture preview_;
    Picture mainThumbnail_;
    std::vector<MosaicTileRecord> records_;
    std::optional<MosaicTileRecord> selectedTile_;
    QString zoom_;
    bool showLowResolution_ = false;
    std::int64_t placedCount_ = 0;
    std::int64_t totalCount_ = 0;
    bool animating_ = false;
    QString message_;
    bool unsavedResult_ = false;

    std::unique_ptr<MosaicPreview> previewCanvas_;
    std::vector<Placement> placements_;
    /// The animation speed, the next item to show and when, and the pause (isPaused,
    /// animationSpeed).
    MosaicAnimationSchedule schedule_;
    QPointer<QTimer> animationTimer_;
    Picture finishedImage_;
    bool replaying_ = false;
    std::optional<MosaicSettings> renderedSettings_;
    /// Identifies the build whose events the model applies; 0 before the first build.
    std::uint64_t buildSerial_ = 0;
    /// Stops the build with that serial.
    std::stop_source buildStop_;
    /// Builds started by this model whose last event has not yet been handled.
    int runningBuilds_ = 0;
};

}  // namespace quorvel
