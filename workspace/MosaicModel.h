#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QObject>
#include <QSizeF>
#include <QString>

#include "engine/Image.h"
#include "engine/MosaicAnimationSpeed.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicSettings.h"
#include "engine/MosaicTileRecord.h"
#include "engine/Placement.h"
#include "workspace/MosaicFileChooser.h"
#include "workspace/MosaicZoom.h"
#include "workspace/Picture.h"

namespace quorvel {

namespace detail {
class BuildJob;
class DocumentCommands;
class PlacementAnimation;
}  // namespace detail

/// The state of one workspace window: the user's inputs, the background build and its
/// placement animation, the finished mosaic, the selected tile and the status line.
///
/// Inside, three parts do the work: a build is a job of its own (made for one request, deleted
/// when it ends or is abandoned, so that no event of an abandoned build reaches the model), the
/// placement animation with its schedule, fades, timer and replay is another, and the commands
/// that go through file panels and files (open, save, export) a third. The model keeps the
/// observable state, what it is doing (activity()) and the rules that join the parts.
///
/// Lives on the GUI thread: every member is called there. Created only through `create()` as a
/// shared object; when the last owner lets go, a running build is abandoned at once (it stops
/// at its next photo or cell and sends nothing more) and the model is released with
/// deleteLater() on its own thread. Builds run on threads of their own, and quitting the
/// application stops and joins them, so it returns promptly.
///
/// Every setter notifies through the property's change signal and then `changed()`, on every
/// assignment, also when the new value equals the old one.
class MosaicModel : public QObject {
    Q_OBJECT

  public:
    using Path = std::filesystem::path;
    /// Seconds of a monotonic clock.
    using Clock = std::function<double()>;

    /// The build a model runs on its worker thread: the print image for the request, calling
    /// `placement` and `progress` synchronously on the calling thread; throws a MosaicFailure
    /// (or std::bad_alloc) on failure, and MosaicFailure::stopped() once `stop` was triggered.
    /// Must be callable on any thread.
    using BuildOperation = std::function<Image(
        const MosaicEngine::Request& request, const MosaicEngine::PlacementCallback& placement,
        const MosaicEngine::ProgressCallback& progress, std::stop_token stop)>;

    /// What the model is doing; isWorking(), animating() and isBuilding() follow from it.
    enum class Activity {
        idle,           ///< nothing in progress, with or without a finished mosaic
        animatedBuild,  ///< a build runs and its placements are animated as they arrive
        build,          ///< a build runs without animation (skipped, or no preview possible)
        replay,         ///< a finished mosaic is replayed from its records
    };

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

    /// The six settings as the controls set them. Every setting has its getter and setter
    /// below; a control of a setting without one reads this and writes setSettings().
    const MosaicSettings& settings() const { return settings_; }
    /// Takes all settings at once. Notifies `changed()` (no property's own signal).
    void setSettings(const MosaicSettings& value);
    /// Detail: number of tile columns (initially 60); a value is truncated toward zero.
    double columns() const { return double(settings_.columns); }
    void setColumns(double value);
    /// Portrait clarity in percent (initially 80); a value is truncated toward zero.
    double colorStrength() const { return double(settings_.clarity); }
    void setColorStrength(double value);
    /// Long edge of the print in inches (initially 18).
    std::int64_t longEdgeInches() const { return settings_.inches; }
    void setLongEdgeInches(std::int64_t value);
    /// Maximum placements of one photo; 0 is unlimited.
    std::int64_t maxUses() const { return settings_.maxUses; }
    void setMaxUses(std::int64_t value);
    /// Repeat spacing in cells; 0 is off.
    std::int64_t repeatGap() const { return settings_.repeatGap; }
    void setRepeatGap(std::int64_t value);
    /// Crop tiles around detected faces (initially on).
    bool faceCropping() const { return settings_.faceCropping; }
    void setFaceCropping(bool value);

