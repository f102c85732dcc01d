#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace zoda::testing {

// A test name made of a table row's reason: its ASCII letters and digits, each word begun with
// a capital ("late by less than a period" gives "LateByLessThanAPeriod"). Two rows with the
// same reason make GoogleTest refuse the table, so each reason must tell its row apart.
inline std::string RowName(std::string_view reason) {
    std::string name;
    bool word_start = true;
    for (const char c : reason) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || std::isalnum(byte) == 0) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(byte)) : c;
        word_start = false;
    }
    return name.empty() ? "Unnamed" : name;
}

// The name generator of a table whose rows give their reason in the member `Reason`:
//   INSTANTIATE_TEST_SUITE_P(Rows, SomeTest, ::testing::ValuesIn(kRows), NamedByReason<&Row::Why>());
template <auto Reason>
struct NamedByReason {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return RowName(info.param.*Reason);
    }
};

}  // namespace zoda::testing
