// The file panels and the replace question as the user meets them: how each panel is set up,
// what accepting and cancelling give, and which answer replaces a file.

#include <filesystem>
#include <functional>
#include <optional>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/DialogFileChooser.h"
#include "workspace/MosaicFileChooser.h"

using namespace quorvel;

namespace {

// Goes through QFile::encodeName, so a name with non-ASCII letters reaches std::filesystem in the
// byte encoding Qt itself uses for file names.
std::filesystem::path stdPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

/// Types `name` into the panel's file name field, as the user does.
void type(QFileDialog* dialog, const QString& name) {
    // Qt's own file dialog has a field of this name, a native one does not. A failed QVERIFY here
    // leaves this helper alone; the caller goes on to its next statement.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(field != nullptr);
    field->setText(name);
}

}  // namespace

class DialogFileChooserTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void openPanels_data();
    void openPanels();
    void savePanel();
    void savePanelWithoutDirectory();
    void panelsStartWhereTheirKindWasLastUsed();
    void confirmReplace_data();
    void confirmReplace();

  private:
    /// Calls `act` with the first visible top-level widget of type T once one is shown (the
    /// panel's own event loop runs the timer); fails the test if none appears within 10 s.
    template <class T>
    void whenShown(std::function<void(T*)> act);

    std::unique_ptr<QTemporaryDir> temp_;
    std::unique_ptr<QMainWindow> window_;
    // Set back to null after the deletion in cleanup, since whenShown deletes whatever is stored
    // here before it makes a new timer.
    QTimer* poll_ = nullptr;
    // Tells a cancelled panel from one that did not appear at all: both can leave the chooser's
    // result empty.
    bool seen_ = false;
};

template <class T>
void DialogFileChooserTest::whenShown(std::function<void(T*)> act) {
    // Cleared for every call, so that the second panel of a test cannot pass on the sighting of
    // the first.
    seen_ = false;
    // Drops the earlier timer with its connection, so an old handler cannot answer the next panel.
    delete poll_;
    poll_ = new QTimer(this);
    poll_->setInterval(10);
    // On the heap because this function returns before the panel opens; the timer's handler
    // deletes it on both ways out, found or timed out.
    QElapsedTimer* waited = new QElapsedTimer;
    waited->start();
    connect(poll_, &QTimer::timeout, this, [this, act, waited] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* found = qobject_cast<T*>(widget);
            if (found == nullptr || !found->isVisible()) continue;
            // Stopped before act runs, so that events handled inside act cannot enter this handler
            // a second time with waited already deleted.
            poll_->stop();
            delete waited;
            seen_ = true;
            act(found);
            // A panel that the answer did not close would block the test: close it, so that
            // the test fails instead.
            QPointer<T> shown(found);
            QTimer::singleShot(3000, this, [shown] {
                if (shown && shown->isVisible()) shown->reject();
            });
            return;
        }
        if (waited->elapsed() > 10000) {
            poll_->stop();
            delete waited;
        }
    });
    poll_->start();
}

