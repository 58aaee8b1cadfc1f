#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BuildFixtures.h"
#include "engine/AtomicFile.h"

using namespace quorvel;
using quorvel::testing::readFile;
using quorvel::testing::TempFolder;
using quorvel::testing::writeText;
namespace fs = std::filesystem;

namespace {

// Sorted because directory_iterator gives no fixed order. Hidden names are listed too, so a
// temporary file left behind shows up in any comparison.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

bool writeString(AtomicFile& file, const std::string& text) {
    return file.write(text.data(), text.size());
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. If stat
// fails, the zeroed struct makes the result 0.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Opens without O_CREAT, as the targets are existing /proc entries, and sends the text in a single
// write, which the kernel requires for uid_map and gid_map. Failures are ignored here.
void writeFileAt(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Runs `body` in a child process with user and mount namespaces of its own, where it may mount
// small file systems without privileges. Gives the child's exit code: 0, or 1 when a check
// failed (it prints which). None when the system refuses the namespaces.
std::optional<int> inOwnMounts(const std::function<int()>& body) {
    // Read before unshare: inside a new user namespace without a mapping, getuid and getgid give
    // the overflow ids instead.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    // The child leaves through _exit on each path, so it never returns into the test runner and
    // never runs the destructors of objects copied by fork, such as the parent's TempFolder.
    if (child == 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(255);
        // Must come before gid_map: the kernel refuses an unprivileged gid_map write until
        // setgroups is denied.
        writeFileAt("/proc/self/setgroups", "deny");
        // Maps one id, 0 inside to the caller's own outside. For user 1000 the line is "0 1000 1".
        writeFileAt("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        writeFileAt("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        // Stops mount events from passing between this namespace and the one it was copied from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    // A failed fork or a child ended by a signal gives -1, a value and not an empty optional, so
    // the caller fails instead of skipping.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    // 255 is reserved for a refused setup, so a body must not return it.
    if (WEXITSTATUS(status) == 255) return std::nullopt;
    return WEXITSTATUS(status);
}

// Expectations recorded in a forked child would be lost with its memory, so a failed check prints
// to stderr and returns 1 from the enclosing body, which becomes the exit code.
#define CHILD_CHECK(condition)                                              \
    if (!(condition)) {                                                     \
        std::fprintf(stderr, "line %d: %s failed\n", __LINE__, #condition); \
        return 1;                                                           \
    }

}  // namespace

TEST(AtomicFile, DestinationsThatCannotBeWrittenAreRefusedBeforeWriting) {
    TempFolder dir;
    writeText(dir / "file.txt", "a file");
    fs::create_directory(dir / "folder.png");
    struct Case {
        const char* name;
        fs::path destination;
        int error;  // 0: any failure
    };
    // A path joined with "" ends in a separator and so has no file name. The last case expects
    // only some failure, because the errno depends on /proc.
    const Case cases[] = {
        {"missing folder", dir / "missing" / "print.png", ENOENT},
        {"a folder as the destination", dir / "folder.png", EISDIR},
        {"a file as the folder", dir / "file.txt" / "print.png", ENOTDIR},
        {"a name longer than the file system takes", dir / std::string(256, 'n'), ENAMETOOLONG},
        {"no file name", dir.path() / "", EINVAL},
        {"an empty path", fs::path(), EINVAL},
        {"a place no file can be made", "/proc/quorvel-print.png", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int checked = AtomicFile::check(c.destination);
        AtomicFile file(c.destination);
        if (c.error) {
            EXPECT_EQ(checked, c.error) << std::strerror(checked);
        } else {
            EXPECT_NE(checked, 0);
        }
        // The error is known from construction on and stays: the write is refused and commit
        // returns the same value that check gave.
        EXPECT_EQ(file.error(), checked);
        EXPECT_FALSE(writeString(file, "content"));
        EXPECT_EQ(file.commit(), checked);
    }
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"file.txt", "folder.png"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder.png"));
    EXPECT_EQ(readFile(dir / "file.txt"), "a file");

    // Permissions do not bind the superuser.
    if (::geteuid() != 0) {
        // Read and execute without write: the folder can still be listed by is_empty, but no file
        // can be made in it.
        fs::create_directory(dir / "locked");
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(AtomicFile::check(dir / "locked" / "print.png"), EACCES);
        EXPECT_TRUE(fs::is_empty(dir / "locked"));
        fs::permissions(dir / "locked", fs::perms::owner_all);
    }
}

TEST(AtomicFile, PendingFilesHaveNoNameAndReplaceTheirDestinationsTogether) {
    TempFolder dir;
    writeText(dir / "print.png", "earlier print");
    writeText(dir / "records.json", "earlier records");
    ::chmod((dir / "print.png").c_str(), 0640);
    const std::vector<std::string> names{"print.png", "records.json"};

    // The second of two outputs fails: neither destination changes and nothing is left.
    {
        // The block ends the objects' lives before the folder is examined, so their cleanup is
        // part of what is tested.
        AtomicFile print(dir / "print.png"), records(dir / "records.json");
        ASSERT_TRUE(writeString(print, "new print"));
        ASSERT_TRUE(writeString(records, "new records"));
        EXPECT_EQ(entries(dir.path()), names);  // nothing visible while they are written
        // Injects the failure without filling a disk. The first output is complete by now, yet
        // commitAll must hold it back, and its own error stays 0.
        records.fail(ENOSPC);
        AtomicFile* both[] = {&print, &records};
        EXPECT_EQ(AtomicFile::commitAll(both), ENOSPC);
        EXPECT_EQ(records.error(), ENOSPC);
        EXPECT_EQ(print.error(), 0);
    }
    EXPECT_EQ(readFile(dir / "print.png"), "earlier print");
    EXPECT_EQ(readFile(dir / "records.json"), "earlier records");
    EXPECT_EQ(entries(dir.path()), names);

    // Both complete: both replaced, the replaced file's permissions kept, a new file's taken
    // from the umask.
    {
        AtomicFile print(dir / "print.png"), records(dir / "records.json"), fresh(dir / "new.pdf");
        ASSERT_TRUE(writeString(print, "new print"));
        ASSERT_TRUE(writeString(records, "new records"));
        ASSERT_TRUE(writeString(fresh, "new pdf"));
        AtomicFile* all[] = {&print, &records, &fresh};
        EXPECT_EQ(AtomicFile::commitAll(all), 0);
    }
    EXPECT_EQ(readFile(dir / "print.png"), "new print");
    EXPECT_EQ(readFile(dir / "records.json"), "new records");
    // Under a umask of 022 a new file would get 0644, so 0640 shows the mode came from the
    // replaced file.
    EXPECT_EQ(modeOf(dir / "print.png"), 0640u);
    // The umask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(modeOf(dir / "new.pdf"), 0666u & ~mask);

    // A file abandoned before its commit, or stopped while writing, leaves nothing.
    {
        AtomicFile abandoned(dir / "print.png");
        ASSERT_TRUE(writeString(abandoned, "abandoned"));
        std::stop_source stop;
        AtomicFile stopped(dir / "records.json", stop.get_token());
        ASSERT_TRUE(writeString(stopped, "part"));
        // The stop is noticed by the next write, and the "part" already written must never reach
        // the destination.
        stop.request_stop();
        EXPECT_FALSE(writeString(stopped, "rest"));
        EXPECT_EQ(stopped.error(), ECANCELED);
        EXPECT_EQ(stopped.commit(), ECANCELED);
    }
    EXPECT_EQ(readFile(dir / "print.png"), "new print");
    EXPECT_EQ(readFile(dir / "records.json"), "new records");
    EXPECT_EQ(entries(dir.path()),
              (std::vector<std::string>{"new.pdf", "print.png", "records.json"}));

    // The longest name the file system takes still gets a temporary name that fits.
    const std::string longest(255, 'l');
    EXPECT_EQ(AtomicFile::check(dir / longest), 0);
    EXPECT_EQ(AtomicFile::write(dir / longest, [](AtomicFile& f) { return writeString(f, "x"); }),
              0);
    EXPECT_EQ(readFile(dir / longest), "x");
    EXPECT_EQ(entries(dir.path()).size(), 4u);
}

TEST(AtomicFile, FullReadOnlyAndUnnamedlessFileSystems) {
    // Small file systems mounted in a child process of its own: a full one (the real "No space
    // left on device"), a read-only one, and one where no unnamed file can be linked (/proc
    // hidden), so that pending files get hidden names that are removed on every failure.
    TempFolder dir;
    fs::create_directories(dir / "small");
    fs::create_directories(dir / "readonly");
    const fs::path small = dir / "small", readonly = dir / "readonly", plain = dir / "plain";
    fs::create_directories(plain);
    const std::optional<int> outcome = inOwnMounts([&]() -> int {
        CHILD_CHECK(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0);
        writeText(small / "print.png", "earlier");
        // 1 MiB against a 64 KiB file system, so the failure comes in write, after the file was
        // opened without error.
        const std::string big(1 << 20, 'b');
        {
            AtomicFile file(small / "print.png");
            CHILD_CHECK(file.error() == 0);
            CHILD_CHECK(!file.write(big.data(), big.size()));
            CHILD_CHECK(file.error() == ENOSPC);
        }
        CHILD_CHECK(readFile(small / "print.png") == "earlier");
        CHILD_CHECK(entries(small) == std::vector<std::string>{"print.png"});

        CHILD_CHECK(::mount("tmpfs", readonly.c_str(), "tmpfs", 0, "size=64k") == 0);
        writeText(readonly / "print.png", "earlier");
        // Remounted only after the earlier print is written, since nothing can be put there
        // afterwards.
        CHILD_CHECK(::mount(nullptr, readonly.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) ==
                    0);
        CHILD_CHECK(AtomicFile::check(readonly / "print.png") == EROFS);
        CHILD_CHECK(readFile(readonly / "print.png") == "earlier");

        // Stays hidden for the rest of the body, so the steps that need /proc have to come
        // earlier.
        CHILD_CHECK(::mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") == 0);
        writeText(plain / "print.png", "earlier");
        {
            AtomicFile file(plain / "print.png");
            CHILD_CHECK(file.write("new", 3));
            const std::vector<std::string> pending = entries(plain);
            CHILD_CHECK(pending.size() == 2);
            // "." sorts before "p", so the hidden name is the first entry. rfind with position 0
            // tests for a prefix.
            CHILD_CHECK(pending[0].rfind(".print.png.quorvel-tmp-", 0) == 0);
        }
        CHILD_CHECK(entries(plain) == std::vector<std::string>{"print.png"});
        CHILD_CHECK(AtomicFile::check(plain / "other.png") == 0);
        CHILD_CHECK(AtomicFile::write(plain / "print.png",
                                      [](AtomicFile& f) { return writeString(f, "new"); }) == 0);
        CHILD_CHECK(readFile(plain / "print.png") == "new");
        CHILD_CHECK(entries(plain) == std::vector<std::string>{"print.png"});
        return 0;
    });
    if (!outcome) GTEST_SKIP() << "user and mount namespaces are not available here";
    EXPECT_EQ(*outcome, 0) << "a check failed in the child process";
}

namespace {

// Writes the three outputs of one run, `text` in each, and commits them together.
int writeThree(const fs::path& dir, const std::string& text) {
    AtomicFile print(dir / "print.png"), records(dir / "records.json"),
        project(dir / "mosaic.qvrz");
    for (AtomicFile* f : {&print, &records, &project}) {
        if (!writeString(*f, text)) return f->error();
    }
    AtomicFile* all[] = {&print, &records, &project};
    return AtomicFile::commitAll(all);
}

}  // namespace

// A writer killed while its pending files have names leaves them behind; the next write of the
// same destination removes those that no live writer holds, and nothing else.
TEST(AtomicFile, WhatAKilledWriteLeftIsRemovedByTheNextWrite) {
    TempFolder dir;
    ASSERT_EQ(writeThree(dir.path(), "first"), 0);
    const std::vector<std::string> outputs{"mosaic.qvrz", "print.png", "records.json"};

    // Left by writers killed between naming and renaming: unlocked.
    writeText(dir / ".print.png.quorvel-tmp-a1B2c3", "killed");
    writeText(dir / ".records.json.quorvel-tmp-Zz9yX8", "killed");
    // A writer in the middle of its commit: named and locked.
    writeText(dir / ".print.png.quorvel-tmp-LIVE00", "live");
    const int live = ::open((dir / ".print.png.quorvel-tmp-LIVE00").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // Names that only look alike.
    const std::vector<std::string> others{
        ".print.png.quorvel-tmp-a1B2c", ".other.png.quorvel-tmp-a1B2c3",
        "print.png.quorvel-tmp-a1B2c3", ".print.png.quorvel-tmp-a1B2-3"};
    for (const std::string& name : others) writeText(dir / name, "someone's");

    ASSERT_EQ(writeThree(dir.path(), "second"), 0);
    std::vector<std::string> expected = outputs;
    expected.push_back(".print.png.quorvel-tmp-LIVE00");
    expected.insert(expected.end(), others.begin(), others.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path()), expected);
    EXPECT_EQ(readFile(dir / "print.png"), "second");
    ::close(live);

    // Killed for real, on a file system without unnamed files, where the pending files have
    // names while they are written: the earlier outputs stay, and the next run leaves exactly
    // its outputs.
    const fs::path plain = dir / "plain";
    fs::create_directories(plain);
    const std::optional<int> outcome = inOwnMounts([&]() -> int {
        CHILD_CHECK(::mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") == 0);
        CHILD_CHECK(writeThree(plain, "earlier") == 0);
        int ready[2];
        CHILD_CHECK(::pipe(ready) == 0);
        const pid_t writer = ::fork();
        if (writer == 0) {
            AtomicFile print(plain / "print.png"), records(plain / "records.json"),
                project(plain / "mosaic.qvrz");
            for (AtomicFile* f : {&print, &records, &project}) writeString(*f, "half");
            [[maybe_unused]] const ssize_t n = ::write(ready[1], "!", 1);
            for (;;) ::pause();
        }
        char byte = 0;
        CHILD_CHECK(::read(ready[0], &byte, 1) == 1);
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        CHILD_CHECK(entries(plain).size() == 6);  // three outputs, three pending files
        CHILD_CHECK(readFile(plain / "print.png") == "earlier");
        CHILD_CHECK(writeThree(plain, "next") == 0);
        CHILD_CHECK(entries(plain) == outputs);
        CHILD_CHECK(readFile(plain / "mosaic.qvrz") == "next");
        return 0;
    });
    if (!outcome) GTEST_SKIP() << "user and mount namespaces are not available here";
    EXPECT_EQ(*outcome, 0) << "a check failed in the child process";
}
