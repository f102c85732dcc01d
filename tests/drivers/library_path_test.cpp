#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/qlib_loader.h"

namespace zoda {
namespace {

struct LibraryPathCase {
    const char* Name;
    const char* Value;
    std::vector<std::string> Unsafe;
};

class LibraryPathTest : public ::testing::TestWithParam<LibraryPathCase> {};

// The loader splits LD_LIBRARY_PATH at ':' and ';' and takes an empty element as the current
// directory; an empty value it ignores altogether.
TEST_P(LibraryPathTest, FindsTheElementsThatReachTheCurrentDirectory) {
    EXPECT_EQ(UnsafeLibraryPathElements(GetParam().Value), GetParam().Unsafe);
}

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
