/*
 * Checks two parsers: UnsafeLibraryPathElements, fed from a table of LD_LIBRARY_PATH values, and
 * LoaderCacheEntries, fed with the bytes of a loader cache and a library name. Most cache cases
 * build their input in memory with CacheBytes, so exact offsets, a leading table and damaged bytes
 * can be tried without touching the system. The last case reads the real cache, which would show a
 * builder and a parser that agree on the same wrong layout.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/qlib_loader.h"

namespace zoda {
namespace {

struct LibraryPathCase {
    const char* Name;
    const char* Value;
    // Expected elements in order of first appearance; an empty element shows as "", which is not
    // the same as an empty list.
    std::vector<std::string> Unsafe;
};

class LibraryPathTest : public ::testing::TestWithParam<LibraryPathCase> {};

// The loader splits LD_LIBRARY_PATH at ':' and ';' and takes an empty element as the current
// directory; an empty value it ignores altogether.
TEST_P(LibraryPathTest, FindsTheElementsThatReachTheCurrentDirectory) {
    EXPECT_EQ(UnsafeLibraryPathElements(GetParam().Value), GetParam().Unsafe);
}

// The last row splits into b, /x, "", a, b and "", and keeps b, "" and a: /x is absolute and the
// repeats are dropped. $ORIGIN passes because the loader puts the program's absolute folder there,
// while $LIB becomes a relative name such as lib64.
INSTANTIATE_TEST_SUITE_P(
    Values, LibraryPathTest,
    ::testing::Values(LibraryPathCase{"EmptyValue", "", {}}, LibraryPathCase{"AbsoluteFolders", "/usr/local/lib:/opt/q", {}},
                      LibraryPathCase{"OnlyASeparator", ":", {""}}, LibraryPathCase{"Dot", ".", {"."}},
                      LibraryPathCase{"TrailingColon", "/x:", {""}}, LibraryPathCase{"LeadingColons", "::/x", {""}},
                      LibraryPathCase{"TrailingSemicolon", "/x;", {""}},
                      LibraryPathCase{"SemicolonBetweenFolders", "/x;/y", {}},
                      LibraryPathCase{"RelativeFolder", "/x:lib/cards", {"lib/cards"}},
                      LibraryPathCase{"DotSlashFolder", "./lib", {"./lib"}},
                      LibraryPathCase{"ProgramFolder", "$ORIGIN/../lib:${ORIGIN}", {}},
                      LibraryPathCase{"LibTokenIsRelative", "$LIB", {"$LIB"}},
                      LibraryPathCase{"EachOnceInOrder", "b:/x::a:b:", {"b", "", "a"}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zoda

namespace zoda {
namespace {

// A cache file as ldconfig writes it: header, entries (flags, key, value, osversion, hwcap),
// then the strings, offsets counted from the header's start; `before` bytes precede the header
// (the old format's table, in caches of older C libraries).
std::string CacheBytes(const std::vector<std::pair<std::string, std::string>>& entries, std::size_t before = 0) {
    std::string strings;
    std::string table;
    // Needed before the loop, as the entries hold offsets past the table. One entry puts the
    // strings at 48 + 24 = 72; the name libqlib32.so takes 13 bytes with its NUL, so its path
    // starts at 85.
    const std::size_t strings_at = 48 + 24 * entries.size();
    const auto word = [](std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); };
    for (const auto& [name, path] : entries) {
        const auto key = static_cast<std::uint32_t>(strings_at + strings.size());
        strings += name + '\0';
        const auto value = static_cast<std::uint32_t>(strings_at + strings.size());
        strings += path + '\0';
        table += word(0x0303) + word(key) + word(value) + word(0) + std::string(8, '\0');
    }
    std::string header = "glibc-ld.so.cache1.1";
    header += word(static_cast<std::uint32_t>(entries.size())) + word(static_cast<std::uint32_t>(strings.size()));
    // The magic takes 20 bytes and the two words 8, so 20 zero bytes fill the header up to the 48
    // that strings_at assumes.
    header += std::string(48 - header.size(), '\0');
    return std::string(before, 'x') + header + table + strings;
}

TEST(LoaderCache, ListsThePathsOfAName) {
    const std::string cache = CacheBytes({{"libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1"},
                                          {"libqlib32.so", "/usr/local/lib/libqlib32.so"},
                                          {"libqlib32.so", "/opt/zoda/lib/libqlib32.so"}});
    EXPECT_EQ(LoaderCacheEntries(cache, "libqlib32.so"),
              (std::vector<std::string>{"/usr/local/lib/libqlib32.so", "/opt/zoda/lib/libqlib32.so"}));
    EXPECT_EQ(LoaderCacheEntries(cache, "libqlib32"), std::vector<std::string>{}) << "whole names only";
    // With 16 bytes ahead, the name at offset 72 lies at byte 88; a reader counting from the
    // file's start would miss it.
    EXPECT_EQ(LoaderCacheEntries(CacheBytes({{"libqlib32.so", "/a/libqlib32.so"}}, 16), "libqlib32.so"),
              std::vector<std::string>{"/a/libqlib32.so"})
        << "after the old format's table";
}

TEST(LoaderCache, ReadsNothingFromWhatIsNoCache) {
    std::string cache = CacheBytes({{"libqlib32.so", "/usr/local/lib/libqlib32.so"}});
    EXPECT_EQ(LoaderCacheEntries("", "libqlib32.so"), std::vector<std::string>{});
    EXPECT_EQ(LoaderCacheEntries("ld.so-1.7.0 and nothing else", "libqlib32.so"), std::vector<std::string>{});
    EXPECT_EQ(LoaderCacheEntries(cache.substr(0, 60), "libqlib32.so"), std::vector<std::string>{}) << "cut short";
    // Byte 20 is the low byte of the entry count on a little-endian machine: 127 entries would
    // need 48 + 127 * 24 = 3096 bytes, and the file has 113.
    cache[20] = '\x7f';  // more entries than the file holds
    EXPECT_EQ(LoaderCacheEntries(cache, "libqlib32.so"), std::vector<std::string>{});
}

// The machine's own cache, in whatever version of the format its C library writes.
TEST(LoaderCache, FindsTheCLibraryInThisMachinesCache) {
    std::ifstream file("/etc/ld.so.cache", std::ios::binary);
    if (!file) GTEST_SKIP() << "no /etc/ld.so.cache here";
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<std::string> paths = LoaderCacheEntries(bytes, "libc.so.6");
    // Ends the test on an empty list, since front() below needs an element.
    ASSERT_FALSE(paths.empty());
    EXPECT_TRUE(paths.front().starts_with('/')) << paths.front();
}

}  // namespace
}  // namespace zoda
