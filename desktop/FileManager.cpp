#include "desktop/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace quorvel {

void FileManager::reveal(const QString& path, std::function<void()> unavailable) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    const QString folder = QFileInfo(path).absolutePath();
    auto openFolder = [folder, unavailable] {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)) && unavailable) unavailable();
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [openFolder](QDBusPendingCallWatcher* w) {
                         if (w->isError()) openFolder();
                         w->deleteLater();
                     });
}

QString FileManager::unavailableMessage(const QString& path) {
    return QStringLiteral("No file manager could show “") + QFileInfo(path).fileName() +
           QStringLiteral("”.");
}

}  // namespace quorvel
