// Names of parameterised cases made from what their parameter prints (its PrintTo):
// every run of characters other than letters and digits becomes one '_'. The names
// are the same in every build, and the name ctest lists is the one --gtest_filter
// takes. Two cases that print alike stop the program at its start (googletest
// refuses a name twice), so a table cannot lose a case to a clash unnoticed.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kxtest {

struct PrintedCaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        const std::string printed = ::testing::PrintToString(info.param);
        std::string name;
        bool apart = false;
        for (const unsigned char ch : printed) {
            if (!std::isalnum(ch)) {
                apart = true;
                continue;
            }
            if (apart && !name.empty())
                name += '_';
            name += static_cast<char>(ch);
            apart = false;
        }
        return name.empty() ? "empty" : name;
    }
};

}  // namespace kxtest
