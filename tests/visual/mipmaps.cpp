// The mipmap levels of the font atlases, built on the CPU: the rounding of
// each step and the sides that are 1 already.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "visual/art.hpp"

namespace nyrel {
namespace {

TEST(NextMipmap, AveragesEachBlockRowByRowWithHalvesRoundingUp) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> texels;
        int width, height, channels;
        std::vector<std::uint8_t> next;
    } table[] = {
        // The plain rounded mean of 0, 1, 0, 3 is 1, and so is the mean of
        // the columns' means; the rows' means 1 and 2 give 2.
        {"rows first", {0, 1, 0, 3}, 2, 2, 1, {2}},
        {"rows first, high", {0, 3, 2, 3}, 2, 2, 1, {3}},
        {"no overflow at the top", {255, 255, 254, 255}, 2, 2, 1, {255}},
        {"black stays black", {0, 0, 0, 0}, 2, 2, 1, {0}},
        {"channels apart", {0, 10, 255, 20, 0, 30, 255, 40}, 2, 2, 2, {128, 25}},
        {"a row of one", {10, 21, 200, 100}, 4, 1, 1, {16, 150}},
        {"a column of one", {10, 21, 200, 100}, 1, 4, 1, {16, 150}},
        {"blocks in place", {1, 1, 9, 9, 1, 1, 9, 9, 5, 5, 7, 7, 5, 5, 7, 7}, 4, 4, 1, {1, 9, 5, 7}},
        {"a wide image", {0, 2, 4, 6, 8, 10, 12, 14}, 4, 2, 1, {5, 9}},
        {"one texel left", {77, 3}, 1, 1, 2, {77, 3}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(next_mipmap(row.texels, row.width, row.height, row.channels), row.next);
    }
}

}  // namespace
}  // namespace nyrel
