#include "app/MosaicWorkspaceWindow.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/Paths_p.h"
#include "app/WorkspaceWidgets_p.h"
#include "desktop/FileManager.h"
#include "engine/MosaicAnimationSpeed.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicError.h"
#include "engine/MosaicFailure.h"
#include "engine/MosaicSettings.h"
#include "preview/MosaicScrollView.h"
#include "preview/MosaicTileInspector.h"
#include "preview/MosaicViewport.h"
#include "style/Symbol.h"
#include "style/SymbolLabel.h"
#include "style/TextStyle.h"
#include "workspace/MosaicFileChooser.h"
#include "workspace/MosaicModel.h"
#include "workspace/MosaicZoom.h"

namespace quorvel {

namespace {

using style::Text;

constexpr int outerMargin = 16;
constexpr int sidebarWidth = 350;
/// The sidebar may be widened this far by its divider.
constexpr int sidebarMaximumWidth = 640;
// The progress bar is one widget shared by both layouts, so each layout sets its own width on it.
constexpr int wideProgressWidth = 130;
constexpr int sidebarProgressWidth = 75;
constexpr int zoomWidth = 170;
// These are minimum sizes of the page inside the window. In the sidebar layout, 880 pixels less
// 350 for the sidebar and 32 for margins leave 498 for the preview, minus the width of the
// divider.
constexpr QSize wideMinimum(780, 700);
constexpr QSize sidebarMinimum(880, 700);

// Fills the subtitle while the model has no project file to name.
const QString noProjectText = QStringLiteral("Build one picture from your own photos.");

/// The last path component of `path`, also for a folder given with a trailing separator.
QString lastComponent(const std::filesystem::path& path) {
    // For /photos/tiles/ the filename is empty, and the parent path /photos/tiles then yields
    // tiles. The root directory has no name either way and gives an empty string.
    std::filesystem::path name = path.filename();
    if (name.empty()) name = path.parent_path().filename();
    return qtPath(name);
}

QFrame* divider(QFrame::Shape shape, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

/// Caption text in the secondary colour that wraps onto further lines.
QLabel* wrappedCaption(const QString& text, QWidget* parent) {
    QLabel* label = style::label(text, Text::caption, parent, QPalette::PlaceholderText);
    label->setWordWrap(true);
    // Ignored makes the layout disregard the width the text would like, so a long message wraps
    // instead of widening the window.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

/// A group box whose title row carries a symbol of the icon theme when it has one; the box's
/// content goes into the returned layout (spacing 10, padded 6).
QVBoxLayout* groupBox(QGroupBox* box, const QString& title, const QStringList& icons) {
    // The visible title is a label inside the box and not the box's own title property, so
    // assistive technology has to be given the name separately.
    box->setAccessibleName(title);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(10);
    layout->addWidget(style::symbolTitle(title, icons, Text::headline, box));
    return layout;
}

/// A picker's items: each one's text and value.
using Choices = std::vector<std::pair<QString, qint64>>;

Choices inchesChoices() {
    Choices choices;
    for (const std::int64_t value : MosaicSettings::inchesValues) {
        choices.emplace_back(QString::number(value) + QStringLiteral(" inches"), value);
    }
    return choices;
}

Choices usesChoices() {
    Choices choices;
    for (const std::int64_t value : MosaicSettings::maxUsesValues) {
        choices.emplace_back(value == 0 ? QStringLiteral("Unlimited")
                                        : QString::number(value) + QStringLiteral(" uses"),
                             value);
    }
    return choices;
}

Choices spacingChoices() {
    Choices choices;
    const MosaicSettings::Range range = MosaicSettings::repeatGapRange;
    for (std::int64_t value = range.minimum; value <= range.maximum; value += range.step) {
        choices.emplace_back(value == 0 ? QStringLiteral("Off")
                                        : QString::number(value) + QStringLiteral(" tile radius"),
                             value);
    }
    return choices;
}

Choices matchingChoices() {
    Choices choices;
    for (const MosaicSettings::Matching value : MosaicSettings::matchingValues) {
        choices.emplace_back(value == MosaicSettings::Matching::fine ? QStringLiteral("Fine")
                                                                     : QStringLiteral("Standard"),
                             qint64(value));
    }
    return choices;
}

Choices speedChoices() {
    Choices choices;
    for (const MosaicAnimationSpeed speed : MosaicAnimationSpeeds::allCases()) {
        choices.emplace_back(QString::fromStdString(MosaicAnimationSpeeds::title(speed)),
                             MosaicAnimationSpeeds::rawValue(speed));
    }
    return choices;
}

/// Keeps `widget`'s room in its layout while it is hidden (true), or gives it back.
void setRetainsSize(QWidget* widget, bool retain) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(retain);
    widget->setSizePolicy(policy);
}

/// "12 s left", "about 3 min left": the time the animation still needs.
QString timeLeftText(double seconds) {
    if (seconds < 59.5) return QStringLiteral("%1 s left").arg(std::lround(seconds));
    return QStringLiteral("about %1 min left").arg(std::lround(std::ceil(seconds / 60)));
}

/// Selects the item whose data is `value` without emitting; none (an empty box) when no item
/// has it, so that a value the choices lack is never replaced by another.
void showChoice(QComboBox* box, const QVariant& value) {
    const QSignalBlocker blocker(box);
    // findData returns -1 when nothing matches, and index -1 is what empties the box. With choices
    // 0, 5 and 10, a model value of 7 therefore shows as blank.
    box->setCurrentIndex(box->findData(value));
}

}  // namespace

/// Every widget of the window. The persistent ones are made once and moved between the two
/// layouts, so focus, bindings and the viewport's state survive a switch.
struct MosaicWorkspaceWindow::Widgets {
    std::optional<bool> sidebar;  // the layout shown; none before the first

