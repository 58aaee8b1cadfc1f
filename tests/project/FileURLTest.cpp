// Locations as file URLs, and the structural limits checked before a property list is parsed.

#include <cstring>

#include "ProjectTestSupport.h"
#include "project/FileURL.h"
#include "project/FileURL_p.h"

using namespace quorvel;
using namespace quorvel::detail;

// Checks both directions on one table: fromPath must give the exact URL text, then parseURL and
// localPath must lead from that text back to the path.
TEST(FileURL, Encoding) {
    struct Case {
        const char* path;
        // Passed on to fromPath. When true the URL ends in a slash, added if the path lacks one
        // and not doubled if it has one, so both spellings of "My Photos" give the same URL.
        bool directory;
        const char* url;
    };
    // Escaping works on UTF-8 bytes, so é (C3 A9) becomes %C3%A9. Letters, digits, "-", "_", ".",
    // "~" and the separating "/" stay as they are, while the other characters tried here are
    // escaped, even "+" or "=", which a URL path may hold unescaped.
    const Case cases[] = {
        {"/a/b.jpg", false, "file:///a/b.jpg"},
        {"/Users/me/My Photos/", true, "file:///Users/me/My%20Photos/"},
        {"/Users/me/My Photos", true, "file:///Users/me/My%20Photos/"},
        {"/x/\xC3\xA9t\xC3\xA9 #1%?.png", false, "file:///x/%C3%A9t%C3%A9%20%231%25%3F.png"},
        {"/a-b_c.d~e/+,;=:@!$&'()*", false,
         "file:///a-b_c.d~e/%2B%2C%3B%3D%3A%40%21%24%26%27%28%29%2A"},
        {"/", true, "file:///"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileURL::fromPath(c.path, c.directory), c.url) << c.path;
        // Reading the URL back gives the path (without a trailing slash).
        const auto parts = parseURL(c.url);
        ASSERT_TRUE(parts) << c.url;
        // std::filesystem::path treats "/a/" and "/a" as different, so trailing slashes are cut
        // from the expected path before comparing. The size test keeps "/" from becoming empty.
        std::string expected = c.path;
        while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
        EXPECT_EQ(localPath(*parts), std::filesystem::path(expected)) << c.url;
    }
    // A relative path is made absolute.
    EXPECT_EQ(FileURL::fromPath("rel", false),
              FileURL::fromPath(std::filesystem::current_path() / "rel", false));
}

TEST(FileURL, InvalidStrings) {
    // Covers unescaped spaces and non-ASCII bytes, percent signs without two hex digits after
    // them, schemes that are empty or start with a digit, a second "#", and characters that must
    // be escaped in a URL, among them a control character.
    for (const char* bad : {"", "file:///a b", "file:///a%", "file:///a%4", "file:///a%G0",
                            "file:///\xC3\xA9", "1http://x/", ":foo", "file:///a#b#c",
                            "file:///a\"b", "file:///a[1]", "file:///a\\b", "a:b\x01"}) {
        EXPECT_FALSE(parseURL(bad).has_value()) << bad;
    }
}

TEST(FileURL, LocalFileLocations) {
    struct Case {
        const char* url;
        const char* path;  // nullptr: no local file location
    };
    // Every entry is a well-formed URL; what varies is whether it names a local file. That takes
    // the file scheme in either case, no host or "localhost", an absolute path and no NUL once
    // decoded. Query and fragment are dropped, and %2F decodes to a plain separator.
    const Case cases[] = {
        {"file:///a/b", "/a/b"},    {"FILE:///a/b", "/a/b"},    {"file://localhost/a", "/a"},
        {"file://host/a", nullptr}, {"file:a/b", nullptr},      {"http://x/a", nullptr},
        {"a/b", nullptr},           {"file:///a%00b", nullptr}, {"file:///a/b?query#frag", "/a/b"},
        {"file:///a%2Fb", "/a/b"},
    };
    for (const Case& c : cases) {
        const auto parts = parseURL(c.url);
        ASSERT_TRUE(parts) << c.url;
        const auto path = localPath(*parts);
        if (c.path) {
            EXPECT_EQ(path, std::filesystem::path(c.path)) << c.url;
        } else {
            EXPECT_FALSE(path.has_value()) << c.url;
        }
    }
}