    /// Progress of the current build or replay, 0 to 1.
    double progress() const { return progress_; }
    /// What the model is doing.
    Activity activity() const { return activity_; }
    /// A build or a replay is in progress.
    bool isWorking() const { return activity_ != Activity::idle; }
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
    /// The viewport's zoom choice (initially fit).
    MosaicZoom zoom() const { return zoom_; }
    void setZoom(MosaicZoom value);
    /// Outline tiles below 150 effective DPI.
    bool showLowResolution() const { return showLowResolution_; }
    void setShowLowResolution(bool value);
    /// Tiles shown so far by the animation.
    std::int64_t placedCount() const { return placedCount_; }
    /// Tiles in the mosaic being shown.
    std::int64_t totalCount() const { return totalCount_; }
    /// The placement animation is running.
    bool animating() const {
        return activity_ == Activity::animatedBuild || activity_ == Activity::replay;
    }
    /// The placement animation is paused.
    bool isPaused() const;
    /// The animation speed; every assignment reschedules the next placement.
    MosaicAnimationSpeed animationSpeed() const;
    void setAnimationSpeed(MosaicAnimationSpeed value);
    /// The status line.
    const QString& message() const { return message_; }
    /// Shows `value` in the status line: what a window refused to do (a drop it cannot use).
    void setMessage(const QString& value);
    /// A mosaic built in this window is finished and has been neither saved as a project nor
    /// exported since: closing the window would lose it. Opened projects are saved work.
    bool unsavedResult() const { return unsavedResult_; }
    /// The project file last opened or saved is what the window shows: nothing has changed the
    /// mosaic or its settings since (a build, a changed setting or input, a failed open keep
    /// it only when they change nothing of it).
    bool presentsProjectFile() const { return presentsProjectFile_; }
    /// Photos the running build analyses (0 before the build has counted them or without a
    /// build).
    std::int64_t photoCount() const { return photoCount_; }

    // Derived members.

    bool canGenerate() const;
    bool canSave() const;
    bool canInspect() const;
    bool canReplay() const;
    bool canControlAnimation() const;
    bool hasPreview() const;
    /// A build runs and can be stopped.
    bool canStop() const { return isBuilding(); }
    /// Photos analysed so far while the running build analyses them: from its progress, at
    /// most photoCount(); none once the analysis is over or without a count.
    std::optional<std::int64_t> analysedCount() const;
    /// Seconds the running animation still needs at its speed to show every tile of
    /// totalCount() (the remaining steps and the last fade); none without a running animation.
    std::optional<double> secondsLeft() const;
    /// A build runs (a replay of a finished mosaic does not count).
    bool isBuilding() const {
        return activity_ == Activity::animatedBuild || activity_ == Activity::build;
    }
    /// The coordinate space of the records' rectangles (print pixels): the size of the result,
    /// else of the finished image, else the canvas of the first buffered placement, else the
    /// preview's pixel size, each side 1 without a preview.
    QSizeF canvasSize() const;
    /// `result`, or else the kept finished image (null when neither exists).
    const Picture& inspectionImage() const;

    // Commands (GUI thread; each checks its own guard and otherwise does nothing).

    /// Discards the current mosaic when `settings()` no longer matches it, or always when forced.
    /// A build or replay in progress is part of it: it ends, and the model is idle.
    void invalidate(bool force);
    /// Starts a build of the current inputs on a worker thread.
    void generate();
    /// Stops the running build as closing the window does and puts back the mosaic, records
    /// and status flags there were before generate(); the status line says it was stopped.
    void stopBuild();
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
    void presentsProjectFileChanged();
    void photoCountChanged();
    /// A print file was written at `file` by save(asPDF:).
    void exported(const std::filesystem::path& file);
    /// After every assignment to any observable property, following its own signal.
    void changed();
    /// The value of `settings()` differs from the one last announced. An opened project
    /// announces its settings once, when `renderedSettings()` already matches them, so a window
    /// that answers with `invalidate(false)` keeps the opened mosaic.
    void settingsChanged();