void DialogFileChooserTest::init() {
    temp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(temp_->isValid());
    window_ = std::make_unique<QMainWindow>();
    window_->resize(600, 400);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void DialogFileChooserTest::cleanup() {
    delete poll_;
    poll_ = nullptr;
    window_.reset();
    temp_.reset();
}

void DialogFileChooserTest::openPanels_data() {
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("firstFilter");  // how the first name filter starts; empty: none
    QTest::addColumn<QString>("pick");

    QTest::newRow("main image") << "image" << int(QFileDialog::ExistingFile) << "Choose Main Image"
                                << "Images ("
                                << "main.JPG";
    QTest::newRow("tile folder") << "folder" << int(QFileDialog::Directory) << "Choose Tile Folder"
                                 << QString() << "tiles";
    QTest::newRow("project") << "project" << int(QFileDialog::ExistingFile) << "Open Project"
                             << "Quorvel"
                             << "old.qvrz";
}

void DialogFileChooserTest::openPanels() {
    QFETCH(QString, panel);
    QFETCH(int, fileMode);
    QFETCH(QString, title);
    QFETCH(QString, firstFilter);
    QFETCH(QString, pick);

    const QString picked = temp_->filePath(pick);
    if (panel == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(picked));
    } else {
        QFile file(picked);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    DialogFileChooser chooser(window_.get());
    const auto ask = [&] {
        if (panel == QLatin1String("image"))
            return chooser.chooseImage(MosaicFileChooser::imageFilter());
        if (panel == QLatin1String("folder")) return chooser.chooseFolder();
        return chooser.chooseProjectToOpen(MosaicFileChooser::projectOpenFilter());
    };

    // Accepted: the panel is window-modal on the window, offers the filter's types only, and
    // gives the picked location.
    int mode = -1;
    int acceptMode = -1;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
    QStringList filters;
    QString selectedFilter;
    QString shownTitle;
    bool dirsOnly = false;
    QStringList selected;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        shownTitle = dialog->windowTitle();
        selectedFilter = dialog->selectedNameFilter();
        mode = dialog->fileMode();
        acceptMode = dialog->acceptMode();
        modality = dialog->windowModality();
        parent = dialog->parentWidget();
        filters = dialog->nameFilters();
        dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        if (panel == QLatin1String("folder")) {
            dialog->setDirectory(picked);
        } else {
            dialog->setDirectory(temp_->path());
            type(dialog, picked);
        }
        selected = dialog->selectedFiles();
        static_cast<QDialog*>(dialog)->accept();
    });
    const std::optional<std::filesystem::path> chosen = ask();
    QVERIFY(seen_);
    QCOMPARE(mode, fileMode);
    QCOMPARE(acceptMode, int(QFileDialog::AcceptOpen));
    QCOMPARE(modality, Qt::WindowModal);
    QCOMPARE(parent, window_.get());
    QCOMPARE(shownTitle, title);
    if (firstFilter.isEmpty()) {
        QVERIFY(dirsOnly);
    } else {
        // The first entry is chosen; no entry names an extension twice (in any case).
        QVERIFY2(filters.first().startsWith(firstFilter), qPrintable(filters.first()));
        QCOMPARE(selectedFilter, filters.first());
        for (const QString& entry : filters) {
            const QString globs = entry.section(QLatin1Char('('), -1).chopped(1);
            QStringList seen;
            for (const QString& glob : globs.split(QLatin1Char(' '))) {
                QVERIFY2(!seen.contains(glob.toLower()), qPrintable(entry));
                seen << glob.toLower();
            }
        }
    }
    if (panel == QLatin1String("image")) {
        // One entry for all photos, then one for each of their MIME types.
        QCOMPARE(filters.size(), MosaicFileChooser::imageFilter().mimeTypes.size() + 1);
        for (const char* glob : {"*.jpg", "*.png", "*.heic", "*.cr3", "*.tif"})
            QVERIFY2(filters.first().contains(QString::fromLatin1(glob)), glob);
    }
    QCOMPARE(selected.size(), 1);
    QVERIFY(chosen.has_value());
    QCOMPARE(std::filesystem::weakly_canonical(*chosen),
             std::filesystem::weakly_canonical(stdPath(picked)));

    // Cancelled: nothing.
    whenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    QVERIFY(!ask().has_value());
    QVERIFY(seen_);
}

