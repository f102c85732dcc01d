// Run three times by CTest, each with the search path set up for one case.
#include <gtest/gtest.h>

#include <sstream>

#include "drivers/qlib_loader.h"

namespace zoda {
namespace {

TEST(QLibLoader, LoadsCompleteLibrary) {
    std::ostringstream errors;
    auto library = TQLibLibrary::Load(errors);
    ASSERT_NE(library, nullptr) << errors.str();
    const TQLibDriver& driver = library->Driver();
    const int32_t handle = driver.QAPIExtOpenCard(driver.context, QLIB_CARD_TYPE_ZODA_TTL24, 0);
    EXPECT_EQ(handle, 41);
    driver.QAPIExtWriteDO32(driver.context, handle, 0, 0x80000001u, 0);
    EXPECT_EQ(driver.QAPIExtReadDI32(driver.context, handle, 0, 0), 0x80000001u);
    EXPECT_EQ(errors.str(), "");
}

TEST(QLibLoader, RefusesIncompleteLibrary) {
    std::ostringstream errors;
    EXPECT_EQ(TQLibLibrary::Load(errors), nullptr);
    EXPECT_NE(errors.str().find("QAPIExtWriteDO32"), std::string::npos) << errors.str();
    EXPECT_EQ(errors.str().find("QAPIExtReadDI32"), std::string::npos) << errors.str();
}

TEST(QLibLoader, FindsNothing) {
    std::ostringstream errors;
    EXPECT_EQ(TQLibLibrary::Load(errors), nullptr);
    EXPECT_EQ(errors.str(), "");
}

TEST(QLibLoader, RefusesPathsThatBypassTheSearch) {
    std::ostringstream errors;
    EXPECT_EQ(TQLibLibrary::Load(errors, "./libqlib32.so"), nullptr);
    EXPECT_NE(errors.str().find("not a bare library name"), std::string::npos);
}

}  // namespace
}  // namespace zoda
