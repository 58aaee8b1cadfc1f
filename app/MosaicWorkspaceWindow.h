#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <QMainWindow>

namespace quorvel {

class MosaicModel;

/// A workspace window: the settings, the commands and the preview of one `MosaicModel`.
///
/// A header, the groups "Images & appearance" and "Output & placement", the action row, the
/// status area and the preview area, laid out wide (settings above the preview) for landscape
/// and square main images and as a sidebar beside a tall preview for portrait ones. Every control
/// is bound to the model: model values are shown once per turn of the event loop after the model
/// changed (a build changes it thousands of times), without writing anything back; only the
/// user's own moves write to the model. Every change of the model's settings invalidates a
/// finished mosaic built with others; while the model's selected tile holds a record the tile
/// inspector is open, and closing it clears the selection. Files and folders dropped on the
/// window are chosen or opened (openLocation()).
///
/// GUI thread only.
class MosaicWorkspaceWindow : public QMainWindow {
    Q_OBJECT

  public:
    using Path = std::filesystem::path;
    /// Asked before the window closes (close button, Ctrl+W, quit); false keeps it open.
    using CloseGuard = std::function<bool(MosaicWorkspaceWindow& window)>;
    /// Opens a project that was dropped on the window or handed to it.
    using OpenHandler = std::function<void(MosaicWorkspaceWindow& window, const Path& project)>;

    /// A window presenting `model` (shared; the window holds one reference and lets go of it
    /// when it is destroyed, which abandons a running build). The menu bar is left empty for
    /// the application's menus.
    explicit MosaicWorkspaceWindow(std::shared_ptr<MosaicModel> model, QWidget* parent = nullptr);
    ~MosaicWorkspaceWindow() override;

    MosaicModel& model() const;
    const std::shared_ptr<MosaicModel>& sharedModel() const;
    /// Default: none (the window closes). The application sets one that asks "Close"/"Cancel".
    void setCloseGuard(CloseGuard guard);
    /// Default: opens the project in this window's own model (model().openProject(path)).
    void setOpenHandler(OpenHandler handler);
    /// Routes a dropped or handed-over location: a project file goes to the open handler, an
    /// image file becomes the main image, a folder the tile folder; refused (status message)
    /// while the model is working; an unreadable or unknown file ends in the model's message.
    void openLocation(const Path& location);

    /// True while the sidebar layout (portrait main image) is shown.
    bool showsSidebar() const;

    /// Zooms to the next zoom choice ("Fit", the percentages, "Print size") whose magnification
    /// is larger (direction above 0) or smaller (below 0) than the one shown; nothing at the
    /// end of the choices or without a picture.
    void stepZoom(int direction);

    /// Where the sidebar layout's divider stands (the sidebar's width), for the settings; the
    /// last one shown while the wide layout is shown, empty before either.
    QByteArray sidebarState() const;
    /// Puts the divider where `state` says, now or when the sidebar layout is shown next;
    /// state that does not fit is ignored.
    void restoreSidebarState(const QByteArray& state);

    /// Shows the model's values now, instead of on the next turn of the event loop, and lays
    /// the window out: what it draws next shows every change made so far.
    void refreshNow();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    struct Widgets;

    /// Makes every widget, one function per group, in the keyboard focus order.
    void makeWidgets();
    void makeHeader();
    void makeImagesGroup();
    void makeOutputGroup();
    void makeActionRow();
    void makeStatusArea();
    void makePreviewArea();
    /// The empty preview: a symbol, "Preview" and what to do first.
    QWidget* makePlaceholder(QWidget* parent) const;
    void bindModel();
    /// Lays the widgets out for the model's orientation; nothing when it already is.
    void arrange();
    void layOutWide();
    void layOutSidebar();
    /// Puts the animation's count and buttons at the `side` of their room.
    void alignAnimationControls(Qt::Alignment side);
    /// Shows the model's values on the next turn of the event loop.
    void scheduleRefresh();
    void refresh();
    void refreshPreview();
    void refreshInspector();

    std::shared_ptr<MosaicModel> model_;
    CloseGuard closeGuard_;
    OpenHandler openHandler_;
    std::unique_ptr<Widgets> widgets_;
};

}  // namespace quorvel
