#include "preview/MosaicTileInspector.h"

#include <cmath>

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/MosaicCrop.h"
#include "engine/MosaicEngine.h"
#include "preview/TileBox_p.h"
#include "preview/WorkerTask_p.h"
#include "style/Colors.h"
#include "style/TextStyle.h"
#include "workspace/Picture.h"

namespace quorvel {

namespace {

// The source photo is decoded reduced: the crop keeps the framing the engine used because it is
// given in unit coordinates.
constexpr int originalMaxSize = 1000;

/// The title's font: title 2, bold.
QFont titleFont(const QFont& base) {
    QFont font = style::font(style::Text::title2, base);
    font.setBold(true);
    return font;
}

QLabel* textLine(const QString& text, const QFont& font, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setObjectName(name);
    label->setAccessibleName(text);
    return label;
}

// WindowText is the role a QLabel draws its text with. The palette is copied and changed in that
// one role, so the others stay as they were.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QWidget* boxColumn(const QString& title, TileBox* box, QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label =
        textLine(title, style::font(style::Text::headline, parent->font()), QString(), column);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    box->setParent(column);
    box->setAccessibleName(title);
    layout->addWidget(box, 0, Qt::AlignHCenter);
    return column;
}

}  // namespace

QString MosaicTileInspector::usageText(std::int64_t useCount, double effectiveDPI) {
    // Truncated toward zero; a value that is not a finite number reads 0.
    const double whole = std::isfinite(effectiveDPI) ? std::trunc(effectiveDPI) : 0.0;
    // Because the value is already whole, formatting with no decimals cannot round it up: 149.9
    // reads 149, where the raw value would read 150.
    return tr("Used %1 times · %2 effective DPI at the selected print size")
        .arg(useCount)
        .arg(whole, 0, 'f', 0);
}

MosaicTileInspector::MosaicTileInspector(MosaicTileRecord tile, const Picture& mosaic,
                                         std::int64_t useCount, QWidget* parent)
    : QDialog(parent), tile_(std::move(tile)) {
    setWindowModality(Qt::WindowModal);
    const QString title = tr("Photo %1").arg(tile_.id);
    setWindowTitle(title);

    // 620 points wide. Two 280-point boxes 20 apart need 580 of them, so the sides keep 20
    // rather than 24.
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(20, 24, 20, 24);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    layout->addWidget(textLine(title, titleFont(font()), QStringLiteral("title"), this));

    auto* name = new QLineEdit(
        QFile::decodeName(QByteArray::fromStdString(tile_.sourceURL.filename().string())), this);
    name->setObjectName(QStringLiteral("fileName"));
    name->setReadOnly(true);
    name->setFrame(false);
    // A line edit keeps a 2-pixel inner margin; without it the name lines up with the text
    // above and below.
    name->setTextMargins(-2, 0, 0, 0);
    name->setAccessibleName(tr("File name"));
    QPalette flat = name->palette();
    flat.setColor(QPalette::Base, flat.color(QPalette::Window));
    name->setPalette(flat);
    name->setCursorPosition(0);
    layout->addWidget(name);

    auto* boxes = new QHBoxLayout;
    boxes->setSpacing(20);
    originalBox_ = new TileBox;
    originalBox_->setObjectName(QStringLiteral("originalBox"));
    auto* adjustedBox = new TileBox;
    adjustedBox->setObjectName(QStringLiteral("adjustedBox"));
    adjustedBox->setImage(Picture(tile_.adjustedTile(mosaic.image())).qimage());
    boxes->addWidget(boxColumn(tr("Original crop"), originalBox_, this), 0, Qt::AlignTop);
    boxes->addWidget(boxColumn(tr("Adjusted tile"), adjustedBox, this), 0, Qt::AlignTop);
    layout->addLayout(boxes);

    auto* usage =
        textLine(usageText(useCount, tile_.effectiveDPI), style::font(style::Text::callout, font()),
                 QStringLiteral("usage"), this);
    setTextColor(usage,
                 tile_.isLowResolution() ? style::orange(palette()) : style::secondary(palette()));
    layout->addWidget(usage);

    if (tile_.isLowResolution()) {
        layout->addWidget(textLine(tr("Below 150 DPI: this photo may look soft in print."),
                                   style::font(style::Text::caption, font()),
                                   QStringLiteral("warning"), this));
    }
    unavailable_ =
        textLine(tr("The original photo is unavailable. The saved mosaic is still intact."),
                 style::font(style::Text::caption, font()), QStringLiteral("unavailable"), this);
    layout->addWidget(unavailable_);

    auto* buttons = new QHBoxLayout;
    revealButton_ = new QPushButton(tr("Reveal original"), this);
    revealButton_->setObjectName(QStringLiteral("reveal"));
    revealButton_->setAccessibleName(revealButton_->text());
    revealButton_->setAutoDefault(false);
    revealButton_->setEnabled(false);
    connect(revealButton_, &QPushButton::clicked, this, [this] {
        if (reveal_) reveal_(tile_.sourceURL);
    });
    auto* done = new QPushButton(tr("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    done->setAccessibleName(done->text());
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(revealButton_);
    buttons->addStretch(1);
    buttons->addWidget(done);
    layout->addLayout(buttons);
    done->setFocus();
}

MosaicTileInspector::~MosaicTileInspector() {
    // task_ is null before the first show and again once the result has arrived.
    if (task_) task_->cancel();
}

void MosaicTileInspector::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog gets a show event each time it is shown again, so the flag keeps the photo from
    // being decoded twice.
    if (!loadStarted_) startLoading();
}

void MosaicTileInspector::startLoading() {
    loadStarted_ = true;
    // The work function captures copies of the path and the crop, so it reads no member of the
    // dialog from the pool thread. Only the result function uses `this`, and it must run on the
    // GUI thread because takeOriginal() changes widgets.
    task_ = WorkerTask::start(
        this,
        [url = tile_.sourceURL, crop = tile_.crop](const WorkerTask&) {
            const Image photo = MosaicEngine::thumbnail(url, originalMaxSize);
            return Picture(MosaicCrop::apply(photo, crop)).qimage();
        },
        [this](QImage original) { takeOriginal(std::move(original)); });
}

// A null image means the crop could not be had: the message stays and the button remains disabled.
// All members are updated before the signal, so a connected slot already sees loadFinished() as
// true and the final original().
void MosaicTileInspector::takeOriginal(QImage original) {
    task_.reset();
    original_ = std::move(original);
    loadFinished_ = true;
    originalBox_->setImage(original_);
    unavailable_->setVisible(original_.isNull());
    revealButton_->setEnabled(!original_.isNull());
    emit originalLoaded();
}

}  // namespace quorvel
