// The help view: its texts as they read on Linux, what can be selected and copied, and scrolling.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include "app/MosaicHelpView.h"

using namespace quorvel;

// Each test builds its own view and reads it through `labels()`, whose order the index arithmetic
// depends on: the title is at 0, the title of section s at 2s - 1 and its body at 2s. The `_data`
// slots supply the rows, and the test slot of the same name runs once per row.
class MosaicHelpViewTest : public QObject {
    Q_OBJECT

  private slots:
    void texts_data();
    void texts();
    void bodiesCopyTitlesDoNot();
    void scrollsAndWraps_data();
    void scrollsAndWraps();

  private:
    // The title, then each section's title and body, in reading order.
    static QList<QLabel*> labels(const MosaicHelpView& view) {
        // Limited to direct children, so a label nested deeper would not shift the indices the
        // tests compute.
        return view.widget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    }
};

// Sections 5 and 6 have two rows each, so that two separate passages of one body are checked.
void MosaicHelpViewTest::texts_data() {
    QTest::addColumn<int>("section");  // 1 to 8
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("fragment");  // a part of the body

    QTest::newRow("create") << 1 << "Create a mosaic"
                            << "then choose Create Mosaic (Ctrl+G).";
    QTest::newRow("layout") << 2 << "Settings layout"
                            << "leaving a tall preview on the right.";
    QTest::newRow("quality") << 3 << "Placement and print quality"
                             << "Print exports use 300 DPI;";
    QTest::newRow("animation") << 4 << "Animation"
                               << "pause/resume the preview (Ctrl+Shift+P), change speed, skip "
                                  "the animation (Ctrl+.), or replay (Ctrl+R).";
    QTest::newRow("inspect") << 5 << "Inspect your result"
                             << "Fit Preview (Ctrl+0), Actual Pixels (Ctrl+1),";
    QTest::newRow("inspect centre") << 5 << "Inspect your result"
                                    << "Inspect Center Tile (Ctrl+I)";
    QTest::newRow("save") << 6 << "Save, open, and export"
                          << "Open Project (Ctrl+O), Save Project (Ctrl+S), and Export are in "
                             "File. PNG export: Ctrl+Shift+E. Print PDF: Ctrl+Alt+E.";
    // The spaces at both ends are part of the match: the sentence has to stand between others in
    // the body.
    QTest::newRow("file manager") << 6 << "Save, open, and export"
                                  << " Double-click a project in your file manager to open it. ";
    QTest::newRow("windows") << 7 << "Multiple windows"
                             << "File → New Quorvel Window creates a separate workspace.";
    QTest::newRow("formats")
        << 8 << "Photo formats"
        << "Tile folders may hold JPEG, PNG, HEIC, HEIF, AVIF, WebP, TIFF, GIF, BMP and camera raw "
           "photos (DNG, CR2, CR3, NEF, ARW, RAF, ORF, RW2). Subfolders are included; hidden "
           "files and folders are skipped.";
}

void MosaicHelpViewTest::texts() {
    QFETCH(int, section);
    QFETCH(QString, title);
    QFETCH(QString, fragment);
    MosaicHelpView view;
    const QList<QLabel*> all = labels(view);
    // 17 labels. A failed comparison leaves the function, so the indexing below stays in range, up
    // to 16 for the body of section 8.
    QCOMPARE(all.size(), 1 + 8 * 2);
    QCOMPARE(all[0]->text(), QStringLiteral("Quorvel Help"));
    QVERIFY(all[0]->font().bold());
    QVERIFY(all[0]->font().pointSizeF() > 1.7 * QApplication::font().pointSizeF());
    // Section 3, for example, has its title at index 5 and its body at 6.
    QCOMPARE(all[2 * section - 1]->text(), title);
    QVERIFY2(all[2 * section]->text().contains(fragment), qPrintable(all[2 * section]->text()));
    // Nothing names another platform's keys or file manager.
    for (const QLabel* label : all)
        for (const QString& foreign : QStringList{"⌘", "⇧", "⌥", "Finder", "iPad", "Mac"})
            QVERIFY2(!label->text().contains(foreign), qPrintable(label->text()));
}

void MosaicHelpViewTest::bodiesCopyTitlesDoNot() {
    MosaicHelpView view;
    view.show();
    // `setFocus()` below takes effect only in an active window, so being exposed is not enough.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    const QList<QLabel*> all = labels(view);
    for (qsizetype i = 0; i < all.size(); ++i) {
        QLabel* label = all[i];
        // Index 0 is the view's title; after it odd indices are section titles and even ones
        // bodies.
        const bool body = i > 0 && i % 2 == 0;
        // On a label whose text is not selectable this call does nothing, which is how a title
        // ends up without a selection.
        label->setSelection(0, int(label->text().size()));
        QCOMPARE(label->hasSelectedText(), body);
        if (!body) continue;
        // A body is selected with the keyboard and copied with Ctrl+C.
        QApplication::clipboard()->clear();
        // Drops the selection made above, so the copied text has to come from Ctrl+A.
        label->setSelection(0, 0);
        label->setFocus(Qt::TabFocusReason);
        QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), label->text());
    }
}

// The first two sizes equal the view's minimum and its size hint; the third is larger than both.
void MosaicHelpViewTest::scrollsAndWraps_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("smallest") << QSize(480, 400);
    QTest::newRow("default") << QSize(580, 650);
    QTest::newRow("wide") << QSize(1200, 900);
}

void MosaicHelpViewTest::scrollsAndWraps() {
    QFETCH(QSize, size);
    MosaicHelpView view;
    QCOMPARE(view.minimumSize(), QSize(480, 400));
    QCOMPARE(view.sizeHint(), QSize(580, 650));
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Lets pending layout work run before any geometry is read.
    QApplication::processEvents();
    QCOMPARE(view.size(), size);
    // Applies to the 400 pixel row only; the taller rows make no claim about scrolling.
    if (size.height() < 650) QVERIFY(view.verticalScrollBar()->maximum() > 0);
    // The viewport leaves out the space a vertical scroll bar takes, so this is the width the
    // labels really have.
    const int width = view.viewport()->width();
    for (const QLabel* label : labels(view)) {
        // Inside the margins, never wider than the window, and tall enough for its wrapped text.
        const QRect r = label->geometry();
        // In a viewport 480 wide, a label starts at 24 and may be at most 432 wide.
        QVERIFY2(r.left() == 24 && r.x() + r.width() <= width - 24, qPrintable(label->text()));
        QVERIFY2(r.height() >= label->heightForWidth(r.width()), qPrintable(label->text()));
    }
}

QTEST_MAIN(MosaicHelpViewTest)
#include "MosaicHelpViewTest.moc"
