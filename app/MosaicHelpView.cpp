#include "app/MosaicHelpView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "style/ScrollingPage.h"
#include "style/TextStyle.h"

namespace quorvel {
namespace {

// One help topic. Both pointers refer to string literals, which live as long as the program, so
// the table can be constexpr and owns nothing.
struct Section {
    const char* title;
    // A body is one long line without breaks of its own: the adjacent literals in the table are
    // joined by the language, so each piece but the last has to end in a space.
    const char* body;
};

// The texts are fixed; the shortcuts they name are the menus' own.
constexpr Section sections[] = {
    {QT_TRANSLATE_NOOP("MosaicHelpView", "Create a mosaic"),
     QT_TRANSLATE_NOOP("MosaicHelpView",
                       "Choose a main image and a folder of tile photos. Set detail, portrait "
                       "clarity, print size and placement options, then choose Create Mosaic "
                       "(Ctrl+G). Original photos are never modified.")},
    {QT_TRANSLATE_NOOP("MosaicHelpView", "Settings layout"),
     QT_TRANSLATE_NOOP("MosaicHelpView",
                       "Landscape and square images show two settings columns above the preview. "
                       "Portrait images stack the same two groups in the left sidebar, leaving a "
                       "tall preview on the right.")},
    {QT_TRANSLATE_NOOP("MosaicHelpView", "Placement and print quality"),
     QT_TRANSLATE_NOOP("MosaicHelpView",
                       "Higher clarity adjusts tile color and contrast toward the main image. "
                       "Repeat limits need enough source photos. Face detection crops around "
                       "detected faces and runs locally. Fine matching makes the mosaic look more "
                       "like the main image and never puts a photo next to a copy of itself; it "
                       "takes longer. Print exports use 300 DPI; the selected size sets the "
                       "longest edge.")},
    {QT_TRANSLATE_NOOP("MosaicHelpView", "Animation"),
     QT_TRANSLATE_NOOP("MosaicHelpView",
                       "Use the Mosaic menu to pause/resume the preview (Ctrl+Shift+P), change "
                       "speed, skip the animation (Ctrl+.), or replay (Ctrl+R). Stop (Esc) ends a "
                       "build. Pausing the preview lets background rendering continue. Changing "
                       "detail, clarity or placement requires a new render.")},
    {QT_TRANSLATE_NOOP("MosaicHelpView", "Inspect your result"),
     QT_TRANSLATE_NOOP("MosaicHelpView",
                       "Use View → Fit Preview (Ctrl+0), Actual Pixels (Ctrl+1), or Approximate "
                       "Print Size. Zoom In (Ctrl++) and Zoom Out (Ctrl+-) step the zoom; "
                       "Ctrl+scroll or a pinch zooms, and dragging or scrolling pans. Click a "
                       "finished tile or choose Inspect Center Tile (Ctrl+I) to compare its "
                       "source crop and adjusted pixels. Inspect Print Resolution outlines source "
                       "tiles below 150 effective DPI; this does not detect blur. Physical print "
                       "size on screen is approximate.")},
    {QT_TRANSLATE_NOOP("MosaicHelpView", "Save, open, and export"),
     QT_TRANSLATE_NOOP("MosaicHelpView",
                       "Open Project (Ctrl+O), Save Project (Ctrl+S), and Export are in File. PNG "
                       "export: Ctrl+Shift+E. Print PDF: Ctrl+Alt+E. Projects use .qvrz and "
                       "include the finished image. Double-click a project in your file manager "
                       "to open it. Earlier .mos and .quorvel projects remain readable. Source "
                       "comparison and regeneration need the original photos at their saved "
                       "locations.")},
    {QT_TRANSLATE_NOOP("MosaicHelpView", "Multiple windows"),
     QT_TRANSLATE_NOOP("MosaicHelpView",
                       "File → New Quorvel Window creates a separate workspace. Opening another "
                       "project preserves existing work in its own window. Menus act on the "
                       "active project. Unavailable actions are disabled until their inputs or "
                       "finished result are ready.")},
    {QT_TRANSLATE_NOOP("MosaicHelpView", "Photo formats"),
     QT_TRANSLATE_NOOP("MosaicHelpView",
                       "Tile folders may hold JPEG, PNG, HEIC, HEIF, AVIF, WebP, TIFF, GIF, BMP "
                       "and camera raw photos (DNG, CR2, CR3, NEF, ARW, RAF, ORF, RW2). "
                       "Subfolders are included; hidden files and folders are skipped.")},
};

}  // namespace

MosaicHelpView::MosaicHelpView(QWidget* parent) : QScrollArea(parent) {
    using style::Text;
    setObjectName(QStringLiteral("mosaic-help"));
    setWindowTitle(tr("Quorvel Help"));
    setMinimumSize(480, 400);
    QVBoxLayout* layout = style::scrollingPage(this, 18);
    // Fetched after scrollingPage has run, since widget() is null as long as the scroll area has
    // no page. The labels below take this page as their parent and are deleted with it.
    QWidget* column = widget();
    layout->addWidget(
        style::weighted(style::label(tr("Quorvel Help"), Text::largeTitle, column), QFont::Bold));

    for (const Section& section : sections) {
        // Each topic gets a layout of its own, which holds the heading 6 pixels above its body
        // whatever spacing the page uses between topics. It has no parent until addLayout hands it
        // to the page.
        auto* block = new QVBoxLayout;
        block->setSpacing(6);
        QLabel* heading = style::label(tr(section.title), Text::headline, column);
        // Without wrapping, a label asks for the full width of its text and the column could not
        // shrink to a narrow window.
        heading->setWordWrap(true);
        QLabel* body =
            style::label(tr(section.body), Text::body, column, QPalette::PlaceholderText);
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        block->addWidget(heading);
        block->addWidget(body);
        layout->addLayout(block);
    }
    // Takes up the spare height when the window is taller than the text, so the topics stay
    // together at the top instead of spreading out.
    layout->addStretch(1);
}

}  // namespace quorvel
