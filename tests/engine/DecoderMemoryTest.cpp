#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BuildFixtures.h"
#include "engine/DecoderMemory_p.h"

using namespace quorvel;
using namespace quorvel::testing;
using detail::DecoderMemory;
namespace fs = std::filesystem;

namespace {

bool finishesSoon(std::future<void>& f) {
    return f.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
}

}  // namespace

TEST(DecoderMemory, ReservationsShareOneBudgetInOrder) {
    const double budget = DecoderMemory::budget();
    EXPECT_FALSE(DecoderMemory::reserve(detail::maxDecoderBytes + 1));
    EXPECT_FALSE(DecoderMemory::reserve(std::nan("")));

    // Each grant is recorded with the memory in flight just after it: a later grant sees the
    // earlier one's reservation, since neither is released before both were granted.
    std::mutex mutex;
    std::vector<std::pair<std::string, double>> granted;
    auto reserveOnThread = [&](std::string name, double bytes, std::future<void> release) {
        return std::async(std::launch::async, [&, name, bytes, r = std::move(release)]() mutable {
            auto reservation = DecoderMemory::reserve(bytes);
            ASSERT_TRUE(reservation);
            {
                std::lock_guard lock(mutex);
                granted.emplace_back(name, DecoderMemory::inFlight());
            }
            r.wait();
        });
    };
    auto grantedCount = [&] {
        std::lock_guard lock(mutex);
        return granted.size();
    };
    {
        auto first = DecoderMemory::reserve(0.75 * budget);
        ASSERT_TRUE(first);
        // A thread that holds a reservation is never made to wait for itself.
        EXPECT_TRUE(DecoderMemory::reserve(0.5 * budget));

        std::promise<void> releaseLarge, releaseSmall;
        std::future<void> large = reserveOnThread("large", 0.5 * budget, releaseLarge.get_future());
        EXPECT_FALSE(finishesSoon(large));
        // Would fit beside the first, but asked after the large one, which is still waiting.
        std::future<void> small = reserveOnThread("small", 0.1 * budget, releaseSmall.get_future());
        EXPECT_FALSE(finishesSoon(small));
        {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(granted.empty());
        }
        EXPECT_DOUBLE_EQ(std::round(0.75 * budget), DecoderMemory::inFlight());

        first.reset();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (grantedCount() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        releaseLarge.set_value();
        releaseSmall.set_value();
        large.get();
        small.get();
    }
    ASSERT_EQ(2u, granted.size());
    // The small request was granted only after the large one that was asked first.
    for (const auto& [name, inFlight] : granted) {
        if (name == "small") {
            EXPECT_GT(inFlight, 0.5 * budget);
        }
    }
    EXPECT_EQ(0, DecoderMemory::inFlight());
}

namespace {

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

// Photos that decode to huge pictures, on more threads than there is room for: they are decoded
// one after another, and the build's peak memory stays within the budget.
TEST(DecoderMemory, ABuildStaysWithinTheBudget) {
    TempFolder dir;
    writeTestPhoto(dir / "main.png", 200, 100, 50, 40, 30);
    for (int i = 0; i < 3; ++i)
        writeTestPhoto(dir / ("tiles/p" + std::to_string(i) + ".png"), 90, 60 * i, 30);
    // Each holds 9000 × 9000 pixels of one colour in a few dozen kilobytes: about 400 MB in the
    // decoder, and an estimate over half of the budget, so that no two fit at once.
    const std::vector<std::uint8_t> bomb = uniformGif(9000, 9000);
    for (int i = 0; i < 4; ++i) writeBytes(dir / ("tiles/bomb" + std::to_string(i) + ".gif"), bomb);
    const long before = peakKiB();
    BuildOptions o;
    o.threads = 8;
    const BuildRun run = build(dir / "main.png", dir / "tiles", o);
    ASSERT_FALSE(run.error);
    const double grown = double(peakKiB() - before) * 1024;
    EXPECT_LT(grown, DecoderMemory::budget()) << grown / (1 << 20) << " MiB";
    EXPECT_EQ(0, DecoderMemory::inFlight());
}
