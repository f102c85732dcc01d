// Run case by case by CTest, each with the search path set up for one case.
#include <gtest/gtest.h>

#include "drivers/qlib_loader.h"

namespace zoda {
namespace {

using TOutcome = TQLibLoadResult::TOutcome;

TEST(QLibLoader, LoadsCompleteLibrary) {
    const TQLibLoadResult found = TQLibLibrary::Load();
    ASSERT_EQ(found.Outcome, TOutcome::Loaded) << found.LoaderError;
    ASSERT_NE(found.Library, nullptr);
    EXPECT_TRUE(found.Path.starts_with('/')) << found.Path;
    EXPECT_TRUE(found.Path.ends_with("/qlib_complete/libqlib32.so")) << found.Path;
    const TQLibDriver& driver = found.Library->Driver();
    const int32_t handle = driver.QAPIExtOpenCard(driver.context, QLIB_CARD_TYPE_ZODA_TTL24, 0);
    EXPECT_EQ(handle, 41);
    driver.QAPIExtWriteDO32(driver.context, handle, 0, 0x80000001u, 0);
    EXPECT_EQ(driver.QAPIExtReadDI32(driver.context, handle, 0, 0), 0x80000001u);
}

TEST(QLibLoader, RefusesIncompleteLibrary) {
    const TQLibLoadResult found = TQLibLibrary::Load();
    EXPECT_EQ(found.Outcome, TOutcome::LacksCalls);
    EXPECT_EQ(found.Library, nullptr);
    EXPECT_EQ(found.MissingCalls, std::vector<std::string>{"QAPIExtWriteDO32"});
    EXPECT_TRUE(found.Path.ends_with("/qlib_incomplete/libqlib32.so")) << found.Path;
}

// Run in a folder that holds a complete library, with an empty LD_LIBRARY_PATH, which the
// loader ignores.
TEST(QLibLoader, FindsNothing) {
    const TQLibLoadResult found = TQLibLibrary::Load();
    EXPECT_EQ(found.Outcome, TOutcome::NotFound) << found.Path << ": " << found.LoaderError;
    EXPECT_EQ(found.Library, nullptr);
    EXPECT_EQ(found.Path, "");
}

// Built with the relative run path "cards", so the loader would search there whatever the
// environment says.
TEST(QLibLoader, RefusesARelativeRunPath) {
    const TQLibLoadResult found = TQLibLibrary::Load();
    EXPECT_EQ(found.Outcome, TOutcome::UnsafeSearchPath);
    EXPECT_EQ(found.Library, nullptr);
    EXPECT_EQ(found.UnsafeFolders, std::vector<std::string>{"cards"});
    EXPECT_FALSE(found.UnsafeFromEnvironment);
}

TEST(QLibLoader, RefusesPathsThatBypassTheSearch) {
    for (const char* name : {"./libqlib32.so", "/tmp/libqlib32.so", ""}) {
        const TQLibLoadResult found = TQLibLibrary::Load(name);
        EXPECT_EQ(found.Outcome, TOutcome::BadName) << name;
        EXPECT_EQ(found.Library, nullptr) << name;
    }
}

}  // namespace
}  // namespace zoda
