#pragma once

#include <QString>

namespace quorvel {

/// The desktop's shared list of recently used files ("recently-used.xbel" in the user's data
/// folder), which file choosers and file managers offer: Quorvel adds the projects it opens or
/// saves and the prints it exports. GUI thread.
struct RecentFiles {
    RecentFiles() = delete;

    /// Records that Quorvel used the file at `path` (absolute) now, as a file of `mimeType`.
    /// An unreadable or damaged list is left as it is rather than replaced; a missing one is
    /// created. Gives false when nothing was recorded.
    static bool add(const QString& path, const QString& mimeType);

    /// Where the list is kept: $XDG_DATA_HOME/recently-used.xbel, by default
    /// ~/.local/share/recently-used.xbel.
    static QString location();
};

}  // namespace quorvel
