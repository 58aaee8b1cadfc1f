#pragma once

// Private: the limits on this process's memory besides the machine's physical memory, and how
// much of them is left.

#include <filesystem>
#include <string_view>
#include <vector>

namespace quorvel::detail {

/// The memory limits in force for this process, in bytes; infinity where none is set.
struct MemoryLimits {
    double addressSpace;  ///< RLIMIT_AS: every mapping counts, reserved or not
    double data;          ///< RLIMIT_DATA: the heap and private writable mappings
    double cgroup;        ///< the lowest memory limit of the process's control group and its
                          ///< ancestors (beyond it the kernel ends the process)

    /// The lowest of the three.
    double least() const;
};

/// The limits now, read at every call (the list of the process's control groups is found on the
/// first one). Any thread.
MemoryLimits memoryLimits();

/// The bytes this process can still allocate before it reaches one of its limits: the
/// address-space limit less the address space mapped now, the data limit less the data mapped
/// now, each control group's limit less the memory it holds that cannot be reclaimed (its page
/// cache can); the lowest of these, at least 0. Infinity when no limit is set. A large
/// allocation is a new mapping, so what this gives is what it can get. Any thread.
double memoryHeadroom();

/// The control-group folders whose memory limits apply to a process: for each hierarchy with
/// the memory controller (a version 1 "memory" hierarchy, or the unified version 2 one) that
/// `mountInfo` (the text of /proc/self/mountinfo) shows mounted, the process's own group from
/// `selfCgroup` (the text of /proc/self/cgroup) and its ancestors up to the mount's root,
/// innermost first. Groups outside what the mount shows are left out.
std::vector<std::filesystem::path> cgroupMemoryFolders(std::string_view selfCgroup,
                                                       std::string_view mountInfo);

/// The least that any of `folders` has left: its limit (memory.max, or memory.limit_in_bytes)
/// less its usage (memory.current, or memory.usage_in_bytes) without its page cache (the "file"
/// or "total_cache" entry of memory.stat), at least 0; infinity when none of them has a limit.
/// A limit file that is missing or unreadable counts as no limit.
double cgroupHeadroom(const std::vector<std::filesystem::path>& folders);

/// The lowest limit of `folders`; infinity when none has one.
double cgroupLimit(const std::vector<std::filesystem::path>& folders);

}  // namespace quorvel::detail