void DialogFileChooserTest::savePanel() {
    const QString folder = temp_->filePath(QStringLiteral("exports"));
    QVERIFY(QDir().mkpath(folder));
    DialogFileChooser chooser(window_.get());

    // A filter of several types offers only its first, and a bare name gets its extension from
    // the panel.
    const MosaicFileChooser::Filter several{
        QStringLiteral("Quorvel Projects"), {QStringLiteral("qvrz"), QStringLiteral("mos")}, {}};
    QString title;
    QString directory;
    QString typed;
    QStringList filters;
    QString suffix;
    int acceptMode = -1;
    Qt::WindowModality modality = Qt::NonModal;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        acceptMode = dialog->acceptMode();
        modality = dialog->windowModality();
        directory = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        suffix = dialog->defaultSuffix();
        const QStringList selected = dialog->selectedFiles();
        typed = selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName();
        type(dialog, QStringLiteral("renamed"));
        static_cast<QDialog*>(dialog)->accept();
    });
    const auto chosen =
        chooser.chooseSaveLocation(MosaicFileChooser::Purpose::saveProject,
                                   QStringLiteral("Beach Mosaic"), stdPath(folder), several);
    QVERIFY(seen_);
    QCOMPARE(title, QStringLiteral("Save Project"));
    QCOMPARE(acceptMode, int(QFileDialog::AcceptSave));
    QCOMPARE(modality, Qt::WindowModal);
    QCOMPARE(QDir(directory).canonicalPath(), QDir(folder).canonicalPath());
    QCOMPARE(typed, QStringLiteral("Beach Mosaic.qvrz"));
    QCOMPARE(filters, QStringList{QStringLiteral("Quorvel Projects (*.qvrz)")});
    QCOMPARE(suffix, QStringLiteral("qvrz"));
    QVERIFY(chosen.has_value());
    QCOMPARE(std::filesystem::weakly_canonical(*chosen),
             std::filesystem::weakly_canonical(stdPath(folder) / "renamed.qvrz"));

    whenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    QVERIFY(!chooser
                 .chooseSaveLocation(MosaicFileChooser::Purpose::exportPNG,
                                     QStringLiteral("Beach Mosaic"), stdPath(folder),
                                     MosaicFileChooser::pngFilter())
                 .has_value());
    QVERIFY(seen_);
}

void DialogFileChooserTest::savePanelWithoutDirectory() {
    // Without a folder the panel starts where exports start and still suggests the name; it
    // offers the PDF type by its MIME type.
    DialogFileChooser chooser(window_.get());
    QString typed;
    QString title;
    QStringList filters;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        const QStringList selected = dialog->selectedFiles();
        typed = selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName();
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        dialog->reject();
    });
    QVERIFY(!chooser
                 .chooseSaveLocation(MosaicFileChooser::Purpose::exportPDF,
                                     QStringLiteral("Mosaic.pdf"), std::nullopt,
                                     MosaicFileChooser::pdfFilter())
                 .has_value());
    QVERIFY(seen_);
    QCOMPARE(typed, QStringLiteral("Mosaic.pdf"));
    QCOMPARE(title, QStringLiteral("Export PDF"));
    QCOMPARE(filters.size(), 1);
    QVERIFY2(filters.first().endsWith(QStringLiteral("(*.pdf)")), qPrintable(filters.first()));
}

