#include "engine/DecoderMemory_p.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "engine/MemoryLimits_p.h"
#include "engine/ProcessMemory.h"

namespace quorvel::detail {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t inFlight = 0;
    std::uint64_t nextTicket = 0;  // handed to the next caller that has to queue
    std::uint64_t serving = 0;     // the ticket whose turn it is
    std::uint64_t releases = 0;    // reservations released so far
};

State& state() {
    static State s;
    return s;
}

// Reservations the current thread holds.
thread_local int heldHere = 0;

}  // namespace

double DecoderMemory::budget() {
    static const double physical = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
        const double total = pages > 0 && pageSize > 0 ? double(pages) * double(pageSize) : 0;
        return std::clamp(total / 4, 256.0 * 1024 * 1024, maxDecoderBytes);
    }();
    return std::min(physical, memoryLimits().least() / 4);
}

std::optional<DecoderMemory::Reservation> DecoderMemory::reserve(double bytes) {
    if (!(bytes <= maxDecoderBytes)) return std::nullopt;  // also NaN
    const std::int64_t amount = std::llround(std::max(bytes, 0.0));
    const bool underLimits = ProcessMemory::limited();
    State& s = state();
    std::unique_lock lock(s.mutex);
    const bool nested = heldHere > 0;
    if (nested) {
        if (underLimits && !ProcessMemory::hasRoom(double(amount))) throw std::bad_alloc();
    } else {
        const auto limit = std::int64_t(budget());
        const std::uint64_t ticket = s.nextTicket++;
        // Whoever holds the turn passes it on however it leaves.
        struct Turn {
            State& s;
            ~Turn() {
                ++s.serving;
                s.changed.notify_all();
            }
        };
        s.changed.wait(lock, [&] {
            return s.serving == ticket && (s.inFlight == 0 || s.inFlight + amount <= limit);
        });
        const Turn turn{s};
        // Under a limit, the memory the reservations in flight hold may not have been taken yet:
        // counted as still to come, they leave the room smaller than it is, so this one waits
        // for them; it fails only once it is alone and still does not fit.
        while (underLimits && !ProcessMemory::hasRoom(double(amount + s.inFlight))) {
            if (s.inFlight == 0) throw std::bad_alloc();
            const std::uint64_t seen = s.releases;
            s.changed.wait(lock, [&] { return s.releases != seen; });
        }
    }
    s.inFlight += amount;
    ++heldHere;
    lock.unlock();
    return Reservation(amount);
}

double DecoderMemory::inFlight() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return double(s.inFlight);
}

DecoderMemory::Reservation::Reservation(Reservation&& other) noexcept
    : bytes_(other.bytes_), held_(std::exchange(other.held_, false)) {}

DecoderMemory::Reservation& DecoderMemory::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // Its destructor gives back the old reservation before the new one is taken over.
        Reservation gone(std::move(*this));
        bytes_ = other.bytes_;
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

DecoderMemory::Reservation::~Reservation() {
    if (!held_) return;
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.inFlight -= bytes_;
        ++s.releases;
    }
    --heldHere;
    s.changed.notify_all();
}

}  // namespace quorvel::detail
