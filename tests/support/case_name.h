// Names of parameterised test cases from their `what` text: letters and
// digits only, the first letter of each word upper-case ("own UID, wrong
// checksum" gives OwnUIDWrongChecksum).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace test {

struct CaseName {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        std::string name;
        bool word = true;
        for (const char* p = info.param.what; *p != '\0'; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (std::isalnum(c) != 0) {
                name += static_cast<char>(word ? std::toupper(c) : c);
                word = false;
            } else {
                word = true;
            }
        }
        return name.empty() ? std::to_string(info.index) : name;
    }
};

} // namespace test
