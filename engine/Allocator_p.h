#pragma once

// Private: the C library allocator's settings for a process that runs builds.

namespace quorvel::detail {

/// True when `environment` (NAME=value strings, ending with a null pointer) sets the C library
/// allocator's parameters itself: a MALLOC_ variable, or a glibc.malloc tunable in
/// GLIBC_TUNABLES.
bool mallocConfigured(const char* const* environment);

/// Makes glibc's malloc give freed memory back to the system: fixed thresholds instead of the
/// ones it raises after every large block freed; under a limit on the address space, also
/// fewer arenas (each reserves address space of its own). Once per process, on the first call;
/// nothing when the process environment configures the allocator (mallocConfigured) or with another
/// C library. Called by the engine's start-up; any thread.
void tuneMalloc();

/// Hands the free memory of every malloc arena back to the system (glibc's malloc_trim), which
/// the arenas keep otherwise, also when freed blocks leave their pages split. Costs a few
/// milliseconds; nothing with another C library. Any thread.
void returnFreedMemory();

}  // namespace quorvel::detail
