#include "app/MosaicAboutView.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include "style/ScrollingPage.h"
#include "style/Symbol.h"
#include "style/SymbolLabel.h"
#include "style/TextStyle.h"
#include "updates/AppUpdates.h"
#include "updates/AppUpdatesView.h"

namespace quorvel {
namespace {

using style::Text;

constexpr int columnWidth = 640;

// A rounded panel filled with the secondary colour at a low opacity; a radius of -1 makes a
// capsule (half the height).
class Card : public QWidget {
  public:
    Card(double opacity, int radius, QWidget* parent)
        : QWidget(parent), opacity_(opacity), radius_(radius) {}

  protected:
    // The colour is read from the palette at each paint, so the panel follows a change of theme.
    // The opacity multiplies the alpha the palette colour already has: with an alpha of 0.5 and an
    // opacity of 0.07 the fill ends at 0.035.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::PlaceholderText);
        fill.setAlphaF(fill.alphaF() * opacity_);
        // A capsule 30 high gets a radius of 15, so its ends are half circles whatever height the
        // font gives it.
        const qreal radius = radius_ < 0 ? height() / 2.0 : radius_;
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }

  private:
    double opacity_;
    int radius_;
};

// The application's icon, 80 points square, clipped to a rounded rectangle.
class AppIcon : public QWidget {
  public:
    explicit AppIcon(QWidget* parent)
        : QWidget(parent), image_(QStringLiteral(":/quorvel/local.varnet.Quorvel.png")) {
        // The size is fixed here, so the header keeps the icon's place even when the image did not
        // load and paintEvent() draws nothing.
        setFixedSize(80, 80);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 18, 18);
        painter.setClipPath(clip);
        // The image is scaled to the widget's square while painting, so its own size does not
        // matter, but one that is not square would be stretched.
        painter.drawImage(QRectF(rect()), image_);
    }

  private:
    QImage image_;
};

// A link: its text in the palette's link colour, underlined while hovered or focused, with an
// optional symbol before it; activating it opens `address` in the default web browser.
class LinkButton : public QAbstractButton {
  public:
    // QAbstractButton's own text stays empty, so what would normally come from it is supplied by
    // this class: the accessible name here, the size in sizeHint() and the drawing in
    // paintEvent().
    LinkButton(const QString& text, const QUrl& address, const QStringList& iconNames, Text role,
               QWidget* parent)
        : QAbstractButton(parent), text_(text), symbol_(style::Symbol::find(iconNames)) {
        // The text is kept apart from QAbstractButton's, which would turn an "&" into a shortcut.
        setAccessibleName(text);
        setToolTip(address.toDisplayString());
        setFont(style::font(role, font()));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the button when the mouse enters or leaves; without it the underline
        // might not follow the pointer.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(this, &QAbstractButton::clicked, this,
                [address] { QDesktopServices::openUrl(address); });
    }

    // Must add up to what paintEvent() uses. With a font height of 16 and a text 100 wide, a
    // symbol takes 16 + 4, so the button is 20 + 100 + 4 = 124 wide and 16 + 4 = 20 high; without
    // a symbol it is 104 wide.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const int symbol = symbol_.isNull() ? 0 : metrics.height() + gap;
        // Room for the focus frame on every side.
        return {symbol + metrics.horizontalAdvance(text_) + 2 * frame,
                metrics.height() + 2 * frame};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QFontMetrics metrics(font());
        // The active group is used even in a window without focus, so an enabled link keeps its
        // colour when another window comes forward.
        const QColor colour =
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Link);
        QRect content = rect().adjusted(frame, frame, -frame, -frame);
        if (!symbol_.isNull()) {
            const int side = metrics.height();
            symbol_.paint(painter, QRect(content.topLeft(), QSize(side, side)), colour);
            content.setLeft(content.left() + side + gap);
        }
        QFont text = font();
        text.setUnderline(underMouse() || hasFocus());
        painter.setFont(text);
        painter.setPen(colour);
        painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, text_);
        if (hasFocus()) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
        }
    }

  private:
    static constexpr int frame = 2;
    static constexpr int gap = 4;
    QString text_;
    style::Symbol symbol_;
};