    QWidget* header = nullptr;
    ElidedLabel* subtitle = nullptr;

    QGroupBox* images = nullptr;
    QWidget* imagesContent = nullptr;
    QPushButton* chooseMain = nullptr;
    ElidedLabel* mainName = nullptr;
    QPushButton* chooseFolder = nullptr;
    ElidedLabel* folderName = nullptr;
    /// Shows the model's settings in each setting's control, without writing back.
    std::vector<std::function<void(const MosaicSettings&)>> settingViews;
    /// The controls outside the images group that are disabled while the model works.
    std::vector<QWidget*> lockedWhileWorking;

    QGroupBox* output = nullptr;
    QComboBox* speed = nullptr;

    QWidget* actions = nullptr;
    QPushButton* create = nullptr;
    QPushButton* exportButton = nullptr;
    QProgressBar* progress = nullptr;
    /// The progress bar's width in the layout shown (it may widen for its text).
    int progressWidth = wideProgressWidth;

    QLabel* message = nullptr;
    QPushButton* replay = nullptr;
    QWidget* animation = nullptr;
    QLabel* placed = nullptr;
    QHBoxLayout* animationButtons = nullptr;
    QPushButton* pause = nullptr;
    QPushButton* skip = nullptr;

    /// The sidebar layout's divider between the settings and the preview; null in the wide
    /// layout.
    QSplitter* splitter = nullptr;
    /// The divider's state to take on when the sidebar layout is shown next.
    QByteArray sidebarState;

    QWidget* previewArea = nullptr;
    QComboBox* zoom = nullptr;
    QCheckBox* inspect = nullptr;
    QLabel* lowResolution = nullptr;
    // Has two pages, the viewport and the placeholder; refreshPreview decides which one is on
    // view.
    QStackedWidget* pictures = nullptr;
    MosaicViewport* viewport = nullptr;
    QWidget* placeholder = nullptr;
    QLabel* hint = nullptr;

