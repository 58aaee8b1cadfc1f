#pragma once

#include <functional>

#include <QString>

namespace quorvel {

/// The desktop's file manager, as the update controller, the tile inspector and the workspace
/// window reveal files in it. GUI thread only.
struct FileManager {
    FileManager() = delete;

    /// Shows `path` selected in a file-manager window: asks the file manager over the session
    /// bus (org.freedesktop.FileManager1 ShowItems); when there is no session bus or the call
    /// fails, opens the folder that holds `path` with the desktop's default handler instead
    /// (xdg-open); when that fails too, calls `unavailable` (if given). Returns at once: the
    /// answer is awaited on the event loop. Does not check that the file exists. `path` is only
    /// ever passed as a URL, never to a command line.
    static void reveal(const QString& path, std::function<void()> unavailable = {});

    /// What the status line says when neither worked: "No file manager could show “NAME”."
    static QString unavailableMessage(const QString& path);
};

}  // namespace quorvel