QLabel* wrapped(QLabel* label) {
    label->setWordWrap(true);
    return label;
}

QWidget* card(QWidget* parent, int spacing) {
    auto* result = new Card(0.07, 20, parent);
    auto* layout = new QVBoxLayout(result);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(spacing);
    return result;
}

QWidget* infoCard(const QString& title, const QStringList& iconNames, QWidget* parent) {
    QWidget* result = card(parent, 14);
    result->layout()->addWidget(style::symbolTitle(title, iconNames, Text::headline, result));
    return result;
}

QWidget* benefit(const QStringList& iconNames, const QString& title, const QString& text,
                 QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const style::Symbol symbol = style::Symbol::find(iconNames);
    if (!symbol.isNull())
        layout->addWidget(new style::SymbolLabel(symbol, 22, QPalette::Highlight, row), 0,
                          Qt::AlignTop);
    // Created without a parent, this layout belongs to nobody until addLayout() below hands it to
    // the row; the stretch of 1 given there lets the words take the width the icon leaves.
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addWidget(
        wrapped(style::weighted(style::label(title, Text::subheadline, row), QFont::Bold)));
    words->addWidget(wrapped(style::label(text, Text::caption, row, QPalette::PlaceholderText)));
    layout->addLayout(words, 1);
    return row;
}

}  // namespace

MosaicAboutView::MosaicAboutView(QWidget* parent)
    : MosaicAboutView(BuildInfo::current(), AppUpdates::shared(), parent) {}

