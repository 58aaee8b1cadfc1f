#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include <QObject>
#include <QSettings>

namespace quorvel {

/// The projects opened or saved last, newest first, at most `maximum`, kept in the user's
/// settings under "recent.projects" so that every window and the next launch share them. A
/// project whose file is gone is dropped the next time the list is read. GUI thread.
class RecentProjects : public QObject {
    Q_OBJECT

  public:
    using Path = std::filesystem::path;

    /// How many projects the list keeps.
    static constexpr int maximum = 10;

    /// The list stored in `settings` (default: QSettings of organisation and application
    /// "Quorvel").
    explicit RecentProjects(std::shared_ptr<QSettings> settings = {}, QObject* parent = nullptr);

    /// The projects that still exist as files, newest first; missing ones are removed from the
    /// store.
    std::vector<Path> paths();
    /// Puts `project` (made absolute) first, removing an earlier entry of the same file.
    void add(const Path& project);
    /// Forgets every project.
    void clear();

  signals:
    /// The stored list changed.
    void changed();

  private:
    std::vector<Path> stored() const;
    void store(const std::vector<Path>& projects);

    std::shared_ptr<QSettings> settings_;
};

}  // namespace quorvel
