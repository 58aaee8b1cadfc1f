#include "engine/MemoryLimits_p.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace quorvel::detail {

namespace {

constexpr double unlimited = std::numeric_limits<double>::infinity();

// The whole of a small file (a /proc or control-group entry); empty when it cannot be read.
std::string readSmallFile(const fs::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() > (1u << 20)) break;
        text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return text;
}

std::optional<double> number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return double(value);
}

// Splits at `separator`; empty fields are kept.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out = split(text, '\n');
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// mountinfo escapes spaces, tabs, newlines and backslashes in paths as octal (\040).
std::string unescaped(std::string_view field) {
    const auto octal = [&](std::size_t k) {
        return k < field.size() && field[k] >= '0' && field[k] <= '7';
    };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

struct Mount {
    std::string root;  // the part of the hierarchy the mount shows
    fs::path point;    // where it is mounted
    bool unified;      // version 2
};

std::vector<Mount> memoryMounts(std::string_view mountInfo) {
    std::vector<Mount> mounts;
    for (std::string_view line : lines(mountInfo)) {
        const std::vector<std::string_view> fields = split(line, ' ');
        // ID, parent, device, root, mount point, options, optional fields…, "-", type, source,
        // super options.
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string_view type = dash[1];
        bool memory = type == "cgroup2";
        if (type == "cgroup") {
            for (std::string_view option : split(dash[3], ','))
                memory = memory || option == "memory";
        }
        if (!memory) continue;
        mounts.push_back(
            Mount{unescaped(fields[3]), fs::path(unescaped(fields[4])), type == "cgroup2"});
    }
    return mounts;
}

struct GroupFiles {
    const char* limit;
    const char* usage;
    const char* cacheEntry;  // the page cache in memory.stat
};

GroupFiles filesOf(const fs::path& folder) {
    if (::access((folder / "memory.max").c_str(), F_OK) == 0) {
        return {"memory.max", "memory.current", "file"};
    }
    return {"memory.limit_in_bytes", "memory.usage_in_bytes", "total_cache"};
}

// A limit of version 1 that stands for none: the largest page-aligned 64-bit value, or more
// than any machine has.
bool isNoLimit(double value) { return value >= double(std::uint64_t(1) << 60); }

double limitOf(const fs::path& folder, const GroupFiles& files) {
    const std::optional<double> limit = number(readSmallFile(folder / files.limit));
    if (!limit || isNoLimit(*limit)) return unlimited;  // also "max"
    return *limit;
}

double statEntry(const fs::path& folder, std::string_view name) {
    const std::string stat = readSmallFile(folder / "memory.stat");
    for (std::string_view line : lines(stat)) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos || line.substr(0, space) != name) continue;
        return number(line.substr(space + 1)).value_or(0);
    }
    return 0;
}

}  // namespace

double MemoryLimits::least() const { return std::min({addressSpace, data, cgroup}); }

std::vector<fs::path> cgroupMemoryFolders(std::string_view selfCgroup, std::string_view mountInfo) {
    const std::vector<Mount> mounts = memoryMounts(mountInfo);
    std::vector<fs::path> folders;
    for (std::string_view line : lines(selfCgroup)) {
        // hierarchy:controllers:path; the unified hierarchy has no controllers listed.
        const std::size_t first = line.find(':');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        bool memory = false;
        for (std::string_view c : split(controllers, ',')) memory = memory || c == "memory";
        const bool unified = controllers.empty() && line.substr(0, first) == "0";
        if (!memory && !unified) continue;
        for (const Mount& mount : mounts) {
            if (mount.unified != unified) continue;
            // The group as seen through the mount: its path below the mount's root.
            std::string relative;
            if (mount.root == "/") {
                relative = path;
            } else if (path == mount.root) {
                relative = "/";
            } else if (path.rfind(mount.root + "/", 0) == 0) {
                relative = path.substr(mount.root.size());
            } else {
                continue;
            }
            const auto withoutSlash = [](fs::path p) {
                p = p.lexically_normal();
                return p.filename().empty() && p.has_relative_path() ? p.parent_path() : p;
            };
            fs::path folder = withoutSlash(mount.point / fs::path(relative).relative_path());
            const fs::path top = withoutSlash(mount.point);
            for (;;) {
                folders.push_back(folder);
                if (folder == top || !folder.has_relative_path() || folder == folder.parent_path())
                    break;
                folder = folder.parent_path();
            }
        }
    }
    return folders;
}

double cgroupLimit(const std::vector<fs::path>& folders) {
    double least = unlimited;
    for (const fs::path& folder : folders)
        least = std::min(least, limitOf(folder, filesOf(folder)));
    return least;
}

double cgroupHeadroom(const std::vector<fs::path>& folders) {
    double least = unlimited;
    for (const fs::path& folder : folders) {
        const GroupFiles files = filesOf(folder);
        const double limit = limitOf(folder, files);
        if (limit == unlimited) continue;
        const double usage = number(readSmallFile(folder / files.usage)).value_or(0);
        const double cache = statEntry(folder, files.cacheEntry);
        least = std::min(least, std::max(0.0, limit - std::max(0.0, usage - cache)));
    }
    return least;
}

namespace {

// The folders of the groups that had a limit when first asked; groups without one are never
// read again.
const std::vector<fs::path>& limitedGroups() {
    static const std::vector<fs::path> groups = [] {
        std::vector<fs::path> limited;
        for (const fs::path& folder : cgroupMemoryFolders(readSmallFile("/proc/self/cgroup"),
                                                          readSmallFile("/proc/self/mountinfo"))) {
            if (limitOf(folder, filesOf(folder)) != unlimited) limited.push_back(folder);
        }
        return limited;
    }();
    return groups;
}

double resourceLimit(int resource) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unlimited;
    return double(limit.rlim_cur);
}

}  // namespace

MemoryLimits memoryLimits() {
    return MemoryLimits{resourceLimit(RLIMIT_AS), resourceLimit(RLIMIT_DATA),
                        cgroupLimit(limitedGroups())};
}

double memoryHeadroom() {
    const double addressSpace = resourceLimit(RLIMIT_AS), data = resourceLimit(RLIMIT_DATA);
    double least = cgroupHeadroom(limitedGroups());
    if (addressSpace != unlimited || data != unlimited) {
        // statm: the mapped size, …, and the data and stack mappings, in pages.
        const std::string statm = readSmallFile("/proc/self/statm");
        const std::vector<std::string_view> fields = split(statm, ' ');
        const double page = double(::sysconf(_SC_PAGESIZE));
        const auto pages = [&](std::size_t i) {
            return i < fields.size() ? number(fields[i]).value_or(0) * page : 0.0;
        };
        if (addressSpace != unlimited) least = std::min(least, addressSpace - pages(0));
        if (data != unlimited) least = std::min(least, data - pages(5));
    }
    return std::max(0.0, least);
}

}  // namespace quorvel::detail