void DialogFileChooserTest::panelsStartWhereTheirKindWasLastUsed() {
    // The user's Pictures folder as the desktop names it, in the test's own configuration.
    const QString config = temp_->filePath(QStringLiteral("config"));
    const QString pictures = temp_->filePath(QStringLiteral("Pics"));
    const QString photos = temp_->filePath(QStringLiteral("holiday"));
    const QString tiles = temp_->filePath(QStringLiteral("sets/tiles"));
    for (const QString& folder : {config, pictures, photos, tiles}) QVERIFY(QDir().mkpath(folder));
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write(QByteArray("XDG_PICTURES_DIR=\"") + QFile::encodeName(pictures) + "\"\n");
    dirs.close();
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const auto restore = qScopeGuard([&] {
        if (configBefore.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", configBefore);
    });
    QFile photo(photos + QStringLiteral("/beach.jpg"));
    QVERIFY(photo.open(QIODevice::WriteOnly));
    photo.close();

    using Purpose = MosaicFileChooser::Purpose;
    const auto settings = std::make_shared<QSettings>(temp_->filePath(QStringLiteral("panels.ini")),
                                                      QSettings::IniFormat);
    DialogFileChooser chooser(window_.get(), {}, settings);
    const auto canonical = [](const std::filesystem::path& p) {
        return std::filesystem::weakly_canonical(p);
    };
    for (const Purpose purpose : {Purpose::mainImage, Purpose::tileFolder, Purpose::openProject,
                                  Purpose::saveProject, Purpose::exportPNG})
        QCOMPARE(canonical(chooser.startFolder(purpose)), canonical(stdPath(pictures)));

    // A main image chosen elsewhere: the next main image panel starts beside it, the others
    // still in Pictures.
    QString shown;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        shown = dialog->directory().absolutePath();
        type(dialog, photos + QStringLiteral("/beach.jpg"));
        static_cast<QDialog*>(dialog)->accept();
    });
    QVERIFY(chooser.chooseImage(MosaicFileChooser::imageFilter()).has_value());
    QCOMPARE(QDir(shown).canonicalPath(), QDir(pictures).canonicalPath());
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        shown = dialog->directory().absolutePath();
        dialog->reject();
    });
    QVERIFY(!chooser.chooseImage(MosaicFileChooser::imageFilter()).has_value());
    QCOMPARE(QDir(shown).canonicalPath(), QDir(photos).canonicalPath());
    QCOMPARE(canonical(chooser.startFolder(Purpose::exportPDF)), canonical(stdPath(pictures)));

    // A tile folder: the next folder panel opens beside it with it selected.
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        dialog->setDirectory(tiles);
        static_cast<QDialog*>(dialog)->accept();
    });
    QVERIFY(chooser.chooseFolder().has_value());
    QStringList selected;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        shown = dialog->directory().absolutePath();
        selected = dialog->selectedFiles();
        dialog->reject();
    });
    QVERIFY(!chooser.chooseFolder().has_value());
    QCOMPARE(QDir(shown).canonicalPath(),
             QDir(temp_->filePath(QStringLiteral("sets"))).canonicalPath());
    QVERIFY(!selected.isEmpty());
    QCOMPARE(QDir(selected.first()).canonicalPath(), QDir(tiles).canonicalPath());

    // Kept for the next launch; a folder that is gone sends the panel back to Pictures.
    DialogFileChooser next(window_.get(), {}, settings);
    QCOMPARE(canonical(next.startFolder(Purpose::mainImage)), canonical(stdPath(photos)));
    QVERIFY(QDir(photos).removeRecursively());
    QCOMPARE(canonical(next.startFolder(Purpose::mainImage)), canonical(stdPath(pictures)));
}

void DialogFileChooserTest::confirmReplace_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("Replace") << "Replace" << true;
    QTest::newRow("Cancel") << "Cancel" << false;
    QTest::newRow("Escape") << "Escape" << false;
    QTest::newRow("Return (the default is Cancel)") << "Return" << false;
}

// Clicks buttons by their visible text for Replace and Cancel, and sends keys for the other two
// rows. A row whose text matches no button would leave the box open until whenShown's 3 s timeout
// rejects it.
void DialogFileChooserTest::confirmReplace() {
    QFETCH(QString, answer);
    QFETCH(bool, replaced);
    DialogFileChooser chooser(window_.get());
    QString text;
    Qt::WindowModality modality = Qt::NonModal;
    whenShown<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        modality = box->windowModality();
        // QMessageBox turns Escape into a click on its escape button and Return into one on the
        // default button, so these rows check which button has each role.
        if (answer == QLatin1String("Escape")) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (answer == QLatin1String("Return")) {
            QTest::keyClick(box, Qt::Key_Return);
        } else {
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == answer) button->click();
            }
        }
    });
    // The file m.png is not created: the question has to appear for the path given, whether or not
    // a file is there.
    const bool result = chooser.confirmReplace(stdPath(temp_->filePath(QStringLiteral("m.png"))));
    QVERIFY(seen_);
    QCOMPARE(result, replaced);
    QCOMPARE(modality, Qt::WindowModal);
    QVERIFY2(text.contains(QStringLiteral("“m.png” already exists")), qPrintable(text));
}

QTEST_MAIN(DialogFileChooserTest)
#include "DialogFileChooserTest.moc"