  private:
    /// Tests reach the build's events, the animation and two internal values through it
    /// (tests/workspace).
    friend struct MosaicModelProbe;

    explicit MosaicModel(std::shared_ptr<MosaicFileChooser> chooser);

    // The build's events, in the order the build sent them (the build job calls them).

    /// One placement event of the running build.
    void receive(const Placement& placement);
    /// One progress fraction of the running build.
    void receiveProgress(double fraction);
    /// The end of the running build: its print image.
    void receiveImage(const Image& image);
    /// The end of the running build: its failure's status line.
    void receiveFailure(const QString& message);
    /// The number of photos the running build analyses.
    void receivePhotoCount(std::size_t count);

    /// Puts the animation at rest without touching results.
    void resetAnimation();
    /// Shows the finished image once the build has ended and the animation has shown everything.
    void finishIfReady();
    void showFinished();
    /// Starts a build job for `request`; a job still running is abandoned first.
    void submitBuild(const MosaicEngine::Request& request);
    /// Deletes the running build's job: the build stops at its next photo or cell and its
    /// events no longer arrive.
    void abandonBuild();
    /// The job whose last event has arrived goes once that event is handled.
    void releaseBuild();

    void setProjectFileURL(std::optional<Path> value);
    void setMainURL(std::optional<Path> value);
    void setMainIsPortrait(bool value);
    void setFolderURL(std::optional<Path> value);
    void setProgress(double value);
    void setActivity(Activity value);
    void setResult(Picture value);
    void setPreview(Picture value);
    void setMainThumbnail(Picture value);
    void setRecords(std::vector<MosaicTileRecord> value);
    void appendRecord(const MosaicTileRecord& record);
    void setPlacedCount(std::int64_t value);
    void setTotalCount(std::int64_t value);
    void setUnsavedResult(bool value);
    void setPresentsProjectFile(bool value);
    void setPhotoCount(std::int64_t value);
    void notify(void (MosaicModel::*signal)());
    /// Announces a changed value of settings().
    void checkSettings();

    /// The panels and the file work (open, save, export).
    std::unique_ptr<detail::DocumentCommands> documents_;
    /// The placement animation (a child of the model).
    detail::PlacementAnimation* animation_ = nullptr;
    /// The running build, until its last event has arrived or it is abandoned.
    std::unique_ptr<detail::BuildJob> build_;
    BuildOperation buildOperation_;
    MosaicSettings announcedSettings_;

    std::optional<Path> projectFileURL_;
    std::optional<Path> mainURL_;
    bool mainIsPortrait_ = false;
    std::optional<Path> folderURL_;
    MosaicSettings settings_;
    double progress_ = 0;
    Activity activity_ = Activity::idle;
    Picture result_;
    Picture preview_;
    Picture mainThumbnail_;
    std::vector<MosaicTileRecord> records_;
    std::optional<MosaicTileRecord> selectedTile_;
    MosaicZoom zoom_ = MosaicZoom::fit;
    bool showLowResolution_ = false;
    std::int64_t placedCount_ = 0;
    std::int64_t totalCount_ = 0;
    QString message_;
    bool unsavedResult_ = false;
    bool presentsProjectFile_ = false;
    std::int64_t photoCount_ = 0;

    /// The finished print image while it waits for the animation, during a replay and after.
    Picture finishedImage_;
    /// The settings of the mosaic that was last started or opened.
    std::optional<MosaicSettings> renderedSettings_;

    /// What generate() replaced, put back by stopBuild(); kept while the build runs.
    struct BeforeBuild {
        Picture result;
        std::vector<MosaicTileRecord> records;
        std::optional<MosaicSettings> renderedSettings;
        std::int64_t placedCount = 0;
        std::int64_t totalCount = 0;
        double progress = 0;
        bool unsavedResult = false;
        bool presentsProjectFile = false;
    };
    std::optional<BeforeBuild> beforeBuild_;
};

}  // namespace quorvel
