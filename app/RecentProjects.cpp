/*
 * Keeps the recent projects in the settings alone: each operation reads the list afresh or
 * replaces it whole, so there is no copy in memory to fall out of step. Changes pass through
 * store(), which syncs the settings and then emits changed(). Reading through paths() can
 * therefore write and signal too, when files have gone.
 */
#include "app/RecentProjects.h"

#include <algorithm>
#include <system_error>

#include <QByteArray>
#include <QVariant>
#include <QVariantList>

#include "app/Paths_p.h"

namespace quorvel {
namespace {

const QString key = QStringLiteral("recent.projects");

// Paths are stored as their bytes, so that a file name that is not valid UTF-8 survives.
QVariant stored(const std::filesystem::path& path) {
    return QVariant(QByteArray::fromStdString(path.string()));
}

bool isFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

RecentProjects::RecentProjects(std::shared_ptr<QSettings> settings, QObject* parent)
    : QObject(parent),
      settings_(settings ? std::move(settings)
                         : std::make_shared<QSettings>(QStringLiteral("Quorvel"),
                                                       QStringLiteral("Quorvel"))) {}

std::vector<RecentProjects::Path> RecentProjects::stored() const {
    std::vector<Path> result;
    const QVariantList list = settings_->value(key).toList();
    for (const QVariant& entry : list) {
        const QByteArray bytes = entry.toByteArray();
        if (!bytes.isEmpty()) result.emplace_back(bytes.toStdString());
    }
    return result;
}

void RecentProjects::store(const std::vector<Path>& projects) {
    QVariantList list;
    // Qualified, because the member stored() hides the free function of that name.
    for (const Path& project : projects) list.append(quorvel::stored(project));
    settings_->setValue(key, list);
    settings_->sync();
    emit changed();
}

std::vector<RecentProjects::Path> RecentProjects::paths() {
    const std::vector<Path> all = stored();
    std::vector<Path> existing;
    for (const Path& project : all)
        if (isFile(project) && existing.size() < std::size_t(maximum)) existing.push_back(project);
    // Writes only after a real change: a slot that calls paths() on changed() then finds nothing
    // more to drop, which ends the chain.
    if (existing != all) store(existing);
    return existing;
}

void RecentProjects::add(const Path& project) {
    const Path entry = absolutePath(project);
    std::vector<Path> projects = stored();
    // Erased before the insertion, so a known project moves to the front: adding C to A, B, C
    // gives C, A, B.
    std::erase(projects, entry);
    projects.insert(projects.begin(), entry);
    if (projects.size() > std::size_t(maximum)) projects.resize(maximum);
    store(projects);
}

void RecentProjects::clear() { store({}); }

}  // namespace quorvel