TEST(FileURL, ResolvingAgainstABase) {
    // The trailing slash makes day1 a folder that references resolve inside. Under the usual URL
    // rules, without it "a.jpg" would replace day1 and give /photos/trip/a.jpg.
    const auto base = *parseURL("file:///photos/trip/day1/");
    struct Case {
        const char* reference;
        const char* path;
    };
    // The base has three folders, so the fourth ".." in "../../../../z.jpg" has nothing left to
    // remove and is dropped at the root. An absolute path or a complete URL replaces the base path
    // altogether.
    const Case cases[] = {
        {"a.jpg", "/photos/trip/day1/a.jpg"}, {"../day2/b.jpg", "/photos/trip/day2/b.jpg"},
        {"/etc/c.jpg", "/etc/c.jpg"},         {"./x/./y.jpg", "/photos/trip/day1/x/y.jpg"},
        {"../../../../z.jpg", "/z.jpg"},      {"file:///other.jpg", "/other.jpg"},
    };
    for (const Case& c : cases) {
        const auto resolved = resolveURL(*parseURL(c.reference), base);
        EXPECT_EQ(localPath(resolved), std::filesystem::path(c.path)) << c.reference;
    }
}

namespace {

// A binary property list whose objects are given as bytes; references are one byte.
std::vector<std::uint8_t> binaryPlist(const std::vector<std::vector<std::uint8_t>>& objects,
                                      std::uint8_t top = 0) {
    // Layout: an 8-byte header, the objects, a table of their offsets, and a 32-byte trailer that
    // describes the table. The first object therefore starts at offset 8.
    std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint32_t> offsets;
    for (const auto& o : objects) {
        // Taken before the bytes are appended, so the offset points at the object's marker byte.
        offsets.push_back(std::uint32_t(out.size()));
        out.insert(out.end(), o.begin(), o.end());
    }
    const std::uint64_t table = out.size();
    // Each entry is four bytes, most significant first, matching the offset size put in the
    // trailer.
    for (auto off : offsets) {
        out.push_back(std::uint8_t(off >> 24));
        out.push_back(std::uint8_t(off >> 16));
        out.push_back(std::uint8_t(off >> 8));
        out.push_back(std::uint8_t(off));
    }
    std::vector<std::uint8_t> trailer(32, 0);
    trailer[6] = 4;  // offset size
    trailer[7] = 1;  // reference size
    // Writes a big-endian 64-bit number: for v = 2 at 8, bytes 8 to 14 become 0 and byte 15
    // becomes 2.
    auto put64 = [&](int at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) trailer[at + i] = std::uint8_t(v >> (56 - 8 * i));
    };
    put64(8, objects.size());
    put64(16, top);
    put64(24, table);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

}  // namespace

