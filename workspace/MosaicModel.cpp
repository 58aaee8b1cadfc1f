#include "workspace/MosaicModel.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>

#include <QCoreApplication>

#include "engine/MosaicAnalysisCache.h"
#include "engine/MosaicCrop.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicError.h"
#include "engine/MosaicPreview.h"
#include "project/MosaicProject.h"
#include "workspace/BuildJob_p.h"
#include "workspace/DocumentCommands_p.h"
#include "workspace/FailureMessage_p.h"
#include "workspace/PlacementAnimation_p.h"

namespace quorvel {

namespace {

/// Truncation toward zero that stays defined for any double.
std::int64_t truncated(double value) {
    // NaN has to be caught here because clamping does not remove it; infinities give 0 as well
    // instead of a limit.
    if (!std::isfinite(value)) return 0;
    // Just below 2^63 (about 9.223e18), so the cast below stays in range, outside of which it
    // would be undefined. For example, 1e19 becomes 9.2e18 and -2.5 becomes -2.
    constexpr double limit = 9.2e18;
    return static_cast<std::int64_t>(std::trunc(std::clamp(value, -limit, limit)));
}

QString readyMessage(const Picture& image) {
    return QStringLiteral("Ready to print • %1 × %2 pixels • %3 DPI")
        .arg(image.width())
        .arg(image.height())
        .arg(MosaicSettings::printDPI);
}

}  // namespace

std::shared_ptr<MosaicModel> MosaicModel::create(std::shared_ptr<MosaicFileChooser> chooser) {
    // Released on its own thread through the event loop, so the last reference may be dropped
    // from inside one of the model's own slots or a build event.
    return std::shared_ptr<MosaicModel>(new MosaicModel(std::move(chooser)), [](MosaicModel* m) {
        m->abandonBuild();
        if (QCoreApplication::instance()) {
            m->deleteLater();
        } else {
            delete m;  // no event loop any more (process exit)
        }
    });
}

MosaicModel::MosaicModel(std::shared_ptr<MosaicFileChooser> chooser)
    : documents_(std::make_unique<detail::DocumentCommands>(std::move(chooser))),
      animation_(new detail::PlacementAnimation(this)),
      buildOperation_(&MosaicModel::engineBuild),
      message_(QStringLiteral("Choose a main image and a folder of photos.")) {
    using detail::PlacementAnimation;
    connect(animation_, &PlacementAnimation::placed, this, [this](std::int64_t count) {
        setPlacedCount(count);
        setProgress(MosaicEngine::analysisShare +
                    MosaicEngine::cellsShare * double(placedCount_) /
                        double(std::max<std::int64_t>(totalCount_, 1)));
    });
    connect(animation_, &PlacementAnimation::frame, this,
            [this](const Picture& picture) { setPreview(picture); });
    connect(animation_, &PlacementAnimation::ticked, this, &MosaicModel::finishIfReady);
}

MosaicModel::~MosaicModel() = default;

void MosaicModel::setFileChooser(std::shared_ptr<MosaicFileChooser> chooser) {
    documents_->setChooser(std::move(chooser));
}

void MosaicModel::setClock(Clock clock) { animation_->setClock(std::move(clock)); }

void MosaicModel::setBuildOperation(BuildOperation operation) {
    buildOperation_ = operation ? std::move(operation) : BuildOperation(&MosaicModel::engineBuild);
}

Image MosaicModel::engineBuild(const MosaicEngine::Request& request,
                               const MosaicEngine::PlacementCallback& placement,
                               const MosaicEngine::ProgressCallback& progress,
                               std::stop_token stop) {
    return MosaicEngine::make(request, placement, progress, 0, std::move(stop),
                              &MosaicAnalysisCache::shared());
}

// ---------------------------------------------------------------------------------------------
// Properties

void MosaicModel::notify(void (MosaicModel::*signal)()) {
    (this->*signal)();
    // The setters do not compare with the old value, so setting the same value again still sends
    // both signals. Only settingsChanged() is filtered, in checkSettings().
    emit changed();
}

void MosaicModel::checkSettings() {
    if (settings_ == announcedSettings_) return;
    announcedSettings_ = settings_;
    emit settingsChanged();
}

void MosaicModel::setProjectFileURL(std::optional<Path> value) {
    projectFileURL_ = std::move(value);
    notify(&MosaicModel::projectFileURLChanged);
}

void MosaicModel::setMainURL(std::optional<Path> value) {
    mainURL_ = std::move(value);
    notify(&MosaicModel::mainURLChanged);
}

void MosaicModel::setMainIsPortrait(bool value) {
    mainIsPortrait_ = value;
    notify(&MosaicModel::mainIsPortraitChanged);
}

void MosaicModel::setFolderURL(std::optional<Path> value) {
    folderURL_ = std::move(value);
    notify(&MosaicModel::folderURLChanged);
}

void MosaicModel::setSettings(const MosaicSettings& value) {
    settings_ = value;
    emit changed();
    checkSettings();
}

void MosaicModel::setColumns(double value) {
    settings_.columns = truncated(value);
    notify(&MosaicModel::columnsChanged);
    checkSettings();
}

void MosaicModel::setColorStrength(double value) {
    settings_.clarity = truncated(value);
    notify(&MosaicModel::colorStrengthChanged);
    checkSettings();
}

void MosaicModel::setLongEdgeInches(std::int64_t value) {
    settings_.inches = value;
    notify(&MosaicModel::longEdgeInchesChanged);
    checkSettings();
}

void MosaicModel::setMaxUses(std::int64_t value) {
    settings_.maxUses = value;
    notify(&MosaicModel::maxUsesChanged);
    checkSettings();
}

void MosaicModel::setRepeatGap(std::int64_t value) {
    settings_.repeatGap = value;
    notify(&MosaicModel::repeatGapChanged);
    checkSettings();
}

void MosaicModel::setFaceCropping(bool value) {
    settings_.faceCropping = value;
    notify(&MosaicModel::faceCroppingChanged);
    checkSettings();
}

void MosaicModel::setProgress(double value) {
    progress_ = value;
    notify(&MosaicModel::progressChanged);
}

void MosaicModel::setActivity(Activity value) {
    activity_ = value;
    emit isWorkingChanged();
    notify(&MosaicModel::animatingChanged);
}

void MosaicModel::setResult(Picture value) {
    result_ = std::move(value);
    notify(&MosaicModel::resultChanged);
}

void MosaicModel::setPreview(Picture value) {
    preview_ = std::move(value);
    notify(&MosaicModel::previewChanged);
}

void MosaicModel::setMainThumbnail(Picture value) {
    mainThumbnail_ = std::move(value);
    notify(&MosaicModel::mainThumbnailChanged);
}

void MosaicModel::setRecords(std::vector<MosaicTileRecord> value) {
    records_ = std::move(value);
    notify(&MosaicModel::recordsChanged);
}

void MosaicModel::appendRecord(const MosaicTileRecord& record) {
    records_.push_back(record);
    notify(&MosaicModel::recordsChanged);
}

void MosaicModel::setSelectedTile(std::optional<MosaicTileRecord> value) {
    selectedTile_ = std::move(value);
    notify(&MosaicModel::selectedTileChanged);
}

void MosaicModel::setZoom(MosaicZoom value) {
    zoom_ = value;
    notify(&MosaicModel::zoomChanged);
}

void MosaicModel::setShowLowResolution(bool value) {
    showLowResolution_ = value;
    notify(&MosaicModel::showLowResolutionChanged);
}

void MosaicModel::setPlacedCount(std::int64_t value) {
    placedCount_ = value;
    notify(&MosaicModel::placedCountChanged);
}

void MosaicModel::setTotalCount(std::int64_t value) {
    totalCount_ = value;
    notify(&MosaicModel::totalCountChanged);
}

bool MosaicModel::isPaused() const { return animation_->isPaused(); }

MosaicAnimationSpeed MosaicModel::animationSpeed() const { return animation_->speed(); }

void MosaicModel::setAnimationSpeed(MosaicAnimationSpeed value) {
    animation_->setSpeed(value);
    notify(&MosaicModel::animationSpeedChanged);
}

void MosaicModel::setUnsavedResult(bool value) {
    unsavedResult_ = value;
    notify(&MosaicModel::unsavedResultChanged);
}

void MosaicModel::setPresentsProjectFile(bool value) {
    presentsProjectFile_ = value;
    notify(&MosaicModel::presentsProjectFileChanged);
}

void MosaicModel::setPhotoCount(std::int64_t value) {
    photoCount_ = value;
    notify(&MosaicModel::photoCountChanged);
}

void MosaicModel::setMessage(const QString& value) {
    message_ = value;
    notify(&MosaicModel::messageChanged);
}

// ---------------------------------------------------------------------------------------------
// Derived members

bool MosaicModel::canGenerate() const { return mainURL_ && folderURL_ && !isWorking(); }

bool MosaicModel::canSave() const { return !result_.isNull() && !isWorking(); }

bool MosaicModel::canInspect() const { return canSave() && !records_.empty(); }

bool MosaicModel::canReplay() const { return canInspect(); }

bool MosaicModel::canControlAnimation() const {
    return isWorking() && animating() && totalCount_ > 0;
}

bool MosaicModel::hasPreview() const {
    return !result_.isNull() || !preview_.isNull() || !mainThumbnail_.isNull();
}

std::optional<std::int64_t> MosaicModel::analysedCount() const {
    if (!isBuilding() || photoCount_ <= 0 || totalCount_ > 0 ||
        progress_ > MosaicEngine::analysisShare)
        return std::nullopt;
    const double share = progress_ / MosaicEngine::analysisShare;
    return std::clamp<std::int64_t>(std::llround(share * double(photoCount_)), 0, photoCount_);
}

std::optional<double> MosaicModel::secondsLeft() const {
    if (!animating() || totalCount_ <= 0) return std::nullopt;
    const MosaicAnimationSpeed speed = animation_->speed();
    const std::int64_t left = std::max<std::int64_t>(totalCount_ - placedCount_, 0);
    const std::int64_t perStep = MosaicAnimationSpeeds::placementsPerFrame(speed, totalCount_);
    const std::int64_t steps = (left + perStep - 1) / perStep;
    // The last tile still fades in after its step.
    return double(steps) * MosaicAnimationSpeeds::placementInterval(speed) +
           (left > 0 ? MosaicPreview::fadeDuration : 0.0);
}

QSizeF MosaicModel::canvasSize() const {
    if (!result_.isNull()) return QSizeF(result_.width(), result_.height());
    if (!finishedImage_.isNull()) return QSizeF(finishedImage_.width(), finishedImage_.height());
    if (const std::optional<Size> size = animation_->bufferedCanvasSize()) {
        return QSizeF(size->width, size->height);
    }
    if (!preview_.isNull()) return QSizeF(preview_.width(), preview_.height());
    return QSizeF(1, 1);
}

const Picture& MosaicModel::inspectionImage() const {
    // During a replay the result is null and the picture is held in finishedImage_. The reference
    // is to a member, so what it shows changes with the next assignment.
    return !result_.isNull() ? result_ : finishedImage_;
}

// ---------------------------------------------------------------------------------------------
// Settings and animation state

void MosaicModel::invalidate(bool force) {
    if (!force && renderedSettings_ && *renderedSettings_ == settings_) return;
    if (isWorking()) {
        // A build or a replay of the discarded mosaic ends with it; left running, a replay
        // would wait forever for the finished image that goes below.
        abandonBuild();
        beforeBuild_.reset();
        resetAnimation();
        setActivity(Activity::idle);
        setProgress(0);
    }
    setResult(Picture());
    setPreview(Picture());
    finishedImage_ = Picture();
    setRecords({});
    setSelectedTile(std::nullopt);
    renderedSettings_.reset();
    setUnsavedResult(false);
    setPresentsProjectFile(false);
    setMessage(QStringLiteral("Settings changed. Create the mosaic again."));
}

void MosaicModel::resetAnimation() {
    animation_->stop();
    notify(&MosaicModel::isPausedChanged);
}

// ---------------------------------------------------------------------------------------------
// Generation

void MosaicModel::generate() {
    if (!canGenerate() || !mainURL_ || !folderURL_) return;
    beforeBuild_ = BeforeBuild{result_,     records_,  renderedSettings_, placedCount_,
                               totalCount_, progress_, unsavedResult_,    presentsProjectFile_};
    resetAnimation();
    setRecords({});
    setPreview(Picture());
    finishedImage_ = Picture();
    setPlacedCount(0);
    setTotalCount(0);
    setActivity(Activity::animatedBuild);
    setProgress(0);
    setResult(Picture());
    setUnsavedResult(false);
    setPresentsProjectFile(false);
    setPhotoCount(0);
    setZoom(MosaicZoom::fit);
    renderedSettings_ = settings_;
    setMessage(settings_.faceCropping ? QStringLiteral("Analyzing photos and detecting faces…")
                                      : QStringLiteral("Analyzing the photos in your folder…"));
    submitBuild(MosaicEngine::Request::from(*mainURL_, *folderURL_, settings_));
}

void MosaicModel::submitBuild(const MosaicEngine::Request& request) {
    abandonBuild();  // a build still running no longer belongs to what is shown
    detail::BuildJob::Events events{
        [this](const Placement& placement) { receive(placement); },
        [this](double fraction) { receiveProgress(fraction); },
        [this](const Image& image) {
            releaseBuild();
            receiveImage(image);
        },
        [this](const QString& message) {
            releaseBuild();
            receiveFailure(message);
        },
        [this](std::size_t count) { receivePhotoCount(count); },
    };
    try {
        build_ = std::make_unique<detail::BuildJob>(request, buildOperation_, std::move(events));
    } catch (const std::system_error&) {
        receiveFailure(
            detail::failureMessage(std::current_exception(), detail::FailureSource::build));
    }
}

void MosaicModel::abandonBuild() { build_.reset(); }

void MosaicModel::releaseBuild() {
    // This runs inside the job's own last event; the job goes once that event is handled.
    if (build_) build_.release()->deleteLater();
}

void MosaicModel::receive(const Placement& placement) {
    if (placement.record) appendRecord(*placement.record);
    setTotalCount(placement.total);
    if (!animating()) return;
    switch (animation_->add(placement)) {
        case detail::PlacementAnimation::Added::buffered:
            return;
        case detail::PlacementAnimation::Added::refused:
            // The build goes on without animation; its image is shown when it ends.
            setActivity(Activity::build);
            resetAnimation();
            setMessage(QStringLiteral("Finishing the print image…"));
            finishIfReady();
            return;
        case detail::PlacementAnimation::Added::started:
            setPreview(animation_->snapshot());
            setProgress(MosaicEngine::analysisShare);
            setMessage(QStringLiteral("Building your mosaic…"));
            return;
    }
}

void MosaicModel::receiveProgress(double fraction) {
    // While the animation runs it drives the bar past the analysis phase.
    if (fraction > MosaicEngine::analysisShare && animating()) return;
    setProgress(fraction);
}

void MosaicModel::receivePhotoCount(std::size_t count) {
    setPhotoCount(static_cast<std::int64_t>(count));
}

void MosaicModel::receiveImage(const Image& image) {
    // Held back here and not yet set as the result, so saving and inspecting stay disabled until
    // showFinished().
    finishedImage_ = Picture(image);
    // New work exists from here on, also while the animation is still catching up with it.
    setUnsavedResult(true);
    finishIfReady();
}

void MosaicModel::receiveFailure(const QString& message) {
    beforeBuild_.reset();
    resetAnimation();
    setPreview(Picture());
    setRecords({});
    setActivity(Activity::idle);
    setMessage(message);
}

void MosaicModel::finishIfReady() {
    if (finishedImage_.isNull()) return;
    if (animating() && !animation_->isCaughtUp()) return;
    showFinished();
}

void MosaicModel::showFinished() {
    beforeBuild_.reset();
    resetAnimation();
    setPreview(Picture());
    setResult(finishedImage_);
    setActivity(Activity::idle);
    setProgress(1);
    setMessage(readyMessage(finishedImage_));
}

void MosaicModel::stopBuild() {
    if (!canStop()) return;
    abandonBuild();
    resetAnimation();
    const BeforeBuild before = beforeBuild_.value_or(BeforeBuild{});
    beforeBuild_.reset();
    setPreview(Picture());
    finishedImage_ = before.result;
    setResult(before.result);
    setRecords(before.records);
    renderedSettings_ = before.renderedSettings;
    setPlacedCount(before.placedCount);
    setTotalCount(before.totalCount);
    setPhotoCount(0);
    setActivity(Activity::idle);
    setProgress(before.progress);
    setUnsavedResult(before.unsavedResult);
    setPresentsProjectFile(before.presentsProjectFile);
    setMessage(QStringLiteral("Build stopped."));
    // The settings may have been changed through the model while it built: the mosaic put back
    // goes when they no longer match it.
    checkSettings();
}

// ---------------------------------------------------------------------------------------------
// Animation

void MosaicModel::togglePause() {
    if (!animating()) return;
    animation_->togglePause();
    notify(&MosaicModel::isPausedChanged);
}

void MosaicModel::skipAnimation() {
    // Without a running animation there is nothing to skip; going on would replace the status
    // line of an idle window with "Finishing the print image…".
    if (!animating()) return;
    setActivity(Activity::build);
    resetAnimation();
    setMessage(QStringLiteral("Finishing the print image…"));
    finishIfReady();
}

void MosaicModel::replay() {
    if (result_.isNull() || records_.empty() || isWorking()) return;
    resetAnimation();
    finishedImage_ = result_;
    if (!animation_->replay(finishedImage_, records_)) return;
    setPreview(animation_->snapshot());
    setResult(Picture());
    setTotalCount(static_cast<std::int64_t>(records_.size()));
    setPlacedCount(0);
    setProgress(MosaicEngine::analysisShare);
    setActivity(Activity::replay);
    setMessage(QStringLiteral("Replaying your mosaic…"));
}

// ---------------------------------------------------------------------------------------------
// Documents and inspection

void MosaicModel::chooseMain() {
    if (const std::optional<Path> url = documents_->chooseImage()) chooseMain(*url);
}

void MosaicModel::chooseMain(const Path& location) {
    setMainURL(location);
    setMainThumbnail(Picture(MosaicEngine::thumbnail(location, MosaicSettings::mainThumbnailSize)));
    const Size pixels = MosaicCrop::sourcePixels(location);
    setMainIsPortrait(pixels.width < pixels.height);
    setZoom(MosaicZoom::fit);
    invalidate(true);
}

void MosaicModel::chooseFolder() {
    if (const std::optional<Path> url = documents_->chooseFolder()) chooseFolder(*url);
}

void MosaicModel::chooseFolder(const Path& location) {
    setFolderURL(location);
    invalidate(true);
}

void MosaicModel::saveProject() {
    if (result_.isNull() || isWorking() || mainThumbnail_.isNull() || !mainURL_ || !folderURL_) {
        return;
    }
    const std::optional<detail::DocumentCommands::Written> written =
        documents_->saveProject(projectFileURL_, [this] {
            return MosaicProject::assemble(settings_, animation_->speed(), *mainURL_, *folderURL_,
                                           mainThumbnail_.image(), result_.image(), records_);
        });
    if (!written) return;
    if (written->location) {
        setProjectFileURL(*written->location);
        setUnsavedResult(false);
        setPresentsProjectFile(true);
    }
    setMessage(written->message);
}

std::optional<MosaicModel::Path> MosaicModel::chooseProjectURL(MosaicFileChooser* chooser) {
    return detail::DocumentCommands::chooseProject(chooser);
}

void MosaicModel::openProject() {
    if (const std::optional<Path> url = documents_->chooseProject()) openProject(*url);
}

void MosaicModel::openProject(const Path& url) {
    detail::DocumentCommands::Opened opened = detail::DocumentCommands::openProject(url);
    if (!opened.loaded) {
        setMessage(opened.failure);
        return;
    }
    const MosaicProject::Loaded& loaded = *opened.loaded;
    const MosaicProject& project = loaded.project;
    // A build still running in this window no longer belongs to what is shown: its events
    // would mix its records into the opened mosaic and replace it when it ends.
    abandonBuild();
    beforeBuild_.reset();
    resetAnimation();
    setSelectedTile(std::nullopt);
    setProjectFileURL(url);
    // The settings controls take the stored settings; the window's rule hears of them only
    // below, once `renderedSettings_` matches them.
    settings_ = project.settings;
    for (const auto signal : {&MosaicModel::columnsChanged, &MosaicModel::colorStrengthChanged,
                              &MosaicModel::longEdgeInchesChanged, &MosaicModel::maxUsesChanged,
                              &MosaicModel::repeatGapChanged, &MosaicModel::faceCroppingChanged}) {
        notify(signal);
    }
    renderedSettings_ = project.settings;
    setAnimationSpeed(
        MosaicAnimationSpeeds::fromRaw(project.speed).value_or(MosaicAnimationSpeed::five));
    setMainURL(project.mainURL);
    setFolderURL(project.folderURL);
    setMainThumbnail(Picture(loaded.main));
    setMainIsPortrait(loaded.main.width() < loaded.main.height());
    finishedImage_ = Picture(loaded.mosaic);
    setResult(finishedImage_);
    setPreview(Picture());
    setRecords(project.tiles);
    setPlacedCount(static_cast<std::int64_t>(records_.size()));
    setTotalCount(static_cast<std::int64_t>(records_.size()));
    setActivity(Activity::idle);
    setProgress(1);
    setZoom(MosaicZoom::fit);
    setUnsavedResult(false);
    setPresentsProjectFile(true);
    setMessage(detail::DocumentCommands::openedMessage(url));
    checkSettings();
}

void MosaicModel::save(bool asPDF) {
    if (result_.isNull() || isWorking()) return;
    const std::optional<detail::DocumentCommands::Written> written =
        documents_->exportPrint(result_.image(), asPDF);
    if (!written) return;
    if (written->location) setUnsavedResult(false);
    setMessage(written->message);
    if (written->location) emit exported(*written->location);
}

void MosaicModel::showProjectInFinder() {
    if (projectFileURL_) documents_->reveal(*projectFileURL_);
}

void MosaicModel::inspectCenterTile() {
    if (result_.isNull() || isWorking() || records_.empty()) return;
    const QSizeF canvas = canvasSize();
    const double cx = canvas.width() / 2, cy = canvas.height() / 2;
    for (const MosaicTileRecord& record : records_) {
        const Rect& r = record.rect;
        if (r.minX() <= cx && cx < r.maxX() && r.minY() <= cy && cy < r.maxY()) {
            setSelectedTile(record);
            return;
        }
    }
    setSelectedTile(records_.front());
}

}  // namespace quorvel
