// Tests of the piece kinds and shapes and of the shuffle bag.

#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

// --- piece kinds and shapes -------------------------------------------------

TEST(Shapes, TableOfAllOrientations) {
    using O4 = std::array<Offset, 4>;
    struct Row {
        Kind kind;
        std::array<O4, 4> rots;
    };
    const std::array<Row, 7> table{{
        {Kind::I, {{{{{0, 1}, {1, 1}, {2, 1}, {3, 1}}}, {{{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
                    {{{0, 2}, {1, 2}, {2, 2}, {3, 2}}}, {{{1, 0}, {1, 1}, {1, 2}, {1, 3}}}}}},
        {Kind::O, {{{{{1, 0}, {2, 0}, {1, 1}, {2, 1}}}, {{{1, 0}, {2, 0}, {1, 1}, {2, 1}}},
                    {{{1, 0}, {2, 0}, {1, 1}, {2, 1}}}, {{{1, 0}, {2, 0}, {1, 1}, {2, 1}}}}}},
        {Kind::T, {{{{{1, 0}, {0, 1}, {1, 1}, {2, 1}}}, {{{2, 1}, {1, 0}, {1, 1}, {1, 2}}},
                    {{{1, 2}, {2, 1}, {1, 1}, {0, 1}}}, {{{0, 1}, {1, 2}, {1, 1}, {1, 0}}}}}},
        {Kind::J, {{{{{0, 0}, {0, 1}, {1, 1}, {2, 1}}}, {{{2, 0}, {1, 0}, {1, 1}, {1, 2}}},
                    {{{2, 2}, {2, 1}, {1, 1}, {0, 1}}}, {{{0, 2}, {1, 2}, {1, 1}, {1, 0}}}}}},
        {Kind::L, {{{{{2, 0}, {0, 1}, {1, 1}, {2, 1}}}, {{{2, 2}, {1, 0}, {1, 1}, {1, 2}}},
                    {{{0, 2}, {2, 1}, {1, 1}, {0, 1}}}, {{{0, 0}, {1, 2}, {1, 1}, {1, 0}}}}}},
        {Kind::S, {{{{{1, 0}, {2, 0}, {0, 1}, {1, 1}}}, {{{2, 1}, {2, 2}, {1, 0}, {1, 1}}},
                    {{{1, 2}, {0, 2}, {2, 1}, {1, 1}}}, {{{0, 1}, {0, 0}, {1, 2}, {1, 1}}}}}},
        {Kind::Z, {{{{{0, 0}, {1, 0}, {1, 1}, {2, 1}}}, {{{2, 0}, {2, 1}, {1, 1}, {1, 2}}},
                    {{{2, 2}, {1, 2}, {1, 1}, {0, 1}}}, {{{0, 2}, {0, 1}, {1, 1}, {1, 0}}}}}},
    }};
    for (const auto& row : table) {
        for (std::uint8_t rot = 0; rot < 4; ++rot) {
            // Arrays compare element by element, so the order of the four offsets counts as well
            // as the squares they cover. T at rotation 2, for example, has to start with {1, 2}
            // and end with {0, 1}.
            EXPECT_EQ(cells(row.kind, rot), row.rots[rot])
                << "kind " << int(row.kind) << " rot " << int(rot);
        }
    }
}

TEST(Shapes, ListsAreDistinctAndInsideTheBox) {
    for (int k = 1; k <= 7; ++k) {
        const auto kind = static_cast<Kind>(k);
        const int box = kind == Kind::I || kind == Kind::O ? 4 : 3;
        for (std::uint8_t rot = 0; rot < 4; ++rot) {
            std::set<std::pair<int, int>> seen;
            for (const auto [dx, dy] : cells(kind, rot)) {
                EXPECT_TRUE(dx >= 0 && dx < box && dy >= 0 && dy < box);
                seen.insert({dx, dy});
            }
            EXPECT_EQ(seen.size(), 4u);
        }
        // Bounding box of the spawn orientation, which the previews centre.
        int min_x = 9, max_x = -1, min_y = 9, max_y = -1;
        for (const auto [dx, dy] : cells(kind, 0)) {
            min_x = std::min<int>(min_x, dx), max_x = std::max<int>(max_x, dx);
            min_y = std::min<int>(min_y, dy), max_y = std::max<int>(max_y, dy);
        }
        const int width = max_x - min_x + 1, height = max_y - min_y + 1;
        if (kind == Kind::I) {
            EXPECT_EQ(width * 10 + height, 41);
        } else if (kind == Kind::O) {
            EXPECT_EQ(width * 10 + height, 22);
        } else {
            EXPECT_EQ(width * 10 + height, 32);
        }
    }
}

TEST(Shapes, SpawnPoseCellsInTableOrder) {
    const std::array<Cell, 4> t{{{4, 2}, {3, 3}, {4, 3}, {5, 3}}};
    EXPECT_EQ(at(Kind::T, 0, 3, 2).cells(), t);
    const std::array<Cell, 4> i{{{3, 3}, {4, 3}, {5, 3}, {6, 3}}};
    EXPECT_EQ(at(Kind::I, 0, 3, 2).cells(), i);
    // With the origin at column -2 and row -2, the offsets {2, 0} to {2, 3} land in column 0, rows
    // -2 to 1. Cells above row 0 keep their negative rows and are not clipped.
    const std::array<Cell, 4> above{{{0, -2}, {0, -1}, {0, 0}, {0, 1}}};
    EXPECT_EQ(at(Kind::I, 1, -2, -2).cells(), above);
}

// --- the bag ------------------------------------------------------------------

std::vector<Kind> draws(Bag bag, std::size_t count) {
    std::vector<Kind> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(bag.draw());
    return out;
}

TEST(Bag, SeedsZeroAndOneAreTheSameBag) {
    EXPECT_TRUE(Bag(0) == Bag(1));
    const Bag fresh(1);
    EXPECT_EQ(fresh.seed, 1u);
    // The cursor is the index of the next kind to hand out, so 7 means that nothing is left and
    // the first draw has to shuffle. That is why the seed is still untouched here.
    EXPECT_EQ(fresh.cursor, 7u);
}

TEST(Bag, FirstGeneratorStepFromSeedOne) {
    Bag bag(1);
    EXPECT_EQ(bag.next64(), 0x47E4CE4B896CDD1DULL);
    EXPECT_EQ(bag.seed, 0x2000001ULL);
}

TEST(Bag, FirstShuffleSwapIndices) {
    Bag bag(1);
    std::vector<std::uint64_t> swaps;
    // The remainder by i + 1 keeps each swap partner within 0 to i. Applied to the order I, O, T,
    // J, L, S, Z, the swaps 6-5, 5-5, 4-3, 3-1, 2-2 and 1-1 give I, L, T, O, J, Z, S, the first
    // seven kinds expected of seed 1 below.
    for (std::uint64_t i = 6; i >= 1; --i) swaps.push_back(bag.next64() % (i + 1));
    EXPECT_EQ(swaps, (std::vector<std::uint64_t>{5, 5, 3, 1, 2, 1}));
}

TEST(Bag, FirstFourteenDrawsBySeed) {
    using enum Kind;
    struct Case {
        std::uint64_t seed;
        std::vector<Kind> expected;
    };
    const std::vector<Case> cases{
        {1, {I, L, T, O, J, Z, S, O, T, I, Z, S, L, J}},
        {2, {T, O, S, Z, L, I, J, Z, I, L, T, O, J, S}},
    };
    for (const auto& c : cases) EXPECT_EQ(draws(Bag(c.seed), 14), c.expected) << "seed " << c.seed;
}

TEST(Bag, EveryCycleIsAPermutation) {
    for (std::uint64_t seed : {3ULL, 0xDEADBEEFULL, ~0ULL}) {
        const auto sequence = draws(Bag(seed), 7 * 50);
        for (std::size_t cycle = 0; cycle < 50; ++cycle) {
            // The windows have to start at multiples of 7. Across a shuffle a kind may repeat:
            // draws 4 to 10 of seed 1 are O, J, Z, S, O, T, I.
            std::set<Kind> kinds(sequence.begin() + cycle * 7, sequence.begin() + cycle * 7 + 7);
            EXPECT_EQ(kinds.size(), 7u);
        }
    }
}

TEST(Bag, RestoredCursorFinishesTheCycleThenShuffles) {
    Bag bag(5);
    using enum Kind;
    bag.kinds = {Z, S, L, J, T, O, I};
    bag.cursor = 3;
    EXPECT_EQ(draws(bag, 4), (std::vector<Kind>{J, T, O, I}));
    for (int i = 0; i < 4; ++i) bag.draw();
    const std::uint64_t seed_before = bag.seed;
    const Kind first = bag.draw();
    EXPECT_NE(bag.seed, seed_before);
    EXPECT_EQ(bag.cursor, 1u);
    EXPECT_EQ(first, bag.kinds[0]);
    EXPECT_EQ(std::set<Kind>(bag.kinds.begin(), bag.kinds.end()).size(), 7u);
}

TEST(Bag, ClockSeedChangesWithTheClock) {
    // Two readings a few microseconds apart differ in their nanoseconds.
    const std::uint64_t first = clock_seed();
    std::uint64_t later = first;
    // A coarse clock may give the same reading several times in a row, so up to 1000 readings are
    // tried.
    for (int i = 0; i < 1000 && later == first; ++i) later = clock_seed();
    EXPECT_NE(first, later);
}

}  // namespace
}  // namespace nyrel