    /// The viewport shows the result or the preview (clicks select tiles), not the thumbnail.
    bool showsMosaic = false;
    // While it is active a refresh is already due, which is how scheduleRefresh merges several
    // changes into one.
    QTimer* refreshTimer = nullptr;
    // The dialog for the selected tile, or null when none is open. A QPointer turns null by itself
    // if the dialog is deleted elsewhere.
    QPointer<MosaicTileInspector> inspector;
};

// Takes a share in the model, which must not be null, as the methods dereference it without a
// check. The closing refresh is needed because makeWidgets does not read the model's current
// values into the controls.
MosaicWorkspaceWindow::MosaicWorkspaceWindow(std::shared_ptr<MosaicModel> model, QWidget* parent)
    : QMainWindow(parent), model_(std::move(model)), widgets_(std::make_unique<Widgets>()) {
    Q_ASSERT(model_);
    // The default opens the project in this same window. A caller that wants it elsewhere replaces
    // the handler with setOpenHandler.
    openHandler_ = [](MosaicWorkspaceWindow& window, const Path& project) {
        window.model().openProject(project);
    };
    setAcceptDrops(true);
    setWindowTitle(QStringLiteral("Quorvel"));
    makeWidgets();
    arrange();
    bindModel();
    refresh();
}

// Takes the parts down by hand while widgets_ and model_ are still alive. Left to itself, C++
// would destroy the members first and let the QWidget base delete the child widgets afterwards, so
// a handler running at that point would meet state that is gone.
MosaicWorkspaceWindow::~MosaicWorkspaceWindow() {
    // The inspector is a child that would otherwise clear the selection of a model that this
    // window is letting go of.
    if (widgets_->inspector) {
        widgets_->inspector->disconnect(this);
        delete widgets_->inspector;
    }
    // The model is shared and may live on after the window. Qt would cut these connections only in
    // the QObject destructor, which runs after the members have been destroyed.
    model_->disconnect(this);
    // The controls go while the state their connections use still exists.
    delete centralWidget();
}

MosaicModel& MosaicWorkspaceWindow::model() const { return *model_; }

// Gives out the shared pointer, so that a caller can keep the model alive beyond the window.
const std::shared_ptr<MosaicModel>& MosaicWorkspaceWindow::sharedModel() const { return model_; }

// closeEvent asks the guard, and a result of true lets the window close. An empty function means
// closing without a question.
void MosaicWorkspaceWindow::setCloseGuard(CloseGuard guard) { closeGuard_ = std::move(guard); }

// Replaces the handler set by the constructor. With an empty function openLocation does nothing
// for a project.
void MosaicWorkspaceWindow::setOpenHandler(OpenHandler handler) {
    openHandler_ = std::move(handler);
}

// Tells which layout is in place, not which one the model calls for at the moment; also false
// before the first layout.
bool MosaicWorkspaceWindow::showsSidebar() const { return widgets_->sidebar.value_or(false); }

void MosaicWorkspaceWindow::stepZoom(int direction) {
    Widgets& w = *widgets_;
    if (direction == 0 || !model_->hasPreview() || w.pictures->currentWidget() != w.viewport)
        return;
    MosaicScrollView* view = w.viewport->scrollView();
    // The model's choice, which the view takes over only on the next refresh: key presses that
    // come faster than that step on from each other. A magnification of the user's own
    // (custom) is the view's.
    const std::optional<double> chosen = view->magnificationFor(model_->zoom());
    const double current = chosen ? std::clamp(*chosen, MosaicScrollView::minimumMagnification,
                                               MosaicScrollView::maximumMagnification)
                                  : view->magnification();
    std::optional<std::pair<double, MosaicZoom>> next;
    for (const MosaicZoom choice : MosaicZooms::allCases()) {
        const std::optional<double> m = view->magnificationFor(choice);
        if (!m || !(*m > 0)) continue;
        const double clamped = std::clamp(*m, MosaicScrollView::minimumMagnification,
                                          MosaicScrollView::maximumMagnification);
        // Choices within a hair of the magnification shown are the one shown.
        const bool beyond = direction > 0 ? clamped > current * 1.001 : clamped < current / 1.001;
        if (!beyond) continue;
        if (!next || (direction > 0 ? clamped < next->first : clamped > next->first))
            next = std::pair(clamped, choice);
    }
    if (next) model_->setZoom(next->second);
}

QByteArray MosaicWorkspaceWindow::sidebarState() const {
    const Widgets& w = *widgets_;
    return w.splitter ? w.splitter->saveState() : w.sidebarState;
}

void MosaicWorkspaceWindow::restoreSidebarState(const QByteArray& state) {
    Widgets& w = *widgets_;
    if (!w.splitter) {
        // Tried on a splitter of the sidebar's kind first, so that only state it takes is kept.
        QSplitter probe(Qt::Horizontal);
        probe.addWidget(new QWidget(&probe));
        probe.addWidget(new QWidget(&probe));
        if (probe.restoreState(state)) w.sidebarState = state;
        return;
    }
    if (w.splitter->restoreState(state)) w.sidebarState = state;
}

void MosaicWorkspaceWindow::refreshNow() {
    refresh();
    // Layouts settle through posted requests; the widgets' new sizes apply before the next
    // drawing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (centralWidget() && centralWidget()->layout()) centralWidget()->layout()->activate();
    if (layout()) layout()->activate();
}

void MosaicWorkspaceWindow::makeWidgets() {
    // The groups in the window's reading order, which is also the keyboard focus order.
    makeHeader();
    makeImagesGroup();
    makeOutputGroup();
    makeActionRow();
    makeStatusArea();
    makePreviewArea();

    Widgets& w = *widgets_;
    w.refreshTimer = new QTimer(this);
    w.refreshTimer->setSingleShot(true);
    w.refreshTimer->setInterval(0);
    connect(w.refreshTimer, &QTimer::timeout, this, &MosaicWorkspaceWindow::refresh);
}

void MosaicWorkspaceWindow::makeHeader() {
    Widgets& w = *widgets_;
    w.header = new QWidget(this);
    auto* layout = new QVBoxLayout(w.header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(style::weighted(
        style::label(QStringLiteral("Quorvel"), Text::title2, w.header), QFont::Bold));
    w.subtitle = new ElidedLabel(w.header);
    w.subtitle->setFont(style::font(Text::caption, w.subtitle->font()));
    w.subtitle->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(w.subtitle);
}

void MosaicWorkspaceWindow::makeImagesGroup() {
    // "Images & appearance": disabled as a whole while a build or replay runs.
    Widgets& w = *widgets_;
    w.images = new QGroupBox(this);
    QVBoxLayout* box = groupBox(w.images, QStringLiteral("Images & appearance"),
                                {QStringLiteral("image-x-generic")});
    box->setContentsMargins(6 + 6, 6 + 6, 6 + 6, 6 + 6);
    w.imagesContent = new QWidget(w.images);
    box->addWidget(w.imagesContent);
    box->addStretch(1);
    auto* layout = new QVBoxLayout(w.imagesContent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const auto picker = [&](const QString& title, QPushButton*& button, ElidedLabel*& name,
                            auto action) {
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        column->addWidget(
            style::label(title, Text::caption, w.imagesContent, QPalette::PlaceholderText));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        button = new QPushButton(QStringLiteral("Choose…"), w.imagesContent);
        button->setAccessibleName(QStringLiteral("Choose ") + title.toLower());
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(button, &QPushButton::clicked, this, action);
        row->addWidget(button, 0, Qt::AlignVCenter);
        name = new ElidedLabel(w.imagesContent);
        name->setAccessibleName(title);
        row->addWidget(name, 1, Qt::AlignVCenter);
        column->addLayout(row);
        layout->addLayout(column);
    };
    picker(QStringLiteral("Main image"), w.chooseMain, w.mainName,
           [this] { model_->chooseMain(); });
    picker(QStringLiteral("Tile photos"), w.chooseFolder, w.folderName,
           [this] { model_->chooseFolder(); });
    layout->addWidget(divider(QFrame::HLine, w.imagesContent));

    // The settings' sliders; each shows the model's value on every refresh.
    const auto slider = [&](const QString& title, MosaicSettings::Range range,
                            SettingSlider::ValueText text, SettingSlider::Moved moved,
                            std::int64_t MosaicSettings::*field) {
        auto* control =
            new SettingSlider(title, range, std::move(text), std::move(moved), w.imagesContent);
        w.settingViews.push_back(
            [control, field](const MosaicSettings& s) { control->display(s.*field); });
        layout->addWidget(control);
        return control;
    };
    slider(
        QStringLiteral("Detail"), MosaicSettings::columnsRange,
        [](std::int64_t value) { return QString::number(value) + QStringLiteral(" columns"); },
        [this](std::int64_t value) { model_->setColumns(double(value)); },
        &MosaicSettings::columns);
    slider(
        QStringLiteral("Portrait clarity"), MosaicSettings::clarityRange,
        [](std::int64_t value) { return QString::number(value) + QStringLiteral("%"); },
        [this](std::int64_t value) { model_->setColorStrength(double(value)); },
        &MosaicSettings::clarity)
        ->setToolTip(QStringLiteral(
            "Adjusts tile colors and contrast to match the main image. Original photo files are "
            "never edited."));
}

void MosaicWorkspaceWindow::makeOutputGroup() {
    // "Output & placement". The icon themes have no sliders symbol; their settings icon is the
    // nearest ("preferences-other" is a box of assorted things in Adwaita).
    Widgets& w = *widgets_;
    w.output = new QGroupBox(this);
    QVBoxLayout* box =
        groupBox(w.output, QStringLiteral("Output & placement"),
                 {QStringLiteral("preferences-system"), QStringLiteral("preferences-other")});
    box->setContentsMargins(6 + 6, 6 + 6, 6 + 6, 6 + 6);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);
    int row = 0;
    std::vector<QComboBox*> pickers;
    const auto picker = [&](const QString& title, const Choices& choices) {
        auto* label = new QLabel(title + QStringLiteral(":"), w.output);
        auto* combo = new QComboBox(w.output);
        combo->setAccessibleName(title);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        for (const auto& [text, value] : choices) combo->addItem(text, QVariant(value));
        label->setBuddy(combo);
        grid->addWidget(label, row, 0);
        grid->addWidget(combo, row, 1, Qt::AlignLeft);
        ++row;
        pickers.push_back(combo);
        return combo;
    };
    // A setting's picker: choosing an item calls `write` with its value; every refresh shows
    // the model's value, and the picker is locked while the model works.
    const auto setting = [&](const QString& title, const Choices& choices,
                             std::int64_t MosaicSettings::*field,
                             void (MosaicModel::*write)(std::int64_t)) {
        QComboBox* combo = picker(title, choices);
        connect(combo, &QComboBox::activated, this, [this, combo, write](int index) {
            ((*model_).*write)(combo->itemData(index).toLongLong());
        });
        w.settingViews.push_back([combo, field](const MosaicSettings& s) {
            showChoice(combo, QVariant(qint64(s.*field)));
        });
        w.lockedWhileWorking.push_back(combo);
        return combo;
    };

    setting(QStringLiteral("Print size"), inchesChoices(), &MosaicSettings::inches,
            &MosaicModel::setLongEdgeInches);
    setting(QStringLiteral("Maximum photo uses"), usesChoices(), &MosaicSettings::maxUses,
            &MosaicModel::setMaxUses);
    setting(QStringLiteral("Repeat spacing"), spacingChoices(), &MosaicSettings::repeatGap,
            &MosaicModel::setRepeatGap)
        ->setToolTip(QStringLiteral(
            "Keeps repeated photos apart, including diagonal neighbors. Strict limits require "
            "more source photos."));
    // The matching has no setter of its own on the model: the picker writes all settings.
    QComboBox* matching = picker(QStringLiteral("Matching"), matchingChoices());
    matching->setToolTip(QStringLiteral(
        "Fine compares each tile with more of the main image, places photos across the whole "
        "mosaic at once, never next to a copy of themselves, and blends each tile into the colors "
        "around it. The mosaic looks more like the main image; building takes longer."));
    connect(matching, &QComboBox::activated, this, [this, matching](int index) {
        MosaicSettings settings = model_->settings();
        settings.matching = MosaicSettings::Matching(matching->itemData(index).toLongLong());
        model_->setSettings(settings);
    });
    w.settingViews.push_back([matching](const MosaicSettings& s) {
        showChoice(matching, QVariant(qint64(s.matching)));
    });
    w.lockedWhileWorking.push_back(matching);
    auto* faces = new QCheckBox(QStringLiteral("Crop around detected faces"), w.output);
    faces->setAccessibleName(faces->text());
    faces->setToolTip(QStringLiteral(
        "Uses local face detection. Photos without detected faces use a centered crop."));
    connect(faces, &QCheckBox::clicked, this, [this](bool on) { model_->setFaceCropping(on); });
    w.settingViews.push_back([faces](const MosaicSettings& s) {
        const QSignalBlocker blocker(faces);
        faces->setChecked(s.faceCropping);
    });
    w.lockedWhileWorking.push_back(faces);
    grid->addWidget(faces, row++, 0, 1, 2);
    grid->addWidget(divider(QFrame::HLine, w.output), row++, 0, 1, 2);

    // The animation speed is no setting of the mosaic: it may change while the model works.
    w.speed = picker(QStringLiteral("Animation speed"), speedChoices());
    connect(w.speed, &QComboBox::activated, this, [this](int index) {
        if (const auto speed =
                MosaicAnimationSpeeds::fromRaw(widgets_->speed->itemData(index).toLongLong()))
            model_->setAnimationSpeed(*speed);
    });

    // The pickers share one width, so that their edges line up.
    int pickerWidth = 0;
    for (QComboBox* combo : pickers) pickerWidth = std::max(pickerWidth, combo->sizeHint().width());
    for (QComboBox* combo : pickers) combo->setMinimumWidth(pickerWidth);
    box->addLayout(grid);
    QLabel* dpi =
        wrappedCaption(QStringLiteral("300 DPI · print size sets the longest edge"), w.output);
    box->addWidget(dpi);
    box->addStretch(1);
}

void MosaicWorkspaceWindow::makeActionRow() {
    Widgets& w = *widgets_;
    w.actions = new QWidget(this);
    auto* row = new QHBoxLayout(w.actions);
    row->setContentsMargins(0, 0, 0, 0);
    w.create = new AccentButton(QStringLiteral("Create Mosaic"), w.actions);
    w.create->setAccessibleName(w.create->text());
    w.create->setDefault(true);
    // Room around the title, as a prominent button has.
    w.create->setMinimumWidth(w.create->sizeHint().width() +
                              w.create->fontMetrics().horizontalAdvance(QStringLiteral("MM")));
    connect(w.create, &QPushButton::clicked, this, [this] { model_->generate(); });
    row->addWidget(w.create);
    w.exportButton = new QPushButton(QStringLiteral("Export"), w.actions);
    w.exportButton->setAccessibleName(w.exportButton->text());
    auto* menu = new QMenu(w.exportButton);
    menu->setAccessibleName(QStringLiteral("Export"));
    connect(menu->addAction(QStringLiteral("&PNG Image…")), &QAction::triggered, this,
            [this] { model_->save(false); });
    connect(menu->addAction(QStringLiteral("Print P&DF…")), &QAction::triggered, this,
            [this] { model_->save(true); });
    w.exportButton->setMenu(menu);
    w.exportButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(w.exportButton);
    w.progress = new QProgressBar(w.actions);
    w.progress->setAccessibleName(QStringLiteral("Progress"));
    w.progress->setRange(0, 1000);
    w.progress->setTextVisible(false);
    w.progress->setFont(style::font(Text::caption, w.progress->font()));
    row->addWidget(w.progress);
    row->addStretch(1);
}

void MosaicWorkspaceWindow::makeStatusArea() {
    Widgets& w = *widgets_;
    w.message = wrappedCaption(QString(), this);
    w.message->setAccessibleName(QStringLiteral("Status"));
    w.message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    w.replay = new QPushButton(QStringLiteral("Replay"), this);
    w.replay->setAccessibleName(w.replay->text());
    w.replay->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(w.replay, &QPushButton::clicked, this, [this] { model_->replay(); });
    w.animation = new QWidget(this);
    auto* column = new QVBoxLayout(w.animation);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // With a text from the start, so that the status row is sized for one from the start.
    w.placed = style::label(QStringLiteral("0 / 0 photos placed"), Text::caption, w.animation,
                            QPalette::PlaceholderText);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (w.placed->font().pointSizeF() > 0) digits.setPointSizeF(w.placed->font().pointSizeF());
    w.placed->setFont(digits);
    column->addWidget(w.placed);
    auto* row = new QHBoxLayout;
    w.animationButtons = row;
    w.pause = new QPushButton(QStringLiteral("Pause"), w.animation);
    connect(w.pause, &QPushButton::clicked, this, [this] { model_->togglePause(); });
    w.skip = new QPushButton(QStringLiteral("Skip animation"), w.animation);
    w.skip->setAccessibleName(w.skip->text());
    connect(w.skip, &QPushButton::clicked, this, [this] { model_->skipAnimation(); });
    row->addWidget(w.pause);
    row->addWidget(w.skip);
    column->addLayout(row);
}

void MosaicWorkspaceWindow::makePreviewArea() {
    Widgets& w = *widgets_;
    w.previewArea = new QWidget(this);
    w.previewArea->setAccessibleName(QStringLiteral("Mosaic preview"));
    auto* column = new QVBoxLayout(w.previewArea);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    auto* zoomLabel = new QLabel(QStringLiteral("Zoom:"), w.previewArea);
    w.zoom = new QComboBox(w.previewArea);
    w.zoom->setAccessibleName(QStringLiteral("Zoom"));
    for (const MosaicZoom zoom : MosaicZooms::allCases())
        w.zoom->addItem(MosaicZooms::title(zoom), QVariant::fromValue(zoom));
    w.zoom->setFixedWidth(zoomWidth);
    zoomLabel->setBuddy(w.zoom);
    connect(w.zoom, &QComboBox::activated, this, [this](int index) {
        model_->setZoom(widgets_->zoom->itemData(index).value<MosaicZoom>());
    });
    row->addWidget(zoomLabel);
    row->addWidget(w.zoom);
    row->addStretch(1);
    w.inspect = new QCheckBox(QStringLiteral("Inspect print"), w.previewArea);
    w.inspect->setAccessibleName(w.inspect->text());
    connect(w.inspect, &QCheckBox::clicked, this,
            [this](bool on) { model_->setShowLowResolution(on); });
    row->addWidget(w.inspect);
    column->addLayout(row);
    w.lowResolution = wrappedCaption(QString(), w.previewArea);
    column->addWidget(w.lowResolution);

    w.pictures = new QStackedWidget(w.previewArea);
    w.viewport = new MosaicViewport(w.pictures);
    connect(w.viewport, &MosaicViewport::zoomChanged, this,
            [this](MosaicZoom choice) { model_->setZoom(choice); });
    connect(w.viewport, &MosaicViewport::tileSelected, this,
            [this](const MosaicTileRecord& record) {
                // The main image's thumbnail and a mosaic still being made have no tiles to
                // inspect.
                if (widgets_->showsMosaic && !model_->isWorking()) {
                    model_->setSelectedTile(record);
                }
            });
    w.pictures->addWidget(w.viewport);
    w.placeholder = makePlaceholder(w.pictures);
    w.pictures->addWidget(w.placeholder);
    w.pictures->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(w.pictures, 1);

    w.hint = wrappedCaption(QStringLiteral("Ctrl+scroll or pinch to zoom · drag or scroll to pan · "
                                           "click a finished tile to inspect"),
                            w.previewArea);
    column->addWidget(w.hint);
}

QWidget* MosaicWorkspaceWindow::makePlaceholder(QWidget* parent) const {
    auto* placeholder = new QWidget(parent);
    placeholder->setAccessibleName(QStringLiteral("Preview"));
    auto* empty = new QVBoxLayout(placeholder);
    empty->setSpacing(8);
    empty->addStretch(1);
    const style::Symbol symbol =
        style::Symbol::find({QStringLiteral("view-app-grid"), QStringLiteral("view-grid"),
                             QStringLiteral("image-x-generic")});
    if (!symbol.isNull()) {
        const int size = QFontMetrics(style::font(Text::largeTitle, font())).height() * 2;
        empty->addWidget(
            new style::SymbolLabel(symbol, size, QPalette::PlaceholderText, placeholder), 0,
            Qt::AlignHCenter);
    }
    QLabel* title = style::weighted(
        style::label(QStringLiteral("Preview"), Text::title2, placeholder), QFont::Bold);
    empty->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* description =
        style::label(QStringLiteral("Choose a main image and tile photos to begin."), Text::body,
                     placeholder, QPalette::PlaceholderText);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignHCenter);
    empty->addWidget(description);
    empty->addStretch(1);
    return placeholder;
}

// Has to run after makeWidgets, since the slots use the timer and the controls. This window is the
// receiver or context in each connection, which is what lets the destructor cut them with a single
// disconnect.
void MosaicWorkspaceWindow::bindModel() {
    MosaicModel* m = model_.get();
    connect(m, &MosaicModel::changed, this, &MosaicWorkspaceWindow::scheduleRefresh);
    // The orientation switches the layout at once, not a turn later.
    connect(m, &MosaicModel::mainIsPortraitChanged, this, &MosaicWorkspaceWindow::arrange);
    // A finished mosaic built with other settings is discarded as soon as they change.
    connect(m, &MosaicModel::settingsChanged, this, [this] { model_->invalidate(false); });
}

// Ten changes within one turn of the event loop start the timer once and cost one refresh. A timer
// that is already running is left alone.
void MosaicWorkspaceWindow::scheduleRefresh() {
    if (!widgets_->refreshTimer->isActive()) widgets_->refreshTimer->start();
}

// Returns at once when the wanted layout is already in place, so the constructor, the orientation
// signal and each refresh can call it without moving anything needlessly.
void MosaicWorkspaceWindow::arrange() {
    const bool sidebar = model_->mainIsPortrait();
    // An empty optional equals neither true nor false, so the very first call goes on to build a
    // page for either orientation.
    if (widgets_->sidebar == sidebar) return;
    // The focused control keeps the focus across the move.
    QPointer<QWidget> focused = focusWidget();
    if (sidebar) {
        layOutSidebar();
    } else {
        layOutWide();
    }
    widgets_->sidebar = sidebar;
    // Moving a widget to another parent takes the focus away from it. The pointer is null here if
    // the focused widget was part of the old page itself and has been deleted with it.
    if (focused) focused->setFocus();
}

void MosaicWorkspaceWindow::layOutWide() {
    Widgets& w = *widgets_;
    auto* page = new QWidget;
    page->setMinimumSize(wideMinimum);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(outerMargin, outerMargin, outerMargin, outerMargin);
    column->setSpacing(12);
    column->addWidget(w.header);
    auto* settings = new QHBoxLayout;
    settings->setSpacing(16);
    settings->addWidget(w.images, 1);
    settings->addWidget(w.output, 1);
    column->addLayout(settings);
    column->addWidget(w.actions);
    // The status row keeps the height of the animation's controls whether they are shown or
    // not, so that the preview below does not move when they come and go.
    auto* statusRow = new QWidget(page);
    auto* status = new QHBoxLayout(statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    status->addWidget(w.message, 1);
    status->addWidget(w.replay, 0, Qt::AlignVCenter);
    status->addWidget(w.animation, 0, Qt::AlignVCenter);
    statusRow->setMinimumHeight(w.animation->sizeHint().height());
    // The count and the buttons end at the row's right edge, where Replay stands.
    alignAnimationControls(Qt::AlignRight);
    column->addWidget(statusRow);
    column->addWidget(w.previewArea, 1);
    setRetainsSize(w.animation, false);
    w.progressWidth = wideProgressWidth;
    w.progress->setFixedWidth(wideProgressWidth);
    if (w.splitter) w.sidebarState = w.splitter->saveState();
    w.splitter = nullptr;
    // Replaces (and deletes) the previous page, whose controls now live on this one.
    setCentralWidget(page);
}

void MosaicWorkspaceWindow::alignAnimationControls(Qt::Alignment side) {
    Widgets& w = *widgets_;
    w.placed->setAlignment(side | Qt::AlignVCenter);
    w.animation->layout()->setAlignment(w.animationButtons, side);
}

void MosaicWorkspaceWindow::layOutSidebar() {
    Widgets& w = *widgets_;
    // The sidebar and the preview on the two sides of a divider that widens the sidebar.
    auto* splitter = new SidebarSplitter;
    splitter->setMinimumSize(sidebarMinimum);

    auto* sidebar = new QWidget(splitter);
    sidebar->setMinimumWidth(sidebarWidth);
    sidebar->setMaximumWidth(sidebarMaximumWidth);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QVBoxLayout;
    header->setContentsMargins(outerMargin, outerMargin, outerMargin, outerMargin);
    header->addWidget(w.header);
    column->addLayout(header);
    auto* scroller = new QScrollArea(sidebar);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* settings = new QWidget(scroller);
    auto* groups = new QVBoxLayout(settings);
    groups->setContentsMargins(outerMargin, 0, outerMargin, outerMargin);
    groups->setSpacing(12);
    groups->addWidget(w.images);
    groups->addWidget(w.output);
    groups->addStretch(1);
    scroller->setWidget(settings);
    column->addWidget(scroller, 1);
    column->addWidget(divider(QFrame::HLine, sidebar));
    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(outerMargin, outerMargin, outerMargin, outerMargin);
    bottom->setSpacing(10);
    bottom->addWidget(w.actions);
    auto* status = new QVBoxLayout;
    status->setSpacing(8);
    status->addWidget(w.message);
    status->addWidget(w.replay, 0, Qt::AlignLeft);
    status->addWidget(w.animation, 0, Qt::AlignLeft);
    alignAnimationControls(Qt::AlignLeft);
    bottom->addLayout(status);
    column->addLayout(bottom);
    // The animation's controls keep their room when hidden, so that the settings above do
    // not move when they come and go.
    setRetainsSize(w.animation, true);

    auto* previewPage = new QWidget(splitter);
    auto* preview = new QVBoxLayout(previewPage);
    preview->setContentsMargins(outerMargin, outerMargin, outerMargin, outerMargin);
    preview->addWidget(w.previewArea);
    splitter->addWidget(sidebar);
    splitter->addWidget(previewPage);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({sidebarWidth, std::max(sidebarMinimum.width() - sidebarWidth, 1)});
    if (!w.sidebarState.isEmpty()) splitter->restoreState(w.sidebarState);
    w.progressWidth = sidebarProgressWidth;
    w.progress->setFixedWidth(sidebarProgressWidth);
    w.splitter = splitter;
    setCentralWidget(splitter);
}

void MosaicWorkspaceWindow::refresh() {
    Widgets& w = *widgets_;
    const MosaicModel& m = *model_;
    w.refreshTimer->stop();
    arrange();

    const bool working = m.isWorking();
    const bool canSave = m.canSave();
    const bool inspectable = m.canInspect();

    const QString project = m.projectFileURL() ? lastComponent(*m.projectFileURL()) : QString();
    w.subtitle->setText(project.isEmpty() ? noProjectText : project);
    setWindowTitle(project.isEmpty() ? QStringLiteral("Quorvel")
                                     : project + QStringLiteral(" — Quorvel"));

    // Source pickers.
    const auto showLocation = [](ElidedLabel* label, const std::optional<Path>& location,
                                 const QString& title) {
        if (location) {
            label->setText(lastComponent(*location));
            label->setToolTip(qtPath(*location));
        } else {
            label->setText(QStringLiteral("None selected"));
            label->setToolTip(QStringLiteral("Choose ") + title.toLower());
        }
    };
    showLocation(w.mainName, m.mainURL(), QStringLiteral("Main image"));
    showLocation(w.folderName, m.folderURL(), QStringLiteral("Tile photos"));
    w.imagesContent->setEnabled(!working);
    for (const auto& show : w.settingViews) show(m.settings());
    for (QWidget* control : w.lockedWhileWorking) control->setEnabled(!working);
    showChoice(w.speed, QVariant(qint64(MosaicAnimationSpeeds::rawValue(m.animationSpeed()))));

    w.create->setEnabled(m.canGenerate());
    w.exportButton->setEnabled(canSave);
    w.progress->setVisible(working);
    w.progress->setValue(int(std::lround(std::clamp(m.progress(), 0.0, 1.0) * 1000)));
    // While the photos are analysed the bar counts them; it widens for the text where the
    // layout's width is too small, by the width of the largest count so that it keeps it.
    if (const std::optional<std::int64_t> analysed = m.analysedCount()) {
        const QString text = QStringLiteral("photos %1 of %2").arg(*analysed).arg(m.photoCount());
        const QString widest = QStringLiteral("photos %1 of %1").arg(m.photoCount());
        w.progress->setFormat(text);
        w.progress->setAccessibleDescription(text);
        w.progress->setTextVisible(true);
        const int needed = w.progress->fontMetrics().horizontalAdvance(widest) +
                           w.progress->fontMetrics().averageCharWidth() * 4;
        w.progress->setFixedWidth(std::max(w.progressWidth, needed));
    } else {
        w.progress->setTextVisible(false);
        w.progress->setAccessibleDescription(QString());
        w.progress->setFixedWidth(w.progressWidth);
    }

    w.message->setText(m.message());
    w.replay->setVisible(inspectable);
    w.animation->setVisible(m.canControlAnimation());
    QString placed = QString::number(m.placedCount()) + QStringLiteral(" / ") +
                     QString::number(m.totalCount()) + QStringLiteral(" photos placed");
    // Once every tile has started, only the last fades are left: no time to tell.
    if (const std::optional<double> left = m.secondsLeft(); left && *left >= 0.5)
        placed += QStringLiteral(" · ") + timeLeftText(*left);
    w.placed->setText(placed);
    w.pause->setText(m.isPaused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    w.pause->setAccessibleName(w.pause->text());

    showChoice(w.zoom, QVariant::fromValue(m.zoom()));
    w.zoom->setEnabled(m.hasPreview());
    {
        const QSignalBlocker blocker(w.inspect);
        w.inspect->setChecked(m.showLowResolution());
    }
    w.inspect->setEnabled(inspectable);
    const bool caption = m.showLowResolution() && inspectable;
    if (caption) {
        const auto low =
            std::count_if(m.records().begin(), m.records().end(),
                          [](const MosaicTileRecord& r) { return r.isLowResolution(); });
        w.lowResolution->setText(
            QString::number(low) +
            QStringLiteral(" tiles below 150 effective DPI · orange outlines · print size is "
                           "approximate"));
    }
    w.lowResolution->setVisible(caption);

    refreshPreview();
    refreshInspector();
}

// Shows the first picture available: the finished result, else the preview, else the main image's
// thumbnail, else the placeholder page. showsMosaic is set on each path, because the handler for
// tile clicks uses it to tell a mosaic from the thumbnail.
void MosaicWorkspaceWindow::refreshPreview() {
    Widgets& w = *widgets_;
    const MosaicModel& m = *model_;
    const Picture& picture = !m.result().isNull() ? m.result() : m.preview();
    if (!picture.isNull()) {
        MosaicViewport::Inputs inputs;
        inputs.image = picture.qimage();
        inputs.canvasSize = m.canvasSize();
        // No outlines and no clicks on a mosaic that is still being made.
        if (!m.isWorking()) inputs.records = m.records();
        inputs.showLowResolution = m.showLowResolution();
        inputs.zoom = m.zoom();
        w.showsMosaic = true;
        w.viewport->setInputs(std::move(inputs));
        w.viewport->setRoundedClip(true);
        w.pictures->setCurrentWidget(w.viewport);
    } else if (!m.mainThumbnail().isNull()) {
        MosaicViewport::Inputs inputs;
        inputs.image = m.mainThumbnail().qimage();
        // The thumbnail's own pixel size serves as its canvas, so an image of 400 by 300 pixels
        // gets a canvas of 400 by 300.
        inputs.canvasSize = QSizeF(m.mainThumbnail().width(), m.mainThumbnail().height());
        inputs.zoom = m.zoom();
        w.showsMosaic = false;
        w.viewport->setInputs(std::move(inputs));
        w.viewport->setRoundedClip(false);
        w.pictures->setCurrentWidget(w.viewport);
    } else {
        w.showsMosaic = false;
        // Empty inputs replace the earlier ones, so the hidden viewport is not left with a picture
        // that the model has given up.
        w.viewport->setInputs({});
        w.pictures->setCurrentWidget(w.placeholder);
    }
}

void MosaicWorkspaceWindow::refreshInspector() {
    Widgets& w = *widgets_;
    const std::optional<MosaicTileRecord>& selected = model_->selectedTile();
    if (w.inspector && (!selected || w.inspector->tile() != *selected)) {
        // The selection was cleared or replaced: this inspector no longer belongs to it.
        MosaicTileInspector* old = w.inspector;
        w.inspector = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    // Without a finished print there is nothing to compare the tile with (a selection made
    // before the image exists waits for it).
    if (!selected || w.inspector || model_->inspectionImage().isNull()) return;
    const std::vector<MosaicTileRecord>& records = model_->records();
    const auto uses = std::count_if(records.begin(), records.end(), [&](const MosaicTileRecord& r) {
        return r.sourceURL == selected->sourceURL;
    });
    auto* inspector =
        new MosaicTileInspector(*selected, model_->inspectionImage(), std::int64_t(uses), this);
    inspector->setReveal(
        [model = QPointer<MosaicModel>(model_.get())](const std::filesystem::path& path) {
            const QString text = qtPath(path);
            FileManager::reveal(text, [model, text] {
                if (model) model->setMessage(FileManager::unavailableMessage(text));
            });
        });
    connect(inspector, &QDialog::finished, this, [this, inspector] {
        if (widgets_->inspector == inspector) {
            widgets_->inspector = nullptr;
            model_->setSelectedTile(std::nullopt);
        }
        inspector->deleteLater();
    });
    w.inspector = inspector;
    inspector->open();
}

void MosaicWorkspaceWindow::openLocation(const Path& location) {
    MosaicModel& m = *model_;
    const QString name = lastComponent(location);
    if (m.isWorking()) {
        m.setMessage(
            QStringLiteral("Quorvel is still working on this mosaic. Try again when it "
                           "has finished."));
        return;
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(location, error);
    if (status.type() == std::filesystem::file_type::directory) {
        m.chooseFolder(location);
        return;
    }
    if (error || status.type() == std::filesystem::file_type::not_found) {
        m.setMessage(QStringLiteral("“") + name + QStringLiteral("” could not be found."));
        return;
    }
    if (MosaicFileChooser::projectOpenFilter().accepts(location)) {
        if (openHandler_) openHandler_(*this, location);
        return;
    }
    if (status.type() == std::filesystem::file_type::regular &&
        MosaicFileChooser::imageFilter().accepts(location)) {
        m.chooseMain(location);
        if (m.mainThumbnail().isNull()) {
            m.setMessage(
                QString::fromStdString(description(MosaicEngine::mainImageFailure(location))));
        }
        return;
    }
    m.setMessage(QStringLiteral("“") + name +
                 QStringLiteral("” is not a photo, a folder or a Quorvel project."));
}

// A guard that returns false makes the event ignored, which keeps the window open. In the other
// cases, and without a guard, the base class goes on with closing.
void MosaicWorkspaceWindow::closeEvent(QCloseEvent* event) {
    if (closeGuard_ && !closeGuard_(*this)) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MosaicWorkspaceWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Accepted also while working, so that the drop can say why it is refused.
    const QList<QUrl> urls = event->mimeData()->urls();
    // One local file among the URLs is enough, as dropEvent leaves out the rest. Without any, the
    // proposed action is not accepted.
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
        event->acceptProposedAction();
    }
}

void MosaicWorkspaceWindow::dropEvent(QDropEvent* event) {
    // Gathered before anything is opened, because the drop is accepted only if at least one local
    // file is found in it.
    std::vector<Path> locations;
    for (const QUrl& url : event->mimeData()->urls()) {
        // The file system's own bytes for the name, also where they are not UTF-8.
        if (url.isLocalFile()) {
            locations.push_back(stdPath(url.toLocalFile()));
        }
    }
    if (locations.empty()) return;
    event->acceptProposedAction();
    // A main image and a tile folder may arrive together; a project replaces both, so nothing
    // after it is taken.
    for (const Path& location : locations) {
        // Each path goes through the same checks as a single one would, so a photo and a folder
        // dropped together set the main image and the tile photos in turn.
        openLocation(location);
        // Goes by the filter and not by whether the project was opened. Of a photo, trip.qvrz and
        // a second photo, the first two are handed on and the last is left out.
        if (MosaicFileChooser::projectOpenFilter().accepts(location)) break;
    }
}

}  // namespace quorvel
