/*
 * Admits decoders by ticket against one mutex-guarded byte count. A caller queues in reserve until
 * its turn comes and its bytes fit, and the returned Reservation subtracts them when destroyed,
 * waking the queue. A per-thread count lets nested calls skip the queue.
 */
#include "engine/DecoderMemory_p.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace quorvel::detail {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t inFlight = 0;
    std::uint64_t nextTicket = 0;  // handed to the next caller that has to queue
    std::uint64_t serving = 0;     // the ticket whose turn it is
};

State& state() {
    static State s;
    return s;
}

// Reservations the current thread holds.
thread_local int heldHere = 0;

}  // namespace

double DecoderMemory::budget() {
    static const double value = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
        // A failed sysconf gives 0, which the clamp lifts to 256 MiB; 2 GiB of memory gives 512
        // MiB.
        const double physical = pages > 0 && pageSize > 0 ? double(pages) * double(pageSize) : 0;
        return std::clamp(physical / 4, 256.0 * 1024 * 1024, maxDecoderBytes);
    }();
    return value;
}

std::optional<DecoderMemory::Reservation> DecoderMemory::reserve(double bytes) {
    if (!(bytes <= maxDecoderBytes)) return std::nullopt;  // also NaN
    const std::int64_t amount = std::llround(std::max(bytes, 0.0));
    State& s = state();
    std::unique_lock lock(s.mutex);
    const bool nested = heldHere > 0;
    if (!nested) {
        const auto limit = std::int64_t(budget());
        const std::uint64_t ticket = s.nextTicket++;
        s.changed.wait(lock, [&] {
            // With a limit of 1024 MiB and 700 in flight, a request for 400 waits until at most
            // 624 remain. Later tickets wait behind it even if they would fit.
            return s.serving == ticket && (s.inFlight == 0 || s.inFlight + amount <= limit);
        });
        ++s.serving;
    }
    s.inFlight += amount;
    ++heldHere;
    lock.unlock();
    // Every waiter must wake, because only the one holding the served ticket can go on.
    s.changed.notify_all();  // the next ticket may fit as well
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
    }
    // Thread-local, so it needs no lock, but the reservation must end on the thread that made it.
    --heldHere;
    s.changed.notify_all();
}

}  // namespace quorvel::detail
