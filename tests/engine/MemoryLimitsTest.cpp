// The limits on the process's memory: control groups found and read, and decodes kept within
// what an address-space limit leaves.

#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DecoderMemory_p.h"
#include "engine/MemoryLimits_p.h"
#include "engine/ProcessMemory.h"
#include "engine/Thumbnail_p.h"
#include "support/AddressSpaceLimit.h"
#include "support/Pictures.h"
#include "support/TempFolder.h"

using namespace quorvel;
using namespace quorvel::detail;
using quorvel::testing::TempFolder;
using quorvel::testing::writeText;
namespace fs = std::filesystem;

namespace {

constexpr double unlimited = std::numeric_limits<double>::infinity();

std::string mountLine(int id, const std::string& root, const fs::path& point,
                      const std::string& type, const std::string& options) {
    return std::to_string(id) + " 1 0:" + std::to_string(id) + " " + root + " " + point.string() +
           " rw,relatime shared:9 - " + type + " " + type + " " + options + "\n";
}

}  // namespace

TEST(MemoryLimits, ControlGroupsAreFoundThroughTheirMounts) {
    TempFolder dir;
    const fs::path v1 = dir / "cgroup/memory", v2 = dir / "cgroup/unified";
    const std::string mounts =
        mountLine(30, "/", dir / "cgroup/cpu", "cgroup", "rw,cpu") +
        mountLine(31, "/", v1, "cgroup", "rw,memory") +
        mountLine(32, "/", v2, "cgroup2", "rw,nsdelegate") +
        // A container's view: the mount shows the hierarchy from /machine on.
        mountLine(33, "/machine", dir / "inner", "cgroup", "rw,memory");
    struct Case {
        const char* name;
        std::string selfCgroup;
        std::vector<fs::path> folders;
    };
    const Case cases[] = {
        {"version 1 and 2",
         "5:cpu:/a\n4:memory:/user/session\n0::/user.slice/app.scope\n",
         {v1 / "user/session", v1 / "user", v1, v2 / "user.slice/app.scope", v2 / "user.slice",
          v2}},
        {"below a mount's root",
         "4:memory:/machine/box\n",
         {v1 / "machine/box", v1 / "machine", v1, dir / "inner/box", dir / "inner"}},
        {"the root group", "0::/\n", {v2}},
        {"no memory controller", "5:cpu:/a\n", {}},
        {"malformed lines", "garbage\n4memory/x\n\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cgroupMemoryFolders(c.selfCgroup, mounts), c.folders);
    }
    // An escaped space in a mount point.
    EXPECT_EQ(cgroupMemoryFolders("0::/x\n",
                                  mountLine(40, "/", "/sys/fs/my\\040groups", "cgroup2", "rw")),
              (std::vector<fs::path>{"/sys/fs/my groups/x", "/sys/fs/my groups"}));
}

TEST(MemoryLimits, ControlGroupsLeaveTheirLimitLessWhatCannotBeReclaimed) {
    TempFolder dir;
    // Version 2: the group's limit, with 100 MB in use of which 40 MB page cache; the parent
    // has none ("max").
    writeText(dir / "v2/app/memory.max", "209715200\n");
    writeText(dir / "v2/app/memory.current", "104857600\n");
    writeText(dir / "v2/app/memory.stat", "anon 62914560\nfile 41943040\nkernel 0\n");
    writeText(dir / "v2/memory.max", "max\n");
    writeText(dir / "v2/memory.current", "900000000\n");
    // Version 1: a limit of "none" is the largest page-aligned 64-bit value.
    writeText(dir / "v1/box/memory.limit_in_bytes", "9223372036854771712\n");
    writeText(dir / "v1/box/memory.usage_in_bytes", "5000\n");
    writeText(dir / "v1/memory.limit_in_bytes", "1073741824\n");
    writeText(dir / "v1/memory.usage_in_bytes", "536870912\n");
    writeText(dir / "v1/memory.stat", "cache 100\ntotal_cache 268435456\n");

    const std::vector<fs::path> v2{dir / "v2/app", dir / "v2"}, v1{dir / "v1/box", dir / "v1"};
    EXPECT_EQ(cgroupLimit(v2), 209715200.0);
    EXPECT_EQ(cgroupHeadroom(v2), 209715200.0 - (104857600.0 - 41943040.0));
    EXPECT_EQ(cgroupLimit(v1), 1073741824.0);
    EXPECT_EQ(cgroupHeadroom(v1), 1073741824.0 - (536870912.0 - 268435456.0));
    EXPECT_EQ(cgroupHeadroom({dir / "v2", dir / "v1/box"}), unlimited);
    EXPECT_EQ(cgroupHeadroom({dir / "missing"}), unlimited);
    // Over its limit (a limit lowered below the usage): nothing left, not a negative amount.
    writeText(dir / "v2/app/memory.max", "1000\n");
    EXPECT_EQ(cgroupHeadroom(v2), 0.0);
}

// Under an address-space limit: reservations and the program's own large allocations are
// refused as out of memory, before the allocation, when the limit leaves no room for them; the
// budget shrinks with the limit.
TEST(MemoryLimits, AnAddressSpaceLimitIsKeptBeforeAllocating) {
    TempFolder dir;
    const std::vector<std::uint8_t> gif = quorvel::testing::uniformGif(11000, 11000);
    quorvel::testing::writeBytes(dir / "big.gif", gif);
    {
        quorvel::testing::AddressSpaceLimit limit(256 << 20);
        if (!limit.available()) GTEST_SKIP() << "no address-space limit here";
        EXPECT_TRUE(ProcessMemory::limited());
        const double left = memoryHeadroom();
        EXPECT_GT(left, 200.0 * (1 << 20));
        EXPECT_LE(left, 256.0 * (1 << 20));
        EXPECT_LE(DecoderMemory::budget(), memoryLimits().least() / 4);
        EXPECT_TRUE(ProcessMemory::hasRoom(64 << 20));
        EXPECT_FALSE(ProcessMemory::hasRoom(400 << 20));
        EXPECT_THROW(ProcessMemory::requireRoom(400 << 20), std::bad_alloc);
        EXPECT_TRUE(DecoderMemory::reserve(64 << 20));
        EXPECT_THROW(DecoderMemory::reserve(400 << 20), std::bad_alloc);
        // The GIF's decoder would take 968 MB, which it allocates where a failure ends the
        // process: the decode is refused before.
        EXPECT_THROW(decodeThumbnail(dir / "big.gif", 256), std::bad_alloc);
        EXPECT_EQ(DecoderMemory::inFlight(), 0);
    }
    EXPECT_FALSE(decodeThumbnail(dir / "big.gif", 256).isNull());
}
