#include "workspace/MosaicModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <system_error>

#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QTimer>

#include "engine/MosaicAnalysisCache.h"
#include "engine/MosaicCrop.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicError.h"
#include "engine/MosaicExport.h"
#include "engine/MosaicFailure.h"
#include "engine/MosaicPreview.h"
#include "engine/ProcessMemory.h"
#include "project/MosaicProject.h"
#include "workspace/BuildThreads_p.h"
#include "workspace/MosaicFileChooser.h"

namespace quorvel {

namespace {

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

/// Truncation toward zero that stays defined for any double.
std::int64_t truncated(double value) {
    if (!std::isfinite(value)) return 0;
    constexpr double limit = 9.2e18;
    return static_cast<std::int64_t>(std::trunc(std::clamp(value, -limit, limit)));
}

/// The wait cursor over every window of a GUI application while a synchronous command writes
/// or reads a document on the GUI thread (seconds for a large print); nothing without one.
class BusyCursor {
  public:
    BusyCursor() : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (shown_) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~BusyCursor() {
        if (shown_) QGuiApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

  private:
    bool shown_;
};

QString fileName(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.filename().string()));
}

QString readyMessage(const Picture& image) {
    return QStringLiteral("Ready to print • %1 × %2 pixels • %3 DPI")
        .arg(image.width())
        .arg(image.height())
        .arg(MosaicSettings::printDPI);
}

/// Under a memory limit of the process, a picture is shown only when the limit also leaves room
/// for what the window takes to show it: the preview's reductions (a third of the picture) and
/// threads of its own. Qt's thread pools wait for ever for a thread they could not start.
/// Throws std::bad_alloc otherwise.
void requireRoomToShow(const Image& picture) {
    ProcessMemory::requireRoom(double(picture.byteCount()) / 2 + 64.0 * 1024 * 1024);
}

/// Message for an exception escaping a project save or load.
QString projectFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (MosaicProject::ProjectError e) {
        return QString::fromUtf8(description(e));
    } catch (const std::bad_alloc&) {
        return QString::fromUtf8(notEnoughMemoryDescription());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QString::fromUtf8(description(MosaicProject::ProjectError::invalid));
}

}  // namespace

std::shared_ptr<MosaicModel> MosaicModel::create(std::shared_ptr<MosaicFileChooser> chooser) {
    // Released on its own thread through the event loop, so the last reference may be dropped
    // from inside one of the model's own slots or a queued build event.
    std::shared_ptr<MosaicModel> model(new MosaicModel(std::move(chooser)), [](MosaicModel* m) {
        if (QCoreApplication::instance()) {
            m->deleteLater();
        } else {
            delete m;  // no event loop any more (process exit)
        }
    });
    // The owners share a handle of their own, so that the model learns when the last of them
    // lets go while a build (which holds `model` through shared_from_this) still runs.
    MosaicModel* raw = model.get();
    return std::shared_ptr<MosaicModel>(raw, [model = std::move(model)](MosaicModel* m) mutable {
        m->abandonBuild();
        model.reset();
    });
}

MosaicModel::MosaicModel(std::shared_ptr<MosaicFileChooser> chooser)
    : chooser_(std::move(chooser)),
      clock_(&steadySeconds),
      build_(&MosaicModel::engineBuild),
      zoom_(QStringLiteral("Fit")),
      message_(QStringLiteral("Choose a main image and a folder of photos.")) {}

MosaicModel::~MosaicModel() = default;

void MosaicModel::setFileChooser(std::shared_ptr<MosaicFileChooser> chooser) {
    chooser_ = std::move(chooser);
}

void MosaicModel::setClock(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock(&steadySeconds);
}

double MosaicModel::now() const { return clock_(); }

void MosaicModel::setBuildOperation(BuildOperation operation) {
    build_ = operation ? std::move(operation) : BuildOperation(&MosaicModel::engineBuild);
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
    emit changed();
}

