#include "desktop/RecentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <glib.h>

namespace quorvel {
namespace {

// Owns what GLib hands out.
struct Bookmarks {
    GBookmarkFile* file = g_bookmark_file_new();
    ~Bookmarks() { g_bookmark_file_free(file); }
};

struct Error {
    GError* error = nullptr;
    ~Error() {
        if (error) g_error_free(error);
    }
    bool missingFile() const { return g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT); }
};

}  // namespace

QString RecentFiles::location() {
    return QFile::decodeName(g_get_user_data_dir()) + QStringLiteral("/recently-used.xbel");
}

bool RecentFiles::add(const QString& path, const QString& mimeType) {
    const QByteArray where = QFile::encodeName(location());
    Bookmarks bookmarks;
    Error loading;
    // Other programs' entries are kept: a list that exists but cannot be read is not replaced.
    if (!g_bookmark_file_load_from_file(bookmarks.file, where.constData(), &loading.error) &&
        !loading.missingFile())
        return false;
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    g_bookmark_file_set_mime_type(bookmarks.file, uri.constData(), mimeType.toUtf8().constData());
    // Also sets the entry's times to now and counts this use.
    g_bookmark_file_add_application(bookmarks.file, uri.constData(), "Quorvel", "quorvel %u");
    if (!QDir().mkpath(QFileInfo(location()).path())) return false;
    Error saving;
    // Written to a temporary file and renamed over the list, so readers never see half of it.
    return g_bookmark_file_to_file(bookmarks.file, where.constData(), &saving.error);
}

}  // namespace quorvel
