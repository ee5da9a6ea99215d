// Table cases that carry a `name`: how GoogleTest prints them and names the
// tests that TEST_P makes from them.
#pragma once

#include <cctype>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

// In the unnamed namespace on purpose: every test keeps its case records in
// its own unnamed namespace, which is this one in that file, so GoogleTest's
// unqualified PrintTo call finds this template by argument-dependent lookup.
// A case record with a PrintTo of its own keeps using that one.
namespace {

template <typename T>
    requires requires(const T &c) { c.name; }
void PrintTo(const T &c, std::ostream *os) {
    *os << c.name;
}

}  // namespace

// The fourth argument of INSTANTIATE_TEST_SUITE_P: each test is called by
// its case's name, with every character GoogleTest refuses in a test name
// (anything but letters, digits and '_') turned into '_'.
struct NamedCase {
    template <typename T>
    std::string operator()(const testing::TestParamInfo<T> &info) const {
        std::string s = info.param.name;
        for (char &ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s.empty() ? "_" : s;
    }
};