void MosaicModel::checkSettings() {
    if (opening_) return;
    const MosaicSettings current = settings();
    if (current == announcedSettings_) return;
    announcedSettings_ = current;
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

void MosaicModel::setColumns(double value) {
    columns_ = value;
    notify(&MosaicModel::columnsChanged);
    checkSettings();
}

void MosaicModel::setColorStrength(double value) {
    colorStrength_ = value;
    notify(&MosaicModel::colorStrengthChanged);
    checkSettings();
}

void MosaicModel::setLongEdgeInches(std::int64_t value) {
    longEdgeInches_ = value;
    notify(&MosaicModel::longEdgeInchesChanged);
    checkSettings();
}

void MosaicModel::setMaxUses(std::int64_t value) {
    maxUses_ = value;
    notify(&MosaicModel::maxUsesChanged);
    checkSettings();
}

void MosaicModel::setRepeatGap(std::int64_t value) {
    repeatGap_ = value;
    notify(&MosaicModel::repeatGapChanged);
    checkSettings();
}

void MosaicModel::setFaceCropping(bool value) {
    faceCropping_ = value;
    notify(&MosaicModel::faceCroppingChanged);
    checkSettings();
}

void MosaicModel::setProgress(double value) {
    progress_ = value;
    notify(&MosaicModel::progressChanged);
}

void MosaicModel::setIsWorking(bool value) {
    isWorking_ = value;
    notify(&MosaicModel::isWorkingChanged);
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

void MosaicModel::setZoom(const QString& value) {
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

void MosaicModel::setAnimating(bool value) {
    animating_ = value;
    notify(&MosaicModel::animatingChanged);
}

void MosaicModel::setAnimationSpeed(MosaicAnimationSpeed value) {
    schedule_.setSpeed(value, now());
    notify(&MosaicModel::animationSpeedChanged);
}

void MosaicModel::setUnsavedResult(bool value) {
    unsavedResult_ = value;
    notify(&MosaicModel::unsavedResultChanged);
}

void MosaicModel::setMessage(const QString& value) {
    message_ = value;
    notify(&MosaicModel::messageChanged);
}

// ---------------------------------------------------------------------------------------------
// Derived members

MosaicSettings MosaicModel::settings() const {
    MosaicSettings s;
    s.columns = truncated(columns_);
    s.clarity = truncated(colorStrength_);
    s.inches = longEdgeInches_;
    s.maxUses = maxUses_;
    s.repeatGap = repeatGap_;
    s.faceCropping = faceCropping_;
    return s;
}

bool MosaicModel::canGenerate() const { return mainURL_ && folderURL_ && !isWorking_; }

bool MosaicModel::canSave() const { return !result_.isNull() && !isWorking_; }

bool MosaicModel::canInspect() const { return canSave() && !records_.empty(); }

bool MosaicModel::canReplay() const { return canInspect(); }

bool MosaicModel::canControlAnimation() const {
    return isWorking_ && animating_ && totalCount_ > 0;
}

bool MosaicModel::hasPreview() const {
    return !result_.isNull() || !preview_.isNull() || !mainThumbnail_.isNull();
}

QSizeF MosaicModel::canvasSize() const {
    if (!result_.isNull()) return QSizeF(result_.width(), result_.height());
    if (!finishedImage_.isNull()) return QSizeF(finishedImage_.width(), finishedImage_.height());
    if (!placements_.empty()) {
        const Size& size = placements_.front().canvasSize;
        return QSizeF(size.width, size.height);
    }
    if (!preview_.isNull()) return QSizeF(preview_.width(), preview_.height());
    return QSizeF(1, 1);
}

const Picture& MosaicModel::inspectionImage() const {
    return !result_.isNull() ? result_ : finishedImage_;
}

// ---------------------------------------------------------------------------------------------
// Settings and animation state

void MosaicModel::invalidate(bool force) {
    if (!force && renderedSettings_ && *renderedSettings_ == settings()) return;
    setResult(Picture());
    setPreview(Picture());
    finishedImage_ = Picture();
    setRecords({});
    setSelectedTile(std::nullopt);
    renderedSettings_.reset();
    setUnsavedResult(false);
    setMessage(QStringLiteral("Settings changed. Create the mosaic again."));
}

void MosaicModel::resetAnimation() {
    if (animationTimer_) {
        animationTimer_->stop();
        // This may run inside the timer's own timeout signal; let the event loop delete it.
        animationTimer_->deleteLater();
        animationTimer_ = nullptr;
    }
    placements_.clear();
    previewCanvas_.reset();
    schedule_.rewind();
    notify(&MosaicModel::isPausedChanged);
    replaying_ = false;
}

// ---------------------------------------------------------------------------------------------
// Generation

void MosaicModel::generate() {
    if (!canGenerate() || !mainURL_ || !folderURL_) return;
    resetAnimation();
    setRecords({});
    setPreview(Picture());
    finishedImage_ = Picture();
    setPlacedCount(0);
    setTotalCount(0);
    setAnimating(true);
    setIsWorking(true);
    setProgress(0);
    setResult(Picture());
    setUnsavedResult(false);
    setZoom(QStringLiteral("Fit"));
    const MosaicSettings current = settings();
    renderedSettings_ = current;
    setMessage(current.faceCropping ? QStringLiteral("Analyzing photos and detecting faces…")
                                    : QStringLiteral("Analyzing the photos in your folder…"));
    submitBuild(MosaicEngine::Request::from(*mainURL_, *folderURL_, current));
}

void MosaicModel::submitBuild(const MosaicEngine::Request& request) {
    abandonBuild();  // a build still running no longer belongs to what is shown
    const std::uint64_t serial = ++buildSerial_;
    // The job's strong reference keeps the model alive until the build's last event has been
    // handled; that event carries the reference back and drops it on the GUI thread.
    std::shared_ptr<MosaicModel> self = shared_from_this();
    auto job = [self = std::move(self), build = build_, serial,
                request](std::stop_token stop) mutable {
        MosaicModel* model = self.get();
        QPointer<MosaicModel> guard(model);
        // Each event is its own queued call to the model's thread; calls to one receiver from
        // one thread are delivered in the order they were posted.
        const auto post = [&](auto apply) {
            QMetaObject::invokeMethod(
                model,
                [guard, serial, apply = std::move(apply)]() {
                    if (guard && guard->isCurrentBuild(serial)) apply(guard.data());
                },
                Qt::QueuedConnection);
        };
        Image image;
        QString failure;
        bool cancelled = false;
        try {
            image = build(
                request,
                [&](const Placement& placement) {
                    post([placement](MosaicModel* m) { m->receive(placement); });
                },
                [&](double fraction) {
                    post([fraction](MosaicModel* m) { m->receiveProgress(fraction); });
                },
                stop);
            if (!image.isNull()) requireRoomToShow(image);
            if (image.isNull())
                failure = QString::fromUtf8(description(MosaicError::cannotCreateImage));
        } catch (MosaicEngine::Cancelled) {
            cancelled = true;
        } catch (const MosaicFailure& error) {
            failure = QString::fromStdString(description(error));
        } catch (MosaicError error) {
            failure = QString::fromUtf8(description(error));
        } catch (const std::bad_alloc&) {
            failure = QString::fromUtf8(notEnoughMemoryDescription());
        } catch (...) {
            // Library failures that escaped the engine end the build like a render failure.
            failure = QString::fromUtf8(description(MosaicError::cannotCreateImage));
        }
        // The last event owns the model's reference, so the model is released on its own
        // thread only after this event ran (or was dropped).
        QMetaObject::invokeMethod(
            model,
            [guard, serial, keep = std::move(self), image = std::move(image),
             failure = std::move(failure), cancelled]() {
                if (!guard) return;
                --guard->runningBuilds_;
                if (cancelled || !guard->isCurrentBuild(serial)) return;
                if (failure.isEmpty()) {
                    guard->receiveImage(image);
                } else {
                    guard->receiveFailure(failure);
                }
            },
            Qt::QueuedConnection);
    };
    try {
        buildStop_ = detail::BuildThreads::start(std::move(job));
    } catch (const std::system_error&) {
        // No thread for the build: the system is out of the memory or threads it takes.
        receiveFailure(QString::fromUtf8(notEnoughMemoryDescription()));
        return;
    }
    ++runningBuilds_;
}

void MosaicModel::abandonBuild() { buildStop_.request_stop(); }

void MosaicModel::receive(const Placement& placement) {
    if (placement.record) appendRecord(*placement.record);
    setTotalCount(placement.total);
    if (!animating_) return;
    placements_.push_back(placement);
    if (previewCanvas_) return;
    previewCanvas_ = MosaicPreview::create(placement.canvasSize);
    if (!previewCanvas_) {
        setAnimating(false);
        resetAnimation();
        setMessage(QStringLiteral("Finishing the print image…"));
        finishIfReady();
        return;
    }
    setPreview(Picture(previewCanvas_->snapshot()));
    setProgress(0.45);
    setMessage(QStringLiteral("Building your mosaic…"));
    startAnimationTimer();
}

void MosaicModel::receiveProgress(double fraction) {
    // While the animation runs it drives the bar past the analysis phase.
    if (fraction > 0.45 && animating_) return;
    setProgress(fraction);
}

void MosaicModel::receiveImage(const Image& image) {
    finishedImage_ = Picture(image);
    // New work exists from here on, also while the animation is still catching up with it.
    setUnsavedResult(true);
    finishIfReady();
}

void MosaicModel::receiveFailure(const QString& description) {
    resetAnimation();
    setPreview(Picture());
    setRecords({});
    setAnimating(false);
    setIsWorking(false);
    setMessage(description);
}

void MosaicModel::finishIfReady() {
    const std::size_t required = replaying_ ? records_.size() : placements_.size();
    if (finishedImage_.isNull()) return;
    if (animating_) {
        if (schedule_.next() != required) return;
        if (previewCanvas_ && previewCanvas_->hasActiveFades()) return;
    }
    showFinished();
}

void MosaicModel::showFinished() {
    resetAnimation();
    setPreview(Picture());
    setResult(finishedImage_);
    setAnimating(false);
    setIsWorking(false);
    setProgress(1);
    setMessage(readyMessage(finishedImage_));
}

// ---------------------------------------------------------------------------------------------
// Animation

void MosaicModel::startAnimationTimer() {
    if (animationTimer_) {
        animationTimer_->stop();
        animationTimer_->deleteLater();
    }
    schedule_.start(now());
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    // About 30 ticks a second, but never closer together than the shortest placement interval
    // (1/30 s): a tick due 33 ms after the last one would find the next placement not yet due
    // and every other tick would start nothing, halving the fastest speeds.
    timer->setInterval(std::chrono::milliseconds(34));
    // The tick holds the model only weakly.
    connect(timer, &QTimer::timeout, timer, [weak = QPointer<MosaicModel>(this)] {
        if (weak) weak->advancePreview();
    });
    animationTimer_ = timer;
    timer->start();
}

void MosaicModel::advancePreview() {
    // While paused the fades are not advanced either, so the canvas stands still.
    if (schedule_.isPaused()) return;
    const double time = now();
    const std::size_t available = replaying_ ? records_.size() : placements_.size();
    const MosaicAnimationSchedule::Step step = schedule_.advance(time, available, totalCount_);
    if (!step.empty()) {
        const QSizeF canvas = canvasSize();
        for (std::size_t i = step.first; i < step.end; ++i) {
            if (replaying_ && !finishedImage_.isNull()) {
                const MosaicTileRecord& record = records_[i];
                const Image cut = record.adjustedTile(finishedImage_.image());
                if (cut.isNull()) continue;
                Image tile = MosaicEngine::reduced(cut, 64);
                if (tile.isNull() || !previewCanvas_) continue;
                Placement placement;
                placement.image = std::move(tile);
                placement.rect = record.rect;
                placement.canvasSize = Size{canvas.width(), canvas.height()};
                placement.number = record.id;
                placement.total = totalCount_;
                previewCanvas_->beginFade(placement, time);
            } else if (previewCanvas_ && i < placements_.size()) {
                previewCanvas_->beginFade(placements_[i], time);
            }
        }
        setPlacedCount(static_cast<std::int64_t>(step.end));
        setProgress(0.45 +
                    0.55 * double(placedCount_) / double(std::max<std::int64_t>(totalCount_, 1)));
    }
    if (previewCanvas_ && previewCanvas_->updateFades(time)) {
        setPreview(Picture(previewCanvas_->snapshot()));
    }
    finishIfReady();
}

void MosaicModel::togglePause() {
    if (!animating_) return;
    const double time = now();
    if (schedule_.isPaused()) {
        // Running fades go on from where they stopped.
        const double elapsed = schedule_.resume(time);
        if (previewCanvas_) previewCanvas_->delayFades(elapsed);
    } else {
        schedule_.pause(time);
    }
    notify(&MosaicModel::isPausedChanged);
}

void MosaicModel::skipAnimation() {
    // Without a running animation there is nothing to skip; going on would replace the status
    // line of an idle window with "Finishing the print image…".
    if (!animating_) return;
    setAnimating(false);
    resetAnimation();
    setMessage(QStringLiteral("Finishing the print image…"));
    finishIfReady();
}

void MosaicModel::replay() {
    if (result_.isNull() || records_.empty() || isWorking_) return;
    resetAnimation();
    finishedImage_ = result_;
    previewCanvas_ = MosaicPreview::create(
        Size{double(finishedImage_.width()), double(finishedImage_.height())});
    if (!previewCanvas_) return;
    replaying_ = true;
    setPreview(Picture(previewCanvas_->snapshot()));
    setResult(Picture());
    setTotalCount(static_cast<std::int64_t>(records_.size()));
    setPlacedCount(0);
    setProgress(0.45);
    setAnimating(true);
    setIsWorking(true);
    setMessage(QStringLiteral("Replaying your mosaic…"));
    startAnimationTimer();
}

// ---------------------------------------------------------------------------------------------
// Documents and inspection

void MosaicModel::chooseMain() {
    if (!chooser_) return;
    if (const std::optional<Path> url = chooser_->chooseImage(MosaicFileChooser::imageFilter())) {
        chooseMain(*url);
    }
}

void MosaicModel::chooseMain(const Path& location) {
    setMainURL(location);
    setMainThumbnail(Picture(MosaicEngine::thumbnail(location, MosaicSettings::mainThumbnailSize)));
    const Size pixels = MosaicCrop::sourcePixels(location);
    setMainIsPortrait(pixels.width < pixels.height);
    setZoom(QStringLiteral("Fit"));
    invalidate(true);
}

void MosaicModel::chooseFolder() {
    if (!chooser_) return;
    if (const std::optional<Path> url = chooser_->chooseFolder()) chooseFolder(*url);
}

void MosaicModel::chooseFolder(const Path& location) {
    setFolderURL(location);
    invalidate(true);
}

void MosaicModel::saveProject() {
    if (result_.isNull() || isWorking_ || mainThumbnail_.isNull() || !mainURL_ || !folderURL_) {
        return;
    }
    if (!chooser_) return;
    const MosaicFileChooser::Filter& filter = MosaicFileChooser::projectSaveFilter();
    // A project opened as "Old.mos" is saved as "Old.qvrz".
    QString suggested = QStringLiteral("My Mosaic.qvrz");
    if (projectFileURL_) {
        const Path name = projectFileURL_->filename();
        suggested =
            fileName(MosaicFileChooser::projectOpenFilter().accepts(name) ? name.stem() : name) +
            QStringLiteral(".qvrz");
    }
    std::optional<Path> directory;
    if (projectFileURL_) directory = projectFileURL_->parent_path();
    const std::optional<Path> chosen = chooser_->chooseSaveLocation(suggested, directory, filter);
    if (!chosen) return;
    const std::optional<Path> url = withExtension(*chosen, filter);
    if (!url) return;
    try {
        const BusyCursor busy;
        MosaicProject::assemble(settings(), schedule_.speed(), *mainURL_, *folderURL_,
                                mainThumbnail_.image(), result_.image(), records_)
            .save(*url);
    } catch (...) {
        setMessage(projectFailure(std::current_exception()));
        return;
    }
    setProjectFileURL(*url);
    setUnsavedResult(false);
    setMessage(QStringLiteral("Project saved: ") + fileName(*url));
}

std::optional<MosaicModel::Path> MosaicModel::chooseProjectURL(MosaicFileChooser* chooser) {
    if (!chooser) return std::nullopt;
    return chooser->chooseProjectToOpen(MosaicFileChooser::projectOpenFilter());
}

void MosaicModel::openProject() {
    if (const std::optional<Path> url = chooseProjectURL(chooser_.get())) openProject(*url);
}

void MosaicModel::openProject(const Path& url) {
    MosaicProject::Loaded loaded;
    try {
        const BusyCursor busy;
        loaded = MosaicProject::load(url);
        requireRoomToShow(loaded.mosaic);
    } catch (...) {
        setMessage(projectFailure(std::current_exception()));
        return;
    }
    const MosaicProject& project = loaded.project;
    // A build still running in this window no longer belongs to what is shown: its events
    // would mix its records into the opened mosaic and replace it when it ends.
    ++buildSerial_;
    abandonBuild();
    opening_ = true;
    resetAnimation();
    setSelectedTile(std::nullopt);
    setProjectFileURL(url);
    setColumns(double(project.settings.columns));
    setColorStrength(double(project.settings.clarity));
    setLongEdgeInches(project.settings.inches);
    setMaxUses(project.settings.maxUses);
    setRepeatGap(project.settings.repeatGap);
    setFaceCropping(project.settings.faceCropping);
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
    setIsWorking(false);
    setAnimating(false);
    setProgress(1);
    setZoom(QStringLiteral("Fit"));
    setUnsavedResult(false);
    setMessage(QStringLiteral("Opened ") + fileName(url) +
               QStringLiteral(". Ready to inspect, replay, or export."));
    opening_ = false;
    checkSettings();
}

void MosaicModel::save(bool asPDF) {
    if (result_.isNull() || isWorking_ || !chooser_) return;
    const MosaicFileChooser::Filter& filter =
        asPDF ? MosaicFileChooser::pdfFilter() : MosaicFileChooser::pngFilter();
    const std::optional<Path> chosen = chooser_->chooseSaveLocation(
        asPDF ? QStringLiteral("Quorvel.pdf") : QStringLiteral("Quorvel.png"), std::nullopt,
        filter);
    if (!chosen) return;
    const std::optional<Path> url = withExtension(*chosen, filter);
    if (!url) return;
    try {
        const BusyCursor busy;
        if (asPDF) {
            MosaicExport::savePDF(result_.image(), *url, MosaicSettings::printDPI);
        } else {
            MosaicExport::savePNG(result_.image(), *url, MosaicSettings::printDPI);
        }
    } catch (MosaicExport::ExportError error) {
        setMessage(QString::fromUtf8(description(error)));
        return;
    } catch (const std::bad_alloc&) {
        setMessage(QString::fromUtf8(notEnoughMemoryDescription()));
        return;
    } catch (...) {
        setMessage(QString::fromUtf8(description(MosaicExport::ExportError::cannotSave)));
        return;
    }
    setUnsavedResult(false);
    setMessage(QStringLiteral("Saved ") + fileName(*url) + QStringLiteral(" • ") +
               QString::number(MosaicSettings::printDPI) + QStringLiteral(" DPI"));
}

std::optional<MosaicModel::Path> MosaicModel::withExtension(
    const Path& chosen, const MosaicFileChooser::Filter& filter) {
    if (filter.accepts(chosen)) return chosen;
    // The chooser confirmed replacing `chosen`, not the file with the extension added.
    Path url = chosen;
    url += "." + filter.extensions.front().toStdString();
    std::error_code ec;
    if (std::filesystem::symlink_status(url, ec).type() != std::filesystem::file_type::not_found &&
        !ec && !chooser_->confirmReplace(url)) {
        return std::nullopt;
    }
    return url;
}

void MosaicModel::showProjectInFinder() {
    if (!projectFileURL_ || !chooser_) return;
    chooser_->reveal(*projectFileURL_);
}

void MosaicModel::inspectCenterTile() {
    if (result_.isNull() || isWorking_ || records_.empty()) return;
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
