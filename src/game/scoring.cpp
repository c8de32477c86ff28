// Levels, the T-spin test and the points of a lock.
#include "game/game.hpp"

#include <algorithm>
#include <climits>

namespace nyrel {
namespace {

// Lines at which each level 1..15 begins.
constexpr std::array<std::uint32_t, 15> LEVEL_FROM{
    0, 6, 14, 22, 30, 40, 50, 60, 70, 80, 90, 100, 112, 124, 136,
};
// Progress toward the last level runs up to the Marathon target.
constexpr std::uint32_t LAST_LEVEL_UNTIL = *goal(Mode::Marathon);

// Base points by rows cleared in one lock, 0..4.
constexpr std::array<std::uint32_t, 5> NORMAL_POINTS{0, 100, 300, 500, 800};
// Indexed by rows cleared like the table above, but entry 0 is not zero: a twist that clears
// nothing still pays 400.
constexpr std::array<std::uint32_t, 5> TWIST_POINTS{400, 800, 1200, 1600, 2000};

constexpr std::uint32_t COMBO_BONUS = 50;
constexpr std::uint32_t CHAIN_NUMERATOR = 3;
constexpr std::uint32_t CHAIN_DENOMINATOR = 2;
constexpr std::size_t TWIST_CORNERS_NEEDED = 3;

// An unsigned sum that wraps comes out smaller than either operand, so that test pins it at
// UINT32_MAX.
std::uint32_t add(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t sum = a + b;
    return sum < a ? UINT32_MAX : sum;
}

std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t product = static_cast<std::uint64_t>(a) * b;
    return product > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(product);
}

}  // namespace

// Counts the thresholds already reached. The first is 0, so the result is at least 1: 14 lines
// reach 0, 6 and 14, which is level 3.
std::size_t Game::level() const {
    return static_cast<std::size_t>(
        std::count_if(LEVEL_FROM.begin(), LEVEL_FROM.end(),
                      [this](std::uint32_t from) { return from <= lines; }));
}

// With 10 lines the level is 2, its span runs from 6 to 14, and the result is 4 / 8 = 0.5.
float Game::level_progress() const {
    const std::size_t l = level();
    const std::uint32_t lower = LEVEL_FROM[l - 1];
    const std::uint32_t upper = l < LEVEL_FROM.size() ? LEVEL_FROM[l] : LAST_LEVEL_UNTIL;
    const std::uint32_t done = lines > lower ? lines - lower : 0;
    return static_cast<float>(done) / static_cast<float>(upper - lower);
}

bool Game::is_twist() const {
    if (active.kind != Kind::T || !twisted) return false;
    const int x = active.x;
    const int y = active.y;
    const std::array<std::array<int, 2>, 4> corners{{{x, y}, {x + 2, y}, {x, y + 2}, {x + 2, y + 2}}};
    std::size_t occupied = 0;
    for (const auto [col, row] : corners) {
        // Walls and floor count as occupied, while a corner above the grid counts as open. The
        // bounds must be tested before the casts to an index.
        if (col < 0 || col >= W || row >= H) {
            ++occupied;
        } else if (row >= 0 && grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] != 0) {
            ++occupied;
        }
    }
    return occupied >= TWIST_CORNERS_NEEDED;
}

std::uint32_t Game::award(std::size_t count, bool twist) {
    if (ended) return 0;
    const std::uint32_t m = rules(mode).climbs ? static_cast<std::uint32_t>(level()) : 1;
    const std::size_t index = std::min<std::size_t>(count, NORMAL_POINTS.size() - 1);
    std::uint32_t base = twist ? TWIST_POINTS[index] : NORMAL_POINTS[index];
    // Clearing nothing breaks the combo but returns before chain is touched, so the chain survives
    // it.
    if (count == 0) {
        combo = 0;
        return multiply(base, m);
    }
    const bool difficult = twist || count == 4;
    if (difficult && chain) base = base * CHAIN_NUMERATOR / CHAIN_DENOMINATOR;
    chain = difficult;
    // The combo is read before it grows, so the first clear earns no bonus. A chained four-row
    // clear at combo 2 and multiplier 3 gives (1200 + 100) * 3 = 3900.
    const std::uint32_t points = multiply(add(base, multiply(COMBO_BONUS, combo)), m);
    combo = add(combo, 1);
    return points;
}

}  // namespace nyrel
