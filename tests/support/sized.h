// Table cases crossed with block sizes, Combine(ValuesIn(sizes),
// ValuesIn(cases)): each test is called by its case's name and its block
// size, so "one_byte_128" reruns one case at one size.
#pragma once

#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "named.h"

struct SizedCase {
    template <typename T>
    std::string operator()(const testing::TestParamInfo<std::tuple<int, T>> &info) const {
        const auto &[size, c] = info.param;
        return NamedCase{}(testing::TestParamInfo<T>(c, info.index)) + "_" + std::to_string(size);
    }
};
