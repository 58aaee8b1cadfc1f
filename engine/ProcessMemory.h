#pragma once

namespace quorvel {

/// The memory this process's own limits leave it: its address-space and data limits and its
/// control group's memory limit. Large allocations are checked against it before they are
/// made, where a failure could not be reported (a library that ends the process when an
/// allocation fails) or would not happen at all (under a control group's limit the kernel ends
/// the process instead of failing the allocation). Without such limits every check passes.
/// Stateless; any thread.
struct ProcessMemory {
    ProcessMemory() = delete;

    /// True when one of the limits is set.
    static bool limited();

    /// True when the limits leave room for `bytes` more and a margin for the rest of the
    /// program; always true without limits.
    static bool hasRoom(double bytes);

    /// Throws std::bad_alloc unless hasRoom(bytes).
    static void requireRoom(double bytes);
};

}  // namespace quorvel
