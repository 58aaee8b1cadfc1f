#pragma once

// Private: the memory budget that every photo decoder of the process shares.

#include <cstdint>
#include <optional>

namespace quorvel::detail {

/// A photo whose decoder would need more than this on its own (estimated from its header) is
/// refused on every path: as a tile, as the main image, anywhere.
inline constexpr double maxDecoderBytes = 1024.0 * 1024 * 1024;

/// The estimated decoder memory of the photos being decoded at the same time, in the whole
/// process (every build, every thread). A decode reserves its estimate before the decoder
/// allocates anything and releases it when done; while the photos in flight would exceed the
/// budget, the next one waits. So the memory that decoders hold at once stays within the budget
/// whatever a folder holds and however many threads decode, and results do not change: a photo
/// only waits, it is never skipped for want of room. Reservations are granted in the order they
/// were asked for.
///
/// Under a memory limit of the process (its address-space or data limit, its control group's
/// limit) a reservation is granted only when the memory those limits leave holds it, so that
/// no decoder's allocation fails inside a library that cannot report it (GLib's, which ends the
/// process); a decode that does not fit even alone fails as out of memory. Any thread.
class DecoderMemory {
  public:
    DecoderMemory() = delete;

    /// Holds part of the budget until destroyed, on the thread that reserved it. Move-only.
    class Reservation {
      public:
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

      private:
        friend class DecoderMemory;
        explicit Reservation(std::int64_t bytes) : bytes_(bytes) {}
        std::int64_t bytes_ = 0;
        bool held_ = true;
    };

    /// Waits until `bytes` fit beside the reservations in flight, or until none is in flight
    /// (a photo larger than the budget but within maxDecoderBytes is decoded alone), and
    /// reserves them. Nothing when `bytes` is above maxDecoderBytes or not a number. A thread
    /// that already holds a reservation gets a second one at once, so that it never waits for
    /// itself. Throws std::bad_alloc when the process's memory limits leave no room for
    /// `bytes` (ProcessMemory::hasRoom) with no other reservation in flight (or, for a second one
    /// of the same thread, at once).
    static std::optional<Reservation> reserve(double bytes);

    /// The budget: a quarter of the physical memory, at most maxDecoderBytes and at least
    /// 256 MiB, and at most a quarter of the lowest memory limit of the process.
    static double budget();

    /// The bytes reserved at this moment (for tests and benchmarks).
    static double inFlight();
};

}  // namespace quorvel::detail