// Both addresses are checked before any widget is built, so each member holds either an address
// that webAddress() accepts or an empty one, and the code below need only test for empty.
MosaicAboutView::MosaicAboutView(const BuildInfo& info, AppUpdates& updates, QWidget* parent)
    : QScrollArea(parent),
      website_(webAddress(info.website)),
      downloads_(webAddress(info.downloads)) {
    setObjectName(QStringLiteral("mosaic-about"));
    setWindowTitle(tr("About"));
    setMinimumSize(480, 520);
    QVBoxLayout* layout = style::scrollingPage(this, 20, columnWidth);
    // widget() is null until a page has been set, so it is read after scrollingPage(); the
    // sections below use this page as their parent.
    QWidget* column = widget();

    // Header.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 8, 0, 8);
    header->setSpacing(12);
    // Texts take the full width and centre their lines, so that a wrapped line keeps its room.
    auto centredText = [&](QLabel* label) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter);
        header->addWidget(label);
    };
    header->addWidget(new AppIcon(column), 0, Qt::AlignHCenter);
    centredText(style::weighted(style::label(QStringLiteral("Quorvel"), Text::title2, column),
                                QFont::Bold));
    centredText(style::weighted(
        style::label(tr("by Orvenna"), Text::subheadline, column, QPalette::Highlight),
        QFont::Medium));
    centredText(style::label(tr("Your photos. One bigger picture."), Text::subheadline, column,
                             QPalette::PlaceholderText));
    auto* capsule = new Card(0.10, -1, column);
    auto* capsuleLayout = new QHBoxLayout(capsule);
    capsuleLayout->setContentsMargins(12, 6, 12, 6);
    QLabel* version = style::label(versionLine(info), Text::caption, capsule);
    version->setObjectName(QStringLiteral("version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    capsuleLayout->addWidget(version);
    header->addWidget(capsule, 0, Qt::AlignHCenter);
    layout->addLayout(header);

    // The update controls.
    QWidget* updatesCard = card(column, 0);
    updatesCard->layout()->addWidget(new AppUpdatesView(updates, updatesCard));
    layout->addWidget(updatesCard);

    // a: what it is for.
    QWidget* memories =
        infoCard(tr("Made for your memories"), {QStringLiteral("emblem-favorite")}, column);
    memories->layout()->addWidget(wrapped(style::label(
        tr("Turn a favourite portrait, landscape or special moment into a mosaic made from your "
           "own photos. Recognisable from afar, full of personal stories up close."),
        Text::body, memories, QPalette::PlaceholderText)));
    layout->addWidget(memories);

    // b: what it gives.
    QWidget* impact =
        infoCard(tr("Small photos. Lasting impact."), {QStringLiteral("view-grid")}, column);
    // QT_TR_NOOP only marks a text for the translation tools and leaves it a plain char pointer;
    // the tr() calls in the loop below do the lookup. The icon names are not marked, because they
    // are search keys and not shown.
    const struct {
        const char* icon;
        const char* title;
        const char* text;
    } benefits[] = {
        {"folder-pictures", QT_TR_NOOP("Celebrate your collection"),
         QT_TR_NOOP("Bring hundreds of moments together in one meaningful image.")},
        {"preferences-system", QT_TR_NOOP("Make it yours"),
         QT_TR_NOOP("Colour matching, portrait clarity and placement controls help shape the final "
                    "image.")},
        {"printer", QT_TR_NOOP("Create something to keep"),
         QT_TR_NOOP("Export printable PNG or PDF artwork for gifts, walls and family keepsakes.")},
        {"security-high", QT_TR_NOOP("Keep originals untouched"),
         QT_TR_NOOP("Mosaic processing runs on your device. Your original photos are never "
                    "edited.")},
    };
    for (const auto& b : benefits)
        impact->layout()->addWidget(
            benefit({QString::fromLatin1(b.icon)}, tr(b.title), tr(b.text), impact));
    layout->addWidget(impact);

    // c: the editions that exist.
    QWidget* devices = infoCard(tr("Mosaic on your devices"), {QStringLiteral("computer")}, column);
    devices->layout()->addWidget(wrapped(
        style::label(tr("• Quorvel for the Linux desktop (X11 and Wayland)\n"
                        "• quorvel-cli for building and exporting mosaics from the command line"),
                     Text::body, devices, QPalette::PlaceholderText)));
    // Without an address the card keeps its text and just has no button.
    if (!downloads_.isEmpty())
        devices->layout()->addWidget(new LinkButton(tr("Downloads & platforms"), downloads_,
                                                    {QStringLiteral("web-browser")}, Text::body,
                                                    devices));
    layout->addWidget(devices);

    // d: the maker.
    QWidget* makerCard = infoCard(tr("Made by Orvenna"), {}, column);
    makerCard->layout()->addWidget(wrapped(
        style::label(tr("Thoughtful tools for turning everyday photos into personal artwork."),
                     Text::body, makerCard, QPalette::PlaceholderText)));
    // The button shows the host alone but opens the whole address.
    if (!website_.isEmpty())
        makerCard->layout()->addWidget(
            new LinkButton(website_.host(), website_, {}, Text::callout, makerCard));
    layout->addWidget(makerCard);

    // Takes up the height left over in a tall window, so the cards stay at the top unstretched.
    layout->addStretch(1);
}

// Both values go into one arg() call, which fills the places in a single pass, so a “%2” inside
// the version text would stay as it is. Version 1.2.0 with an empty build gives “Version 1.2.0 ·
// Build —”.
QString MosaicAboutView::versionLine(const BuildInfo& info) {
    const QString missing = QStringLiteral("—");
    return tr("Version %1 · Build %2")
        .arg(info.version.isEmpty() ? missing : info.version,
             info.build.isEmpty() ? missing : info.build);
}

// Keeps openUrl() from being handed other kinds of address: a file or mail address, or a bare name
// without a scheme, fails the scheme test. QUrl stores the scheme in lower case, so “HTTPS” passes
// too. Strict parsing rejects malformed text instead of repairing it.
QUrl MosaicAboutView::webAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != u"https" && scheme != u"http") || url.host().isEmpty())
        return {};
    return url;
}

}  // namespace quorvel