TEST(PlistShape, SharedObjectsCountOncePerReference) {
    // Object i is an array holding object i + 1 twice: 2^depth nodes from a tiny file.
    auto laughs = [](int depth) {
        // In 0xA2 the high half marks an array and the low half is its count. With depth 10,
        // eleven objects unfold to 2^11 - 1 = 2047 nodes.
        std::vector<std::vector<std::uint8_t>> objects;
        for (int i = 0; i < depth; ++i)
            objects.push_back({0xA2, std::uint8_t(i + 1), std::uint8_t(i + 1)});
        // The integer 1 has index `depth`, which is what the last array refers to.
        objects.push_back({0x10, 0x01});
        return binaryPlist(objects);
    };
    EXPECT_EQ(checkPlistShape(laughs(10)), PlistShape::acceptable);
    EXPECT_EQ(checkPlistShape(laughs(24)), PlistShape::tooLarge);  // 2^24 > 2 million nodes

    // A long chain of nested arrays.
    std::vector<std::vector<std::uint8_t>> chain;
    // One element per array gives just 41 nodes, far fewer than the accepted case above, so it is
    // the nesting that gets this refused.
    for (int i = 0; i < 40; ++i) chain.push_back({0xA1, std::uint8_t(i + 1)});
    chain.push_back({0x10, 0x01});
    EXPECT_EQ(checkPlistShape(binaryPlist(chain)), PlistShape::tooLarge);

    // A data object of 100 bytes referenced 14 times by each of 20 nested arrays.
    std::vector<std::vector<std::uint8_t>> fan;
    // Eight levels with 14 references each reach the data object along 14^8 paths, about 1.5
    // billion, though the file holds nine objects.
    for (int i = 0; i < 8; ++i) {
        // 14 is the largest count that fits in the marker; a low half of F means that the count
        // follows as an integer.
        std::vector<std::uint8_t> a = {0xAE};
        for (int k = 0; k < 14; ++k) a.push_back(std::uint8_t(i + 1));
        fan.push_back(a);
    }
    // Here the count does follow: 0x10 introduces a one-byte integer, 100, which must match the
    // payload added next.
    std::vector<std::uint8_t> data = {0x4F, 0x10, 100};
    data.resize(data.size() + 100, 0x55);
    fan.push_back(data);
    EXPECT_EQ(checkPlistShape(binaryPlist(fan)), PlistShape::tooLarge);
}

TEST(PlistShape, BrokenStructures) {
    const std::vector<std::vector<std::uint8_t>> ok = {{0xA1, 1}, {0x10, 7}};
    EXPECT_EQ(checkPlistShape(binaryPlist(ok)), PlistShape::acceptable);
    EXPECT_EQ(checkPlistShape(binaryPlist({{0xA1, 0}})), PlistShape::malformed);  // cycle
    // Refers to object 5 where only 0 and 1 exist.
    EXPECT_EQ(checkPlistShape(binaryPlist({{0xA1, 5}, {0x10, 7}})), PlistShape::malformed);
    // Declares three elements but supplies one, so the next object's bytes 0x10 and 7 are read as
    // references 16 and 7, both out of range.
    EXPECT_EQ(checkPlistShape(binaryPlist({{0xA3, 1}, {0x10, 7}})), PlistShape::malformed);
    // Declares 200 characters in a file of 48 bytes.
    EXPECT_EQ(checkPlistShape(binaryPlist({{0x5F, 0x10, 200, 'a'}})), PlistShape::malformed);
    EXPECT_EQ(checkPlistShape(binaryPlist(ok, 2)), PlistShape::malformed);  // top out of range
    EXPECT_EQ(checkPlistShape(binaryPlist({{0xE0}})), PlistShape::malformed);
    auto truncated = binaryPlist(ok);
    // The trailer is located from the end of the data, so losing one byte shifts its fields.
    truncated.resize(truncated.size() - 1);
    EXPECT_EQ(checkPlistShape(truncated), PlistShape::malformed);

    // XML nesting.
    std::string deep = "<plist>";
    for (int i = 0; i < 40; ++i) deep += "<array>";
    for (int i = 0; i < 40; ++i) deep += "</array>";
    deep += "</plist>";
    // The function receives nothing but bytes, so the same call has to tell XML from binary by
    // content.
    std::vector<std::uint8_t> bytes(deep.begin(), deep.end());
    EXPECT_EQ(checkPlistShape(bytes), PlistShape::tooLarge);
    const std::string flat = "<plist><array><array/><dict></dict></array></plist>";
    EXPECT_EQ(checkPlistShape(std::vector<std::uint8_t>(flat.begin(), flat.end())),
              PlistShape::acceptable);
}
