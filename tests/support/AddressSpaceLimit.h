#pragma once

// A limit on the process's address space for the tests of running out of memory.

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace quorvel::testing {

/// Limits the process's address space to what it uses now plus `headroom` bytes while it
/// lives, so that a larger allocation fails. Not available under AddressSanitizer, whose
/// shadow memory needs far more address space (`available()` is false then).
class AddressSpaceLimit {
  public:
    explicit AddressSpaceLimit(std::size_t headroom) {
#if defined(__SANITIZE_ADDRESS__)
        (void)headroom;
#else
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        if (!(statm >> pages) || ::getrlimit(RLIMIT_AS, &previous_) != 0) return;
        rlimit limit = previous_;
        limit.rlim_cur = pages * std::size_t(::sysconf(_SC_PAGESIZE)) + headroom;
        active_ = ::setrlimit(RLIMIT_AS, &limit) == 0;
#endif
    }
    ~AddressSpaceLimit() {
        if (active_) ::setrlimit(RLIMIT_AS, &previous_);
    }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
    bool available() const { return active_; }

  private:
    rlimit previous_{};
    bool active_ = false;
};

}  // namespace quorvel::testing
