// Tests of the game rules: shapes, bag, movement and kicks, gravity and
// locking, scoring, the snapshot, and two random-player property tests.
#include "game/game.hpp"
#include "game/snapshot.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace nyrel {
namespace {

using json = nlohmann::json;
// The limit at which the score, lines and combo counters stop rather than wrap; CountersSaturate
// drives each of them against it.
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// Narrows x and y to the signed bytes that Piece stores, so a caller must stay within -128 to 127.
// Whether the pose fits a board is not checked, and several tests make poses outside the grid on
// purpose.
Piece at(Kind kind, std::uint8_t rot, int x, int y) {
    return Piece{kind, rot, static_cast<std::int8_t>(x), static_cast<std::int8_t>(y)};
}

// Fills a grid row with value except in the listed columns.
void fill_row(Game& game, int row, std::initializer_list<int> gaps = {}, std::uint8_t value = 7) {
    for (int col = 0; col < W; ++col) {
        bool gap = false;
        for (int g : gaps) gap = gap || g == col;
        // A gap is written as 0, not skipped, so the whole row is overwritten, along with any cell
        // a test set there before. Calls that place single cells in a filled row must therefore
        // come after this one.
        game.grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = gap ? 0 : value;
    }
}

// Leaves every row full, a state no run in progress has. It serves only as a board that blocks as
// much as possible, for tests that call fits() or rotate(), neither of which clears rows.
void fill_all(Game& game) {
    for (int row = 0; row < H; ++row) fill_row(game, row);
}

// Puts the active piece on the floor beneath it, as if it had fallen there.
void rest_on_floor(Game& game) {
    game.active = game.ghost();
    // The depth has to follow the piece. With lowest left at the spawn row, the floor could count
    // as newly reached depth, and reaching new depth clears the lock timer and the resets that the
    // tests set up.
    game.lowest = game.active.y;
}

// Equal as records and in every bit of the floats (the texts differ for
// 0.0 and -0.0).
void expect_identical(const Game& a, const Game& b) {
    EXPECT_TRUE(a == b);
    EXPECT_EQ(snapshot(a), snapshot(b));
}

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
            // Arrays are compared place by place, so the order of the four cells is checked as
            // well as the shape. Lock events report their cells in the same order, which the tests
            // of locking compare against.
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
            // The set drops duplicates, so a size below 4 means that two offsets of one list name
            // the same cell.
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
    // The pose is added to each offset: the first T cell (1, 0) at x 3, y 2 becomes column 4, row
    // 2.
    const std::array<Cell, 4> t{{{4, 2}, {3, 3}, {4, 3}, {5, 3}}};
    EXPECT_EQ(at(Kind::T, 0, 3, 2).cells(), t);
    const std::array<Cell, 4> i{{{3, 3}, {4, 3}, {5, 3}, {6, 3}}};
    EXPECT_EQ(at(Kind::I, 0, 3, 2).cells(), i);
    const std::array<Cell, 4> above{{{0, -2}, {0, -1}, {0, 0}, {0, 1}}};
    EXPECT_EQ(at(Kind::I, 1, -2, -2).cells(), above);
}

// --- the bag ------------------------------------------------------------------

std::vector<Kind> draws(Bag bag, std::size_t count) {
    // The bag came in by value, so the caller's own bag does not advance.
    // RestoredCursorFinishesTheCycleThenShuffles relies on that: it lists the next four kinds here
    // and then draws the same four again from the bag itself.
    std::vector<Kind> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(bag.draw());
    return out;
}

TEST(Bag, SeedsZeroAndOneAreTheSameBag) {
    EXPECT_TRUE(Bag(0) == Bag(1));
    const Bag fresh(1);
    EXPECT_EQ(fresh.seed, 1u);
    // A cursor of 7 stands past the last of the seven kinds, so a fresh bag counts as used up and
    // its first draw shuffles.
    EXPECT_EQ(fresh.cursor, 7u);
}

TEST(Bag, FirstGeneratorStepFromSeedOne) {
    Bag bag(1);
    EXPECT_EQ(bag.next64(), 0x47E4CE4B896CDD1DULL);
    // One step turns the state 1 into 1 ^ (1 << 25), which is 0x2000001, while the number returned
    // is a different one. Both are pinned because a snapshot stores only the state: a changed
    // generator would make a restored run deal other pieces.
    EXPECT_EQ(bag.seed, 0x2000001ULL);
}

TEST(Bag, FirstShuffleSwapIndices) {
    Bag bag(1);
    std::vector<std::uint64_t> swaps;
    // Repeats the draws of a shuffle that walks from the last place down to the second, swapping
    // place i with one of places 0 to i. From I O T J L S Z the indices 5, 5, 3, 1, 2, 1 swap S
    // with Z, then J with L, then O with L, and the other three leave a kind in its place. The
    // result I L T O J Z S is the first cycle of seed 1 in the next test.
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
    // Fourteen draws span two cycles, so the second shuffle is pinned along with the first.
    for (const auto& c : cases) EXPECT_EQ(draws(Bag(c.seed), 14), c.expected) << "seed " << c.seed;
}

TEST(Bag, EveryCycleIsAPermutation) {
    for (std::uint64_t seed : {3ULL, 0xDEADBEEFULL, ~0ULL}) {
        const auto sequence = draws(Bag(seed), 7 * 50);
        for (std::size_t cycle = 0; cycle < 50; ++cycle) {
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
    // Moves the cursor of the bag itself from 3 to 7, which uses up the cycle. The draw after that
    // has to shuffle first, seen in the changed seed, and then hands out place 0, leaving the
    // cursor at 1.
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
    // Two readings inside one tick of the clock may be equal, so up to a thousand are taken until
    // one differs. The limit makes a seed that never changes fail the test rather than hang it.
    for (int i = 0; i < 1000 && later == first; ++i) later = clock_seed();
    EXPECT_NE(first, later);
}

// --- creation, fit, spawn, hold ---------------------------------------------------

TEST(Game, NewRunDrawsActiveThenThreePreviews) {
    const Game game(Mode::Sprint, 1);
    using enum Kind;
    // Seed 1 deals I, L, T, O first: the first draw becomes the active piece, the next three the
    // previews, which leaves the cursor at 4. A piece enters in turn 0 at x 3, y 2, and its depth
    // starts at that row.
    EXPECT_EQ(game.active, at(I, 0, 3, 2));
    EXPECT_EQ(game.next, (std::array<Kind, 3>{L, T, O}));
    EXPECT_EQ(game.bag.cursor, 4u);
    EXPECT_EQ(game.mode, Mode::Sprint);
    EXPECT_EQ(game.lowest, 2);
    EXPECT_FALSE(game.held.has_value());
    EXPECT_TRUE(game.is_valid());
}

TEST(Game, FitTest) {
    Game game(Mode::Practice, 1);
    struct Case {
        Piece piece;
        bool fits;
    };
    const std::vector<Case> empty_board{
        {at(Kind::T, 0, 3, 2), true},
        {at(Kind::T, 0, -1, 2), false},  // a cell in column -1
        {at(Kind::T, 0, 8, 2), false},   // a cell in column 10
        {at(Kind::T, 0, 3, 21), false},  // a cell in row 22
        {at(Kind::T, 0, 3, 20), true},
        {at(Kind::I, 1, -2, -2), true},  // two cells above the grid
        {at(Kind::I, 1, -2, -4), true},  // all cells above the grid
        {at(Kind::I, 1, -3, 5), false},
        {at(Kind::I, 1, 7, 5), true},
    };
    for (const auto& c : empty_board) EXPECT_EQ(game.fits(c.piece), c.fits);

    fill_all(game);
    EXPECT_FALSE(game.fits(at(Kind::T, 0, 3, 2)));
    EXPECT_TRUE(game.fits(at(Kind::T, 0, 3, -2)));  // above the grid whatever it holds
    // The T in turn 0 fills rows y and y + 1. At y -1 the lower of them is row 0 of the filled
    // grid, while at y -2 both lie above it.
    EXPECT_FALSE(game.fits(at(Kind::T, 0, 3, -1)));
}

TEST(Game, FirstHoldTakesThePreviewSecondIsRefused) {
    Game game(Mode::Practice, 1);
    // Moves the piece off the spawn column, so its return at x 3 further down shows that hold
    // keeps the kind and not the pose.
    game.shift(-1);
    const auto next = game.next;
    // Draws from a copy of the bag. The game's own bag keeps this kind, which must then turn up as
    // the last preview once the hold has used the first.
    const Kind entering_bag_kind = Bag(game.bag).draw();
    ASSERT_TRUE(game.hold());
    EXPECT_EQ(game.held, Kind::I);
    EXPECT_EQ(game.active, at(next[0], 0, 3, 2));
    EXPECT_EQ(game.next, (std::array<Kind, 3>{next[1], next[2], entering_bag_kind}));
    EXPECT_TRUE(game.hold_used);

    const Game before = game;
    EXPECT_FALSE(game.hold());
    expect_identical(game, before);

    // After a lock the held kind comes back in the spawn pose.
    game.hard_drop();
    EXPECT_FALSE(game.hold_used);
    const Kind was_active = game.active.kind;
    const auto queue = game.next;
    ASSERT_TRUE(game.hold());
    EXPECT_EQ(game.active, at(Kind::I, 0, 3, 2));
    EXPECT_EQ(game.held, was_active);
    // With a kind already held the two pieces are swapped, so no preview is used and the queue
    // stays as it was. Only the first hold of a run takes a piece from the queue.
    EXPECT_EQ(game.next, queue);
}

TEST(Game, HoldIntoAnOverlappingPieceEndsTheRun) {
    Game game(Mode::Practice, 1);
    fill_row(game, 3, {0});
    game.active = at(Kind::I, 1, -2, 4);
    ASSERT_TRUE(game.hold());
    EXPECT_TRUE(game.ended);
    EXPECT_EQ(game.held, Kind::I);
}

TEST(Game, GhostOfAGroundedPieceIsThePieceItself) {
    Game game(Mode::Practice, 1);
    EXPECT_EQ(game.ghost(), at(Kind::I, 0, 3, 20));
    rest_on_floor(game);
    EXPECT_EQ(game.ghost(), game.active);
}

// --- shift, rotation, kicks, resets -------------------------------------------------

TEST(Movement, BlockedActionsChangeNothing) {
    Game game(Mode::Practice, 1);
    game.active = at(Kind::T, 0, 0, 10);
    game.twisted = true;
    const Game before = game;
    EXPECT_FALSE(game.shift(-1));
    expect_identical(game, before);  // twisted kept as well

    game.active = at(Kind::O, 0, 3, 10);
    game.twisted = false;
    const Game o_before = game;
    // Turning an O is refused, not accepted without effect. An accepted turn would set twisted,
    // which the comparison below would show.
    EXPECT_FALSE(game.rotate(true));
    EXPECT_FALSE(game.rotate(false));
    expect_identical(game, o_before);

    fill_all(game);
    game.active = at(Kind::T, 0, 3, 10);
    // The grid is full around and beneath the piece, and row 10 is too deep for any kick to reach
    // the free rows above the grid, so all five tests of the turn fail.
    const Game boxed = game;
    EXPECT_FALSE(game.rotate(true));
    expect_identical(game, boxed);
}

TEST(Movement, SuccessfulShiftClearsTwisted) {
    Game game(Mode::Practice, 1);
    game.twisted = true;
    // Twisted says whether the last move was a turn. A shift has to clear it, since is_twist()
    // takes a T as a T-spin only while it is set.
    ASSERT_TRUE(game.shift(1));
    EXPECT_EQ(game.active.x, 4);
    EXPECT_FALSE(game.twisted);
    ASSERT_TRUE(game.rotate(true));
    EXPECT_TRUE(game.twisted);
}

// One turn and the offsets it tries, in order; the first that fits is taken. Rows count downward,
// so a negative second number lifts the piece.
struct KickCase {
    std::uint8_t from;
    std::uint8_t to;
    std::array<Offset, 5> tests;
};

const std::array<KickCase, 8> JLSTZ_EXPECTED{{
    {0, 1, {{{0, 0}, {-1, 0}, {-1, -1}, {0, 2}, {-1, 2}}}},
    {1, 0, {{{0, 0}, {1, 0}, {1, 1}, {0, -2}, {1, -2}}}},
    {1, 2, {{{0, 0}, {1, 0}, {1, 1}, {0, -2}, {1, -2}}}},
    {2, 1, {{{0, 0}, {-1, 0}, {-1, -1}, {0, 2}, {-1, 2}}}},
    {2, 3, {{{0, 0}, {1, 0}, {1, -1}, {0, 2}, {1, 2}}}},
    {3, 2, {{{0, 0}, {-1, 0}, {-1, 1}, {0, -2}, {-1, -2}}}},
    {3, 0, {{{0, 0}, {-1, 0}, {-1, 1}, {0, -2}, {-1, -2}}}},
    {0, 3, {{{0, 0}, {1, 0}, {1, -1}, {0, 2}, {1, 2}}}},
}};
const std::array<KickCase, 8> I_EXPECTED{{
    {0, 1, {{{0, 0}, {-2, 0}, {1, 0}, {-2, 1}, {1, -2}}}},
    {1, 0, {{{0, 0}, {2, 0}, {-1, 0}, {2, -1}, {-1, 2}}}},
    {1, 2, {{{0, 0}, {-1, 0}, {2, 0}, {-1, -2}, {2, 1}}}},
    {2, 1, {{{0, 0}, {1, 0}, {-2, 0}, {1, 2}, {-2, -1}}}},
    {2, 3, {{{0, 0}, {2, 0}, {-1, 0}, {2, -1}, {-1, 2}}}},
    {3, 2, {{{0, 0}, {-2, 0}, {1, 0}, {-2, 1}, {1, -2}}}},
    {3, 0, {{{0, 0}, {1, 0}, {-2, 0}, {1, 2}, {-2, -1}}}},
    {0, 3, {{{0, 0}, {-1, 0}, {2, 0}, {-1, -2}, {2, 1}}}},
}};

// On a board filled everywhere except the cells of candidate k, the earlier
// candidates (the same shape elsewhere) all overlap, so the turn must take
// exactly test k.
TEST(Movement, EveryKickIsTriedInOrder) {
    for (int k = 1; k <= 7; ++k) {
        const auto kind = static_cast<Kind>(k);
        if (kind == Kind::O) continue;
        const auto& table = kind == Kind::I ? I_EXPECTED : JLSTZ_EXPECTED;
        for (const auto& row : table) {
            for (const auto [dx, dy] : row.tests) {
                Game game(Mode::Practice, 1);
                fill_all(game);
                const Piece target = at(kind, row.to, 4 + dx, 10 + dy);
                for (const auto [col, r] : target.cells()) {
                    game.grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)] = 0;
                }
                // The piece overlaps the filled cells where it stands. The turn still works
                // because rotate() checks only the poses it may land in, not the one it leaves.
                game.active = at(kind, row.from, 4, 10);
                game.lowest = 20;
                // Orientations count clockwise modulo 4, so 3 to 0 is a clockwise turn and 0 to 3
                // a counterclockwise one.
                const bool clockwise = row.to == (row.from + 1) % 4;
                ASSERT_TRUE(game.rotate(clockwise))
                    << int(k) << " " << int(row.from) << "->" << int(row.to) << " (" << int(dx)
                    << "," << int(dy) << ")";
                EXPECT_EQ(game.active, target);
                EXPECT_TRUE(game.twisted);
            }
        }
    }
}

TEST(Movement, VerticalIAgainstTheLeftWallKicksRight) {
    Game game(Mode::Practice, 1);
    game.active = at(Kind::I, 1, -2, 5);
    ASSERT_TRUE(game.rotate(true));
    EXPECT_EQ(game.active, at(Kind::I, 2, 0, 5));
}

TEST(Movement, KickLiftsAPieceAboveTheGrid) {
    Game game(Mode::Practice, 1);
    fill_all(game);
    for (int row = 0; row < H; ++row) game.grid[static_cast<std::size_t>(row)][9] = 0;
    game.active = at(Kind::T, 1, 4, 0);  // rests in the air only in this test
    ASSERT_TRUE(game.rotate(false));     // 1 -> 0: only test 4 (0, -2) fits
    // The first three tests land in rows 0 to 2, filled in the columns they need. The fourth puts
    // the T in rows -2 and -1, which count as empty whatever the grid holds.
    EXPECT_EQ(game.active, at(Kind::T, 0, 4, -2));
}

TEST(Movement, TwelveResetsPerDepth) {
    Game game(Mode::Practice, 1);
    rest_on_floor(game);
    // Alternating left and right keeps the piece on the floor without ever meeting a wall. Shifts
    // 13 and 14 still move it, but the lock timer they find is left running, so a player cannot
    // put off the lock for ever.
    for (int i = 1; i <= 14; ++i) {
        game.lock = 0.25f;
        ASSERT_TRUE(game.shift(i % 2 == 1 ? -1 : 1));
        if (i <= 12) {
            EXPECT_EQ(game.lock, 0.0f) << "shift " << i;
            EXPECT_EQ(game.resets, i);
        } else {
            EXPECT_EQ(game.lock, 0.25f) << "shift " << i;
            EXPECT_EQ(game.resets, 12);
        }
    }
    // A row below the lowest one reached restores them all.
    game.active.y -= 1;
    // The piece was lifted by one row by hand, and the depth is set to that row. The nudge in the
    // next step then reaches a row below the lowest one, which is what gives the resets back.
    game.lowest = game.active.y;
    game.step(false, true, 0.0f);
    EXPECT_EQ(game.resets, 0);
    EXPECT_EQ(game.lock, 0.0f);
    EXPECT_EQ(game.lowest, game.active.y);
}

TEST(Movement, ActionsOfAFallingPieceSpendNoReset) {
    Game game(Mode::Practice, 1);
    game.active = at(Kind::T, 0, 3, 8);
    game.lowest = 8;
    game.lock = 0.3f;
    // The T stays in the air before and after both actions. Only actions of a grounded piece clear
    // the lock timer and spend a reset, so 0.3 and 0 must be left as they are.
    ASSERT_TRUE(game.shift(1));
    ASSERT_TRUE(game.rotate(true));
    EXPECT_EQ(game.resets, 0);
    EXPECT_EQ(game.lock, 0.3f);
}

TEST(Movement, RotationOfAGroundedPieceSpendsAReset) {
    Game game(Mode::Practice, 1);
    game.active = at(Kind::T, 0, 3, 20);
    game.lowest = 20;
    game.lock = 0.3f;
    // Upright at y 20 the T would reach row 22, below the floor, and so it would with the second
    // test, one column to the left. The third test, (-1, -1), is the first that fits and gives x
    // 2, y 19.
    ASSERT_TRUE(game.rotate(true));  // lifted one row by test 3
    EXPECT_EQ(game.active, at(Kind::T, 1, 2, 19));
    EXPECT_EQ(game.resets, 1);
    EXPECT_EQ(game.lock, 0.0f);
}

// --- gravity and the lock delay ---------------------------------------------------

TEST(Gravity, IntervalsByModeLevelAndSoftDrop) {
    struct Case {
        Mode mode;
        std::uint32_t lines;
        bool soft;
        float interval;
    };
    const std::array<float, 15> marathon{0.88f, 0.73f, 0.61f,  0.51f, 0.42f, 0.35f,  0.29f, 0.235f,
                                         0.19f, 0.15f, 0.115f, 0.088f, 0.067f, 0.051f, 0.04f};
    // The line count at which each level begins: 6 lines make level 2, 14 level 3, and 136 the
    // last level, 15. Each entry belongs to the interval at the same place in the table above.
    const std::array<std::uint32_t, 15> from{0, 6, 14, 22, 30, 40, 50, 60, 70, 80, 90, 100, 112, 124, 136};
    std::vector<Case> cases{
        {Mode::Sprint, 0, false, 0.75f},   {Mode::Sprint, 0, true, 0.036f},
        {Mode::Practice, 0, false, 1.35f}, {Mode::Practice, 0, true, 0.036f},
        {Mode::Marathon, 136, true, 0.036f},
    };
    for (std::size_t l = 0; l < 15; ++l) cases.push_back({Mode::Marathon, from[l], false, marathon[l]});
    for (const auto& c : cases) {
        Game game(c.mode, 1);
        game.lines = c.lines;
        Game short_of = game;
        // A frame of exactly one interval moves the piece one row and leaves nothing over; the
        // next smaller float must not move it. Together the two steps pin the interval to the bit.
        game.step(c.soft, false, c.interval);
        EXPECT_EQ(game.active.y, 3) << int(c.mode) << " " << c.lines;
        EXPECT_EQ(game.fall, 0.0f);
        short_of.step(c.soft, false, std::nextafter(c.interval, 0.0f));
        EXPECT_EQ(short_of.active.y, 2) << int(c.mode) << " " << c.lines;
    }
}

// Single precision, one rounding per operation; levels 10 to 12 are one unit
// lower when the multiply and subtract are fused.
TEST(Gravity, LockDelayBitsByModeAndLevel) {
    struct Case {
        Mode mode;
        std::uint32_t lines;
        std::uint32_t bits;
    };
    // The Marathon delay shrinks by 0.014 a level, from 0.56 at level 1 to 0.364 at level 15. The
    // values are given as bits because a result one rounding step away would change the frame in
    // which a piece locks, and a replay of the same inputs with it.
    const std::vector<Case> cases{
        {Mode::Marathon, 0, 0x3f0f5c29},   {Mode::Marathon, 6, 0x3f0bc6a8},
        {Mode::Marathon, 14, 0x3f083127},  {Mode::Marathon, 22, 0x3f049ba6},
        {Mode::Marathon, 30, 0x3f010625},  {Mode::Marathon, 40, 0x3efae148},
        {Mode::Marathon, 50, 0x3ef3b646},  {Mode::Marathon, 60, 0x3eec8b44},
        {Mode::Marathon, 70, 0x3ee56042},  {Mode::Marathon, 80, 0x3ede3540},
        {Mode::Marathon, 90, 0x3ed70a3e},  {Mode::Marathon, 100, 0x3ecfdf3c},
        {Mode::Marathon, 112, 0x3ec8b439}, {Mode::Marathon, 124, 0x3ec18937},
        {Mode::Marathon, 136, 0x3eba5e35},  // 0.364
        {Mode::Sprint, 0, std::bit_cast<std::uint32_t>(0.56f)},
        {Mode::Practice, 0, std::bit_cast<std::uint32_t>(0.8f)},
    };
    for (const auto& c : cases) {
        const float delay = std::bit_cast<float>(c.bits);
        Game game(c.mode, 1);
        game.lines = c.lines;
        rest_on_floor(game);
        Game early = game;
        // With a frame time of 0 the step adds nothing to the timer, so only the comparison is
        // tested: a timer equal to the delay locks the piece, one float less does not.
        early.lock = std::nextafter(delay, 0.0f);
        EXPECT_FALSE(early.step(false, false, 0.0f).has_value()) << int(c.mode) << " " << c.lines;
        game.lock = delay;
        EXPECT_TRUE(game.step(false, false, 0.0f).has_value()) << int(c.mode) << " " << c.lines;
    }
}

TEST(Gravity, GroundedPieceLocksAfterTheDelayInFrames) {
    for (const bool soft : {false, true}) {
        Game game(Mode::Practice, 1);
        rest_on_floor(game);
        int frames = 0;
        while (!game.step(soft, false, 0.1f)) ++frames;
        EXPECT_EQ(frames, 7) << "soft " << soft;  // the eighth frame brings lock to 0.8
        // A soft drop of a piece on the floor moves no row, so it earns nothing, and it does not
        // shorten the lock delay either.
        EXPECT_EQ(game.score, 0u);
        EXPECT_FLOAT_EQ(game.elapsed, 0.8f);
    }
}

TEST(Gravity, NudgeTwoRowsAboveTheFloorKeepsFalling) {
    for (const float dt : {0.016f, 0.0f}) {
        Game game(Mode::Practice, 1);
        game.active.y = 18;  // the I rests at y 20
        game.lowest = 18;
        game.fall = 0.5f;
        game.twisted = true;
        // The nudge moves the piece one row for one point and clears both twisted and the gathered
        // fall time. The frame's own time is added after that, so fall ends at dt and not at 0.5
        // plus dt.
        EXPECT_FALSE(game.step(false, true, dt));
        EXPECT_EQ(game.active.y, 19);
        EXPECT_EQ(game.score, 1u);
        EXPECT_EQ(game.lowest, 19);
        EXPECT_FALSE(game.twisted);
        EXPECT_EQ(game.fall, dt);
    }
}

TEST(Gravity, NudgeOnAGroundedPieceStartsTheLockTimer) {
    Game game(Mode::Practice, 1);
    rest_on_floor(game);
    game.fall = 0.2f;
    // There is no row to move into, so the nudge gives no point and does not lock the piece at
    // once. The frame counts toward the lock delay like any other.
    game.step(false, true, 0.05f);
    EXPECT_EQ(game.score, 0u);
    EXPECT_EQ(game.fall, 0.0f);
    EXPECT_EQ(game.lock, 0.05f);
}

// A resting piece gathers no fall time, so one pushed off a ledge later does
// not drop early.
TEST(Gravity, GroundedPieceHoldsFallAtZero) {
    Game game(Mode::Practice, 1);
    rest_on_floor(game);
    game.fall = 0.2f;
    game.step(false, false, 0.05f);
    EXPECT_EQ(game.fall, 0.0f);
    EXPECT_EQ(game.lock, 0.05f);
}

TEST(Gravity, LandingDuringTheFallingLoop) {
    struct Case {
        float dt;
        std::int8_t lowest;
        float fall_after;
        float lock_after;
    };
    const std::vector<Case> cases{
        // One row: the remainder stays in fall; the new lowest row clears lock.
        {0.9f, 19, (0.5f + 0.9f) - 1.35f, 0.0f},
        // The loop runs once more and finds the piece grounded.
        {2.3f, 19, 0.0f, 0.0f},
        // The row reached is no new lowest (the piece was kicked up): lock stays.
        {0.9f, 20, (0.5f + 0.9f) - 1.35f, 0.2f},
    };
    for (const auto& c : cases) {
        Game game(Mode::Practice, 1);
        game.active.y = 19;
        game.lowest = c.lowest;
        game.fall = 0.5f;
        game.lock = 0.2f;
        // The frame in which the piece lands adds nothing to the lock timer: in the last case it
        // stays at 0.2 and does not become 1.1, which would be past the delay of 0.8.
        EXPECT_FALSE(game.step(false, false, c.dt));
        EXPECT_EQ(game.active.y, 20);
        EXPECT_EQ(game.fall, c.fall_after) << c.dt;
        EXPECT_EQ(game.lock, c.lock_after) << c.dt;
    }
}

TEST(Gravity, LongFrameMovesSeveralRowsAndSoftDropScoresEach) {
    Game game(Mode::Sprint, 1);
    // 0.11 holds three soft drop intervals of 0.036, so the piece goes from y 2 to y 5 and earns a
    // point for each row.
    game.step(true, false, 0.11f);
    EXPECT_EQ(game.active.y, 5);
    EXPECT_EQ(game.score, 3u);
    EXPECT_EQ(game.lowest, 5);
    EXPECT_FLOAT_EQ(game.elapsed, 0.11f);
}

TEST(Gravity, EndedRunRefusesEverything) {
    Game game(Mode::Practice, 1);
    game.ended = true;
    const Game before = game;
    EXPECT_FALSE(game.step(true, true, 0.5f));
    EXPECT_FALSE(game.hard_drop());
    EXPECT_FALSE(game.shift(1));
    EXPECT_FALSE(game.rotate(true));
    EXPECT_FALSE(game.hold());
    // The inner operations refuse too when called directly, not just the actions of the player: no
    // piece comes in, no points are given, and lock_piece() answers with an empty event.
    game.spawn(Kind::T);
    game.spawn_next();
    EXPECT_EQ(game.award(4, false), 0u);
    const LockEvent event = game.lock_piece();
    EXPECT_EQ(event.count, 0u);
    EXPECT_EQ(event.points, 0u);
    expect_identical(game, before);
}

// --- locking and line clears ------------------------------------------------------

TEST(Lock, TwoRowsClearedBottomFirstAndRowsAboveSlideDown) {
    Game game(Mode::Marathon, 1);
    game.lines = 5;
    fill_row(game, 21, {0});
    fill_row(game, 20, {0});
    game.grid[19][7] = 4;
    game.grid[18][5] = 3;
    game.active = at(Kind::I, 1, -2, 2);
    const auto event = game.hard_drop();
    ASSERT_TRUE(event);
    // Cleared rows are listed from the bottom up, and the places past count stay 0. Row 0 is a
    // real row, so a reader must go by count and not look for a zero.
    EXPECT_EQ(event->rows, (std::array<std::size_t, 4>{21, 20, 0, 0}));
    EXPECT_EQ(event->count, 2u);
    EXPECT_EQ(event->kind, Kind::I);
    const std::array<Cell, 4> cells{{{0, 18}, {0, 19}, {0, 20}, {0, 21}}};
    EXPECT_EQ(event->cells, cells);
    EXPECT_EQ(event->points, 300u);  // multiplier of level 1, before the rows count
    EXPECT_TRUE(event->new_level);
    EXPECT_EQ(game.lines, 7u);
    // The drop covers 16 rows, from y 2 to y 18, at two points a row. These points go to the score
    // but not into the event, which holds the 300 of the clear alone.
    EXPECT_EQ(game.score, 300u + 2u * 16u);
    std::array<std::uint8_t, W> row20{1, 0, 0, 0, 0, 3, 0, 0, 0, 0};
    std::array<std::uint8_t, W> row21{1, 0, 0, 0, 0, 0, 0, 4, 0, 0};
    // The two upper cells of the I, in rows 18 and 19, and the two single cells beside them all
    // move down by two rows, the number of rows cleared beneath them.
    EXPECT_EQ(game.grid[20], row20);
    EXPECT_EQ(game.grid[21], row21);
    for (std::size_t r = 0; r < 20; ++r) EXPECT_EQ(game.grid[r], (std::array<std::uint8_t, W>{})) << r;
}

// The level is reported in Marathon only, although every mode counts it.
TEST(Lock, NewLevelOnlyInMarathon) {
    for (const Mode mode : {Mode::Marathon, Mode::Sprint, Mode::Practice}) {
        Game game(mode, 1);
        game.lines = 5;
        fill_row(game, 21, {0});
        fill_row(game, 20, {0});
        game.active = at(Kind::I, 1, -2, 2);
        const auto event = game.hard_drop();
        ASSERT_TRUE(event);
        EXPECT_EQ(game.level(), 2u);
        EXPECT_EQ(event->new_level, mode == Mode::Marathon) << int(mode);
    }
}

// Whether it enters after a lock or a hold, a piece starts with fresh timers,
// depth and resets, and not twisted.
TEST(Lock, EnteringPieceStartsAfresh) {
    for (const bool by_hold : {false, true}) {
        Game game(Mode::Practice, 1);
        game.active = at(Kind::T, 2, 3, 19);  // on the floor
        game.lowest = 19;
        game.resets = 7;
        game.fall = 0.25f;
        game.lock = 0.125f;
        game.twisted = true;
        const Kind entering = game.next[0];
        if (by_hold) {
            ASSERT_TRUE(game.hold());
        } else {
            ASSERT_TRUE(game.hard_drop());
        }
        EXPECT_EQ(game.active, at(entering, 0, 3, 2)) << by_hold;
        EXPECT_EQ(game.resets, 0) << by_hold;
        EXPECT_EQ(game.fall, 0.0f) << by_hold;
        EXPECT_EQ(game.lock, 0.0f) << by_hold;
        EXPECT_EQ(game.lowest, 2) << by_hold;
        EXPECT_FALSE(game.twisted) << by_hold;
    }
}

TEST(Lock, FourRowsAndTheNextPiece) {
    Game game(Mode::Practice, 1);
    for (int r = 18; r <= 21; ++r) fill_row(game, r, {0});
    game.active = at(Kind::I, 1, -2, 2);
    const auto next = game.next;
    const auto event = game.hard_drop();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->rows, (std::array<std::size_t, 4>{21, 20, 19, 18}));
    EXPECT_EQ(event->count, 4u);
    // The combo bonus counts the clears before this one, and there were none, so the points are
    // the plain 800 of four rows although the event already reports a combo of 1.
    EXPECT_EQ(event->points, 800u);
    EXPECT_EQ(event->combo, 1u);
    EXPECT_FALSE(event->new_level);  // only Marathon reports levels
    EXPECT_TRUE(game.chain);
    EXPECT_EQ(game.active, at(next[0], 0, 3, 2));
    EXPECT_EQ(game.next[0], next[1]);
    EXPECT_FALSE(game.ended);
    for (const auto& row : game.grid) EXPECT_EQ(row, (std::array<std::uint8_t, W>{}));
}

TEST(Lock, ReachingTheGoalWinsWithoutANewPiece) {
    struct Case {
        Mode mode;
        std::uint32_t lines;
        bool won;
    };
    // The two rows cleared here bring Sprint from 38 to its goal of 40 lines and Marathon from 148
    // to 150; one line fewer at the start stays below the goal. Practice has no goal.
    const std::vector<Case> cases{
        {Mode::Sprint, 38, true},     {Mode::Sprint, 37, false},  {Mode::Marathon, 148, true},
        {Mode::Marathon, 147, false}, {Mode::Practice, 5000, false},
    };
    for (const auto& c : cases) {
        Game game(c.mode, 1);
        game.lines = c.lines;
        fill_row(game, 21, {0});
        fill_row(game, 20, {0});
        game.active = at(Kind::I, 1, -2, 2);
        game.fall = 0.25f;
        game.lock = 0.125f;
        game.resets = 5;
        const auto next = game.next;
        const Bag bag = game.bag;
        const auto event = game.hard_drop();
        ASSERT_TRUE(event);
        EXPECT_EQ(game.won, c.won) << int(c.mode) << " " << c.lines;
        EXPECT_EQ(game.ended, c.won);
        if (c.won) {
            // The winning piece stays active in the pose where it locked. Since no piece follows,
            // neither the previews nor the bag may move.
            EXPECT_EQ(game.active, at(Kind::I, 1, -2, 18));
            EXPECT_EQ(game.next, next);
            EXPECT_TRUE(game.bag == bag);
            // The hard drop leaves the piece's timers and depth; no spawn follows.
            EXPECT_EQ(game.lowest, 2);
            EXPECT_EQ(game.fall, 0.25f);
            EXPECT_EQ(game.lock, 0.125f);
            EXPECT_EQ(game.resets, 5);
        } else {
            EXPECT_EQ(game.active.y, 2);
        }
    }
}

TEST(Lock, LockOutInTheHiddenRows) {
    for (const bool clears_row_one : {false, true}) {
        Game game(Mode::Practice, 1);
        for (int r = 2; r < H; ++r) game.grid[static_cast<std::size_t>(r)][8] = game.grid[static_cast<std::size_t>(r)][9] = 2;
        if (clears_row_one) fill_row(game, 1, {8, 9});
        // The O covers columns 8 and 9 in rows 0 and 1 and cannot fall, because both columns are
        // filled from row 2 down. Once row 1 is filled beside it, the same lock clears that row
        // and the run goes on.
        game.active = at(Kind::O, 0, 7, 0);
        const auto next = game.next;
        const auto event = game.hard_drop();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->count, clears_row_one ? 1u : 0u);
        // Without a clear the run ends although the next piece would fit.
        EXPECT_EQ(game.ended, !clears_row_one);
        if (clears_row_one) {
            EXPECT_EQ(game.active, at(next[0], 0, 3, 2));
            EXPECT_EQ(game.grid[1][8], 2);  // the O's top row slid down
        } else {
            // The run ends before a new piece is taken, so the queue is unchanged. That differs
            // from the test of a top-out below, where the next piece does come in and ends the run
            // by overlapping.
            EXPECT_EQ(game.next, next);
            EXPECT_EQ(game.lowest, 2);
        }
    }
}

TEST(Lock, CellsAboveTheGridAreLostButReported) {
    Game game(Mode::Practice, 1);
    for (int r = 2; r < H; ++r) game.grid[static_cast<std::size_t>(r)][0] = 5;
    game.active = at(Kind::I, 1, -2, -2);
    const auto event = game.hard_drop();
    ASSERT_TRUE(event);
    const std::array<Cell, 4> cells{{{0, -2}, {0, -1}, {0, 0}, {0, 1}}};
    EXPECT_EQ(event->cells, cells);
    EXPECT_EQ(game.grid[0][0], 1);
    EXPECT_EQ(game.grid[1][0], 1);
    EXPECT_TRUE(game.ended);  // every cell above row 2 and nothing cleared
}

TEST(Lock, TopOutWhenTheNextPieceOverlaps) {
    Game game(Mode::Practice, 1);
    game.grid[3][4] = 6;  // every spawn pose covers column 4 of row 3
    game.active = at(Kind::I, 1, -2, 2);
    const Kind entering = game.next[0];
    const auto event = game.hard_drop();
    ASSERT_TRUE(event);
    EXPECT_TRUE(game.ended);
    EXPECT_FALSE(game.won);
    EXPECT_EQ(game.active, at(entering, 0, 3, 2));
}

// A T turned into the slot of a T-spin double and dropped where it stands.
Game t_slot(Mode mode) {
    Game game(mode, 1);
    fill_row(game, 21, {4});
    fill_row(game, 20, {3, 4, 5});
    // The overhang that makes the slot. The T turns about column 4, row 20; of the four corners
    // around it this cell and the two in row 21 are filled and the upper right one is empty, so
    // three count. Turned to point down, the T fills the gaps of both lower rows.
    game.grid[19][3] = 7;
    game.active = at(Kind::T, 1, 3, 19);
    game.lowest = 19;
    return game;
}

TEST(Lock, ZeroDistanceHardDropAfterATurnIsATSpin) {
    Game game = t_slot(Mode::Practice);
    ASSERT_TRUE(game.rotate(true));
    EXPECT_EQ(game.active, at(Kind::T, 2, 3, 19));
    EXPECT_TRUE(game.is_twist());
    const auto event = game.hard_drop();
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->twist);
    EXPECT_EQ(event->count, 2u);
    EXPECT_EQ(event->points, 1200u);
    // The piece did not fall, so there are no drop points and the score is that of the clear
    // alone. A drop of no distance also leaves twisted set, or the turn before it would not count.
    EXPECT_EQ(game.score, 1200u);
    EXPECT_TRUE(game.chain);
}

TEST(Lock, TSpinLockedByGravity) {
    Game game = t_slot(Mode::Practice);
    ASSERT_TRUE(game.rotate(true));
    std::optional<LockEvent> event;
    // Practice locks after 0.8, so about sixteen of these steps are enough. The limit of 100 ends
    // the test if the timer never runs out.
    for (int i = 0; i < 100 && !event; ++i) event = game.step(false, false, 0.05f);
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->twist);
}

TEST(Lock, HardDropThatMovesClearsTwisted) {
    struct Case {
        int y;
        bool twist;
        std::uint32_t score;
    };
    // A T standing on the cell at (1, 12) against the left wall has three
    // occupied corners: two in column -1 and the cell it stands on.
    const std::vector<Case> cases{{2, false, 16}, {10, true, 400}};
    for (const auto& c : cases) {
        Game game(Mode::Practice, 1);
        game.grid[12][1] = 1;
        game.active = at(Kind::T, 1, -1, c.y);
        game.twisted = true;
        // From y 2 the T falls eight rows for 16 points, and the fall clears twisted. At y 10 it
        // already stands on the cell, does not move, and scores the 400 of a T-spin without a
        // cleared row.
        const auto event = game.hard_drop();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->twist, c.twist) << c.y;
        EXPECT_EQ(game.score, c.score) << c.y;
    }
}

// --- levels and scoring -----------------------------------------------------------

TEST(Scoring, LevelAndProgressByLines) {
    struct Case {
        std::uint32_t lines;
        std::size_t level;
        float progress;
    };
    // Progress is the lines gained within the level over the lines the level takes: level 1 takes
    // 6, so 5 lines give 5/6. Level 15 is measured from 136 to the Marathon goal of 150 and is not
    // capped, so 10000 lines give 9864/14.
    const std::vector<Case> cases{
        {0, 1, 0.0f},          {5, 1, 5.0f / 6.0f},   {6, 2, 0.0f},   {13, 2, 7.0f / 8.0f},
        {135, 14, 11.0f / 12.0f}, {136, 15, 0.0f},   {149, 15, 13.0f / 14.0f},
        {150, 15, 1.0f},       {10000, 15, 9864.0f / 14.0f},
    };
    for (const auto& c : cases) {
        Game game(Mode::Sprint, 1);
        game.lines = c.lines;
        EXPECT_EQ(game.level(), c.level) << c.lines;
        EXPECT_EQ(game.level_progress(), c.progress) << c.lines;
    }
}

TEST(Scoring, PointsByRowsTwistAndChain) {
    struct Case {
        std::size_t count;
        bool twist;
        bool chain_before;
        std::uint32_t points;
        bool chain_after;
    };
    // A clear of four rows, or a T-spin that clears, sets the chain and is worth half as much
    // again if it was already set: 800 becomes 1200, and 1200 becomes 1800. Clears of one to three
    // rows without a twist break it. A lock that clears nothing leaves it as it was, and a T-spin
    // without rows keeps its plain 400.
    const std::vector<Case> cases{
        {0, false, false, 0, false},     {0, false, true, 0, true},
        {1, false, false, 100, false},   {1, false, true, 100, false},
        {2, false, true, 300, false},    {3, false, true, 500, false},
        {4, false, false, 800, true},    {4, false, true, 1200, true},
        {0, true, false, 400, false},    {0, true, true, 400, true},
        {1, true, false, 800, true},     {1, true, true, 1200, true},
        {2, true, false, 1200, true},    {2, true, true, 1800, true},
        {3, true, false, 1600, true},    {3, true, true, 2400, true},
    };
    for (const auto& c : cases) {
        Game game(Mode::Practice, 1);
        game.chain = c.chain_before;
        EXPECT_EQ(game.award(c.count, c.twist), c.points) << c.count << " " << c.twist << " " << c.chain_before;
        EXPECT_EQ(game.chain, c.chain_after);
        EXPECT_EQ(game.combo, c.count > 0 ? 1u : 0u);
    }
}

TEST(Scoring, ComboChainAndLevelMultiplier) {
    Game game(Mode::Marathon, 1);
    game.lines = 14;  // level 3
    game.chain = true;
    game.combo = 2;
    EXPECT_EQ(game.award(2, true), 5700u);  // (1200 * 3 / 2 + 50 * 2) * 3
    EXPECT_EQ(game.combo, 3u);
    EXPECT_TRUE(game.chain);

    // The calls build on each other. The first clear sets the combo to 1 and the chain, the single
    // adds 50 for that combo and breaks the chain, and the next four rows get 100 for a combo of 2
    // but no chain factor. A lock without rows then empties the combo and keeps the chain, so the
    // last call gives 1200.
    Game practice(Mode::Practice, 1);
    EXPECT_EQ(practice.award(4, false), 800u);
    EXPECT_EQ(practice.award(1, false), 150u);  // no chain factor, combo bonus of 1
    EXPECT_FALSE(practice.chain);
    EXPECT_EQ(practice.combo, 2u);
    EXPECT_EQ(practice.award(4, false), 800u + 100u);
    EXPECT_EQ(practice.award(0, false), 0u);
    EXPECT_EQ(practice.combo, 0u);
    EXPECT_TRUE(practice.chain);
    EXPECT_EQ(practice.award(4, false), 1200u);

    Game level_two(Mode::Marathon, 1);
    level_two.lines = 6;
    level_two.combo = 4;
    // Level 2 doubles the 400 of a T-spin without rows. The combo of 4 adds nothing, since its
    // bonus belongs to clears, and it ends here.
    EXPECT_EQ(level_two.award(0, true), 800u);
    EXPECT_EQ(level_two.combo, 0u);
}

TEST(Scoring, TSpinCornerRule) {
    struct Case {
        Piece piece;
        bool twisted;
        std::vector<Cell> filled;
        bool expected;
    };
    // The corners are those of the 3 by 3 box: for a T at (3, 10) they are (3, 10), (5, 10), (3,
    // 12) and (5, 12), whichever way it points. At least three must be occupied. Walls and floor
    // count as occupied, so at x -1 both left corners do, and a single filled cell completes the
    // three.
    const std::vector<Case> cases{
        {at(Kind::T, 2, 3, 10), true, {{3, 10}, {5, 10}, {3, 12}}, true},
        {at(Kind::T, 2, 3, 10), true, {{3, 10}, {5, 10}, {3, 12}, {5, 12}}, true},
        {at(Kind::T, 2, 3, 10), true, {{3, 10}, {5, 10}}, false},
        {at(Kind::T, 2, 3, 10), false, {{3, 10}, {5, 10}, {3, 12}}, false},  // shifted last
        {at(Kind::J, 2, 3, 10), true, {{3, 10}, {5, 10}, {3, 12}}, false},
        {at(Kind::T, 1, -1, 10), true, {{1, 12}}, true},  // column -1 counts as occupied
        {at(Kind::T, 1, -1, 10), true, {}, false},
        {at(Kind::T, 2, 3, 20), true, {{3, 20}}, true},   // row 22 counts as occupied
        {at(Kind::T, 0, 3, -1), true, {{3, 1}, {5, 1}}, false},  // row -1 counts as free
        {at(Kind::T, 1, -1, -1), true, {{1, 1}}, true},   // but column -1 above the grid counts
    };
    for (const auto& c : cases) {
        Game game(Mode::Practice, 1);
        for (const auto [col, row] : c.filled) {
            game.grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = 3;
        }
        game.active = c.piece;
        game.twisted = c.twisted;
        EXPECT_EQ(game.is_twist(), c.expected)
            << int(c.piece.kind) << " " << int(c.piece.rot) << " " << int(c.piece.x) << "," << int(c.piece.y);
    }
}

TEST(Scoring, CountersSaturate) {
    Game drops(Mode::Practice, 1);
    // Only 5 below the limit, while the drop is worth 36, so a plain 32-bit sum would wrap round
    // to 30.
    drops.score = U32_MAX - 5;
    drops.hard_drop();  // 18 rows, 36 points
    EXPECT_EQ(drops.score, U32_MAX);
    drops.step(false, true, 0.0f);
    drops.step(true, false, 0.5f);
    EXPECT_EQ(drops.score, U32_MAX);

    Game bonus(Mode::Marathon, 1);
    bonus.lines = 136;
    bonus.combo = U32_MAX;
    // The bonus of 50 for each earlier clear, times the multiplier of level 15, is far beyond 32
    // bits, and the result has to stop at the limit. The combo must stay there as well and not
    // step on to 0.
    EXPECT_EQ(bonus.award(1, false), U32_MAX);
    EXPECT_EQ(bonus.combo, U32_MAX);

    Game lines(Mode::Practice, 1);
    // One below the limit, with two rows to clear: a plain sum would wrap to 0 lines and, since
    // the level follows from the lines, also put the run back to level 1.
    lines.lines = U32_MAX - 1;
    lines.score = U32_MAX - 100;
    fill_row(lines, 21, {0});
    fill_row(lines, 20, {0});
    lines.active = at(Kind::I, 1, -2, 18);
    const auto event = lines.hard_drop();
    ASSERT_TRUE(event);
    EXPECT_EQ(lines.lines, U32_MAX);
    EXPECT_EQ(lines.score, U32_MAX);
}

// --- snapshot: writing ------------------------------------------------------------

TEST(Snapshot, FloatForms) {
    struct Case {
        float value;
        const char* text;
    };
    // Finite values use the shortest text that gives the same float back, and whole ones keep a
    // ".0" so that they still look like floats. NaN and the infinities have no form in JSON and
    // become null, which the reader refuses for a float field.
    const std::vector<Case> cases{
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {12.5f, "12.5"},
        {40.0f, "40.0"},
        {83.45f, "83.45"},
        {0.1f, "0.1"},
        {1e-7f, "1e-07"},
        {1e10f, "1e+10"},
        {16777216.0f, "16777216.0"},
        {FLT_MAX, "3.4028235e+38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        // The buffer starts with a character of its own to show that the writer appends and does
        // not clear it.
        std::string out = "x";
        write_float(out, c.value);
        EXPECT_EQ(out, std::string("x") + c.text);
    }
}

TEST(Snapshot, CompactTextInFieldOrder) {
    Game game(Mode::Sprint, 1);
    game.active = at(Kind::T, 0, 3, 2);
    // Puts an undealt bag back in, so the text shows the seven kinds in their base order with
    // cursor 7. The previews L, T, O were dealt by the constructor before that and stay.
    game.bag = Bag(1);
    game.grid[21][0] = 7;
    game.held = Kind::S;
    game.elapsed = 12.5f;
    std::string row = "[0,0,0,0,0,0,0,0,0,0]";
    std::string grid = "[";
    for (int r = 0; r < 21; ++r) grid += row + ",";
    grid += "[7,0,0,0,0,0,0,0,0,0]]";
    const std::string expected =
        R"({"mode":"Sprint","grid":)" + grid +
        R"(,"active":{"kind":"T","rot":0,"x":3,"y":2},"next":["L","T","O"],"held":"S",)"
        R"("hold_used":false,"lines":0,"score":0,"elapsed":12.5,"ended":false,"won":false,)"
        R"("bag":{"seed":1,"kinds":["I","O","T","J","L","S","Z"],"cursor":7},)"
        R"("fall":0.0,"lock":0.0,"resets":0,"lowest":2,"twisted":false,"combo":0,"chain":false,)"
        R"("pieces":0,"max_combo":0,"twists":0,"quads":0})";
    EXPECT_EQ(snapshot(game), expected);

    std::string appended = "prefix";
    write_snapshot(appended, game);
    EXPECT_EQ(appended, "prefix" + expected);

    game.held.reset();
    game.active = at(Kind::I, 3, -1, -2);
    EXPECT_NE(snapshot(game).find(R"("active":{"kind":"I","rot":3,"x":-1,"y":-2},"next":["L","T","O"],"held":null,)"),
              std::string::npos);
}

// A state of play with every field away from its default.
Game busy_game() {
    Game game(Mode::Marathon, 0xFEDCBA9876543210ULL);
    for (int r = 12; r < H; ++r) {
        // Nine of the ten columns are filled, starting one column further right in every row, so
        // the free column moves too: column 1 in row 12, column 0 in row 21. No row may be full,
        // or is_valid() would refuse the run.
        for (int c = 0; c < W - 1; ++c) {
            game.grid[static_cast<std::size_t>(r)][static_cast<std::size_t>((c + r) % W)] =
                static_cast<std::uint8_t>(1 + (r * 3 + c) % 7);
        }
    }
    game.active = at(Kind::L, 3, 6, 4);
    game.held = Kind::Z;
    game.hold_used = true;
    game.lines = 77;
    game.score = 123456;
    game.elapsed = 93.71234f;
    game.fall = 0.0123f;
    game.lock = 0.3333f;
    game.resets = 7;
    game.lowest = 5;
    game.twisted = true;
    game.combo = 3;
    game.chain = true;
    return game;
}

// Every call parses the text anew, so a test may change the tree it gets without touching that of
// another case.
json busy_json() { return *parse_json(snapshot(busy_game())); }

TEST(Snapshot, RoundTripKeepsEveryFieldAndTheFullSeed) {
    const Game game = busy_game();
    ASSERT_TRUE(game.is_valid());
    const auto read = read_snapshot(snapshot(game));
    ASSERT_TRUE(read);
    expect_identical(*read, game);
    EXPECT_EQ(read->bag.seed, game.bag.seed);
    // Above 2^53 a double can no longer hold every integer. A seed that went through one on the
    // way would come back with its low bits changed.
    EXPECT_GT(game.bag.seed, 1ULL << 53);

    // Floats whose shortest text reads as a double halfway between two floats.
    for (const float tie : {std::bit_cast<float>(0x15ae43fdu), std::bit_cast<float>(0x95ae43fdu)}) {
        Game timers = game;
        timers.elapsed = std::fabs(tie);
        timers.fall = std::fabs(tie);
        timers.lock = std::fabs(tie);
        std::string text;
        // The text is read as a double, which is then narrowed to a float. When the double lies
        // exactly halfway between two floats, the narrowing picks the even one, which need not be
        // the float that was written. Both signs are tried, since the reader has to get either
        // back to the bit.
        write_float(text, tie);
        EXPECT_EQ(text.substr(text.size() - 12), "7.038531e-26");
        const auto read_timers = read_snapshot(snapshot(timers));
        ASSERT_TRUE(read_timers);
        expect_identical(*read_timers, timers);
        const auto value = parse_json(text);
        ASSERT_TRUE(value);
        json wrapped = busy_json();
        wrapped["fall"] = *value;
        const auto read_negative = read_snapshot(wrapped);
        ASSERT_TRUE(read_negative);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(read_negative->fall), std::bit_cast<std::uint32_t>(tie));
    }

    const Game fresh(Mode::Practice, ~0ULL);
    const auto read_fresh = read_snapshot(snapshot(fresh));
    ASSERT_TRUE(read_fresh);
    expect_identical(*read_fresh, fresh);
}

// --- snapshot: reading ------------------------------------------------------------

// The array form of a record: its values in field order.
json as_array(const json& object, std::initializer_list<const char*> keys) {
    json out = json::array();
    // at() throws when the key is absent, so a misspelt name stops the test and does not put a
    // null into the array.
    for (const char* key : keys) out.push_back(object.at(key));
    return out;
}

// The array form has exactly these 19 places. The four counters that the writer puts last (pieces,
// max_combo, twists, quads) are not among them: an array without them reads, and one with a
// twentieth value does not.
constexpr std::initializer_list<const char*> GAME_KEYS{
    "mode", "grid", "active", "next", "held", "hold_used", "lines", "score", "elapsed", "ended",
    "won", "bag", "fall", "lock", "resets", "lowest", "twisted", "combo", "chain"};

TEST(Snapshot, ReaderAcceptsOtherShapes) {
    const Game expected = busy_game();
    struct Case {
        const char* name;
        json value;
    };
    std::vector<Case> cases;
    {
        json extra = busy_json();
        extra["note"] = {{"anything", json::array({1, 2})}};
        extra["active"]["note"] = "skipped";
        extra["bag"]["note"] = nullptr;
        cases.push_back({"extra keys", extra});
    }
    {
        json arrays = busy_json();
        arrays["active"] = as_array(arrays["active"], {"kind", "rot", "x", "y"});
        arrays["bag"] = as_array(arrays["bag"], {"seed", "kinds", "cursor"});
        cases.push_back({"array forms inside", arrays});
        // The piece and the bag inside are already arrays at this point, so this case has the
        // array form at every level.
        cases.push_back({"array form whole", as_array(arrays, GAME_KEYS)});
    }
    for (const auto& c : cases) {
        const auto read = read_snapshot(c.value);
        ASSERT_TRUE(read) << c.name;
        expect_identical(*read, expected);
    }

    // Another key order and blanks between tokens, as text.
    const std::string sorted = busy_json().dump(1, '\t');
    ASSERT_NE(sorted.find("\"active\""), std::string::npos);
    // nlohmann::json keeps the keys of an object sorted, so this text begins with "active" where
    // the writer begins with "mode". Equality here shows that the fields are found by name and not
    // by place.
    const auto read = read_snapshot(" \r\n" + sorted + "\n\t ");
    ASSERT_TRUE(read);
    expect_identical(*read, expected);

    // Nothing held: the key missing, or null.
    json missing = busy_json();
    missing.erase("held");
    json null_held = busy_json();
    null_held["held"] = nullptr;
    for (const json& value : {missing, null_held}) {
        const auto no_hold = read_snapshot(value);
        ASSERT_TRUE(no_hold);
        EXPECT_FALSE(no_hold->held.has_value());
    }
    // A json value can be made from a string without a cast, so both calls make sure that a view
    // and a C string are parsed as text and not taken as a single JSON string.
    EXPECT_TRUE(read_snapshot(std::string_view(snapshot(expected))));
    EXPECT_TRUE(read_snapshot(snapshot(expected).c_str()));
}

TEST(Snapshot, ReaderRejectsEachMalformedValue) {
    struct Case {
        const char* name;
        void (*change)(json&);
    };
    // Numbers are held to the range of their field and to its type: 3.0 is refused for a
    // coordinate although it is whole, and 0 or 1 does not stand for a bool. Names of kinds and
    // modes must match in case, and every array must have its exact length.
    const std::vector<Case> cases{
        {"rot 256", [](json& v) { v["active"]["rot"] = 256; }},
        {"rot -1", [](json& v) { v["active"]["rot"] = -1; }},
        {"x 128", [](json& v) { v["active"]["x"] = 128; }},
        {"y -129", [](json& v) { v["active"]["y"] = -129; }},
        {"x fraction", [](json& v) { v["active"]["x"] = 1.5; }},
        {"x as 3.0", [](json& v) { v["active"]["x"] = 3.0; }},
        {"kind letter", [](json& v) { v["active"]["kind"] = "X"; }},
        {"kind lower case", [](json& v) { v["active"]["kind"] = "t"; }},
        {"kind number", [](json& v) { v["active"]["kind"] = 3; }},
        {"active missing kind", [](json& v) { v["active"].erase("kind"); }},
        {"active array of 3", [](json& v) { v["active"] = json::array({"T", 0, 3}); }},
        {"active string", [](json& v) { v["active"] = "T"; }},
        {"mode unknown", [](json& v) { v["mode"] = "marathon"; }},
        {"mode number", [](json& v) { v["mode"] = 0; }},
        {"grid 21 rows", [](json& v) { v["grid"].erase(0); }},
        {"grid 23 rows", [](json& v) { v["grid"].push_back(v["grid"][0]); }},
        {"grid row of 11", [](json& v) { v["grid"][3].push_back(0); }},
        {"grid row of 9", [](json& v) { v["grid"][3].erase(0); }},
        {"grid cell 256", [](json& v) { v["grid"][21][0] = 256; }},
        {"grid cell -1", [](json& v) { v["grid"][21][0] = -1; }},
        {"grid cell bool", [](json& v) { v["grid"][21][0] = false; }},
        {"grid object", [](json& v) { v["grid"] = json::object(); }},
        {"next of 2", [](json& v) { v["next"].erase(0); }},
        {"next of 4", [](json& v) { v["next"].push_back("I"); }},
        {"next bad kind", [](json& v) { v["next"][1] = "Q"; }},
        {"held unknown", [](json& v) { v["held"] = "X"; }},
        {"held number", [](json& v) { v["held"] = 1; }},
        {"hold_used number", [](json& v) { v["hold_used"] = 1; }},
        {"lines negative", [](json& v) { v["lines"] = -1; }},
        {"lines 2^32", [](json& v) { v["lines"] = 4294967296ULL; }},
        {"score fraction", [](json& v) { v["score"] = 1.5; }},
        {"score string", [](json& v) { v["score"] = "12"; }},
        {"elapsed string", [](json& v) { v["elapsed"] = "1.0"; }},
        {"elapsed null", [](json& v) { v["elapsed"] = nullptr; }},
        {"elapsed beyond float", [](json& v) { v["elapsed"] = 1e39; }},
        {"fall beyond float", [](json& v) { v["fall"] = -4e38; }},
        {"ended null", [](json& v) { v["ended"] = nullptr; }},
        {"won string", [](json& v) { v["won"] = "false"; }},
        {"bag seed negative", [](json& v) { v["bag"]["seed"] = -1; }},
        {"bag seed fraction", [](json& v) { v["bag"]["seed"] = 2.5; }},
        {"bag kinds of 6", [](json& v) { v["bag"]["kinds"].erase(0); }},
        {"bag kinds bad", [](json& v) { v["bag"]["kinds"][0] = "i"; }},
        {"bag cursor negative", [](json& v) { v["bag"]["cursor"] = -1; }},
        {"bag missing cursor", [](json& v) { v["bag"].erase("cursor"); }},
        {"bag array of 2", [](json& v) { v["bag"] = json::array({1, v["bag"]["kinds"]}); }},
        {"bag array of 4", [](json& v) {
             v["bag"] = json::array({1, v["bag"]["kinds"], 7, 0});
         }},
        {"resets 256", [](json& v) { v["resets"] = 256; }},
        {"lowest 128", [](json& v) { v["lowest"] = 128; }},
        {"lowest -129", [](json& v) { v["lowest"] = -129; }},
        {"twisted number", [](json& v) { v["twisted"] = 0; }},
        {"combo negative", [](json& v) { v["combo"] = -3; }},
        {"chain string", [](json& v) { v["chain"] = "true"; }},
        {"whole array of 18", [](json& v) {
             json a = json::array();
             for (const char* key : GAME_KEYS) a.push_back(v[key]);
             a.erase(18);
             v = a;
         }},
        {"whole array of 20", [](json& v) {
             json a = json::array();
             for (const char* key : GAME_KEYS) a.push_back(v[key]);
             a.push_back(true);
             v = a;
         }},
        {"whole array held missing", [](json& v) {
             json a = json::array();
             for (const char* key : GAME_KEYS) {
                 // An object may leave out "held", which then means that nothing is held. In an
                 // array the place cannot be left out, as the values after it would move into the
                 // wrong fields.
                 if (std::string_view(key) != "held") a.push_back(v[key]);
             }
             v = a;
         }},
        {"number", [](json& v) { v = 5; }},
        {"null", [](json& v) { v = nullptr; }},
    };
    for (const auto& c : cases) {
        // Each case starts from a tree that reads well and changes one thing, so a refusal can
        // only come from that change.
        json value = busy_json();
        c.change(value);
        EXPECT_FALSE(read_snapshot(value)) << c.name;
    }
    for (const char* key : GAME_KEYS) {
        // The one key of the record that may be missing; ReaderAcceptsOtherShapes tests that it
        // reads as nothing held.
        if (std::string_view(key) == "held") continue;
        json value = busy_json();
        value.erase(key);
        EXPECT_FALSE(read_snapshot(value)) << "missing " << key;
    }
    for (const char* key : {"seed", "kinds", "cursor"}) {
        json value = busy_json();
        value["bag"].erase(key);
        EXPECT_FALSE(read_snapshot(value)) << "missing bag " << key;
    }
    for (const char* key : {"kind", "rot", "x", "y"}) {
        json value = busy_json();
        value["active"].erase(key);
        EXPECT_FALSE(read_snapshot(value)) << "missing active " << key;
    }
}

TEST(Snapshot, ReaderRangeLimitsThatStillRead) {
    json value = busy_json();
    value["bag"]["seed"] = 18446744073709551615ULL;
    // Fits the byte that stores it, though no such orientation exists. The reader checks only what
    // the fields can hold; the rules of the game are left to is_valid(), which refuses this run at
    // the end of the test.
    value["active"]["rot"] = 255;
    value["lowest"] = -128;
    value["lines"] = 4294967295ULL;
    value["grid"][0][0] = 255;
    // As a double this lies slightly above FLT_MAX but rounds to it, so it has to read, unlike the
    // 1e39 among the malformed values. A plain comparison with FLT_MAX would refuse text that the
    // writer itself produces.
    value["elapsed"] = 3.4028235e38;
    value["fall"] = 1;  // an integer for a float field
    const auto read = read_snapshot(value);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bag.seed, 18446744073709551615ULL);
    EXPECT_EQ(read->active.rot, 255);
    EXPECT_EQ(read->lowest, -128);
    EXPECT_EQ(read->lines, 4294967295u);
    EXPECT_EQ(read->grid[0][0], 255);
    EXPECT_EQ(read->elapsed, FLT_MAX);
    EXPECT_EQ(read->fall, 1.0f);
    EXPECT_FALSE(read->is_valid());
}

TEST(Snapshot, TextRules) {
    const std::string good = snapshot(busy_game());
    // A case puts its own opening brace and first key before this text, so the added key comes
    // ahead of the real ones and the rest of the record stays complete.
    const std::string body = good.substr(1);  // without the opening brace
    struct Case {
        std::string text;
        bool reads;
    };
    const std::vector<Case> cases{
        {good, true},
        {good + " \t\r\n", true},
        {R"({"note":1,"note":2,)" + body, false},        // repeated unknown key
        {R"({"score":1,)" + body, false},                // repeated known key
        {good.substr(0, good.size() - 1) + R"(,"mode":"Sprint"})", false},
        {R"({"note":[{"a":1},{"a":2}],)" + body, true},  // the same key in two objects
        {R"({"note":{"a":1,"b":{"a":2}},)" + body, true},
        {R"({"note":{"a":1,"a":2},)" + body, false},     // repeated in a nested object
        {good + "x", false},
        {good + " {}", false},
        {good + "\f", false},
        {good + "\v", false},
        {good + "/**/", false},
        {"\xEF\xBB\xBF" + good, false},
        {good + '\0' + "junk", false},  // the library would stop reading at the NUL
        {good + '\0', false},
        {R"({"note":"a\u0000b",)" + body, true},  // an escaped NUL is a character
        {R"({"note":1e400,)" + body, true},  // past the double range, in a key that is skipped
        {R"({"note":-1e999,)" + body, true},
        {good.substr(0, good.size() - 1), false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        // The view carries the full length of the string, so the cases with a NUL reach the reader
        // with the bytes behind it. A C string would end there and look well formed.
        EXPECT_EQ(read_snapshot(std::string_view(c.text)).has_value(), c.reads) << c.text.substr(0, 40);
    }
    // Inside the active piece object.
    std::string twice = good;
    twice.replace(twice.find(R"("rot":3)"), 7, R"("rot":3,"rot":3)");
    EXPECT_FALSE(read_snapshot(std::string_view(twice)));
    EXPECT_FALSE(parse_json(R"({"a":{"b":1,"b":1}})"));
    // Keys must be unique within one object, not in the whole text, so two objects of an array may
    // both have "b".
    EXPECT_TRUE(parse_json(R"([{"b":1},{"b":1}])"));
    EXPECT_FALSE(parse_json("[1,2"));
    EXPECT_FALSE(parse_json("\"\xFF\""));  // not UTF-8
}

// --- is_valid ---------------------------------------------------------------------

TEST(Snapshot, ConsistencyTest) {
    struct Case {
        const char* name;
        void (*change)(Game&);
        bool valid;
    };
    // Limits are tested from both sides: fall may reach 1.35, the slowest interval, lock 1.0,
    // resets 12, and y may go up to -5 but not to -6. NaN has cases of its own because every
    // comparison with it is false, so a test for "too small or too large" alone would let it pass.
    // A negative zero is not below zero and is accepted.
    const std::vector<Case> cases{
        {"as played", [](Game&) {}, true},
        {"rot 4", [](Game& g) { g.active.rot = 4; }, false},
        {"rot 255", [](Game& g) { g.active.rot = 255; }, false},
        {"ended", [](Game& g) { g.ended = true; }, false},
        {"won", [](Game& g) { g.won = true; }, false},
        {"x -4", [](Game& g) { g.active.x = -4; }, false},
        {"x 11", [](Game& g) { g.active.x = 11; }, false},
        {"y -6", [](Game& g) { g.active = at(Kind::I, 0, 0, -6); }, false},
        {"y 23", [](Game& g) { g.active.y = 23; }, false},
        {"y -3 above the grid", [](Game& g) { g.active = at(Kind::I, 1, 0, -3); }, true},
        {"y -4 lifted by kicks", [](Game& g) { g.active = at(Kind::I, 1, 7, -4); }, true},
        {"y -5 lifted by kicks", [](Game& g) { g.active = at(Kind::I, 0, 0, -5); }, true},
        {"cursor 8", [](Game& g) { g.bag.cursor = 8; }, false},
        {"cursor 7", [](Game& g) { g.bag.cursor = 7; }, true},
        {"seed 0", [](Game& g) { g.bag.seed = 0; }, false},
        {"kinds repeated", [](Game& g) { g.bag.kinds[0] = g.bag.kinds[1]; }, false},
        {"grid cell 8", [](Game& g) { g.grid[0][0] = 8; }, false},
        {"full row", [](Game& g) { fill_row(g, 21); }, false},
        {"fall 1.35", [](Game& g) { g.fall = 1.35f; }, true},
        {"fall 1.36", [](Game& g) { g.fall = 1.36f; }, false},
        {"fall negative", [](Game& g) { g.fall = -0.001f; }, false},
        {"fall NaN", [](Game& g) { g.fall = std::nanf(""); }, false},
        {"lock 1.0", [](Game& g) { g.lock = 1.0f; }, true},
        {"lock above 1", [](Game& g) { g.lock = std::nextafter(1.0f, 2.0f); }, false},
        {"lock NaN", [](Game& g) { g.lock = std::nanf(""); }, false},
        {"resets 12", [](Game& g) { g.resets = 12; }, true},
        {"resets 13", [](Game& g) { g.resets = 13; }, false},
        {"elapsed -0.5", [](Game& g) { g.elapsed = -0.5f; }, false},
        {"elapsed -0.0", [](Game& g) { g.elapsed = -0.0f; }, true},
        {"elapsed infinite", [](Game& g) { g.elapsed = INFINITY; }, false},
        {"elapsed NaN", [](Game& g) { g.elapsed = std::nanf(""); }, false},
        {"marathon 149 lines", [](Game& g) { g.lines = 149; }, true},
        {"marathon 150 lines", [](Game& g) { g.lines = 150; }, false},
        {"sprint 39 lines", [](Game& g) { g.mode = Mode::Sprint, g.lines = 39; }, true},
        {"sprint 40 lines", [](Game& g) { g.mode = Mode::Sprint, g.lines = 40; }, false},
        {"practice 5000 lines", [](Game& g) { g.mode = Mode::Practice, g.lines = 5000; }, true},
        {"overlap", [](Game& g) { g.grid[5][7] = 1; }, false},  // under the L at (6, 4) turned 3
        {"outside", [](Game& g) { g.active.x = 9; }, false},
        {"other fields free", [](Game& g) {
             // The previews and the held kind are not checked against the bag, and score, lowest
             // and combo may take any value of their type.
             g.next = {Kind::I, Kind::I, Kind::I};
             g.held.reset();
             g.score = U32_MAX;
             g.lowest = -128;
             g.combo = U32_MAX;
         }, true},
    };
    for (const auto& c : cases) {
        Game game = busy_game();
        c.change(game);
        EXPECT_EQ(game.is_valid(), c.valid) << c.name;
    }
    // rot 4 reads, then fails the test; 256 does not read at all.
    json value = busy_json();
    value["active"]["rot"] = 4;
    const auto read = read_snapshot(value);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->is_valid());
}

// --- how high a piece can be lifted ---------------------------------------------
//
// Rule 3 of is_valid() bounds the active piece's x and y. A checkpoint may be
// taken at any moment of play, so every pose that play can reach must pass it.
// Nothing but a kick ever moves a piece up, so the question is how high kicks
// can carry a piece from its spawn pose. The search below answers it for every
// kind over a model of play that can only reach more than the game can:
//
// - A piece moves by shifts, turns (with kicks) and one-row moves down, in any
//   order and any number. Gravity and the lock delay only limit how many
//   actions a piece gets before it locks; they never add one. Hold brings a
//   piece in at the spawn pose, where the search starts anyway.
// - The board is the adversary, and it may differ at every single turn: a
//   turn can land on its kick test k whenever each earlier test can be blocked
//   by some cell, i.e. it has a cell outside the walls or the floor, or a cell
//   in the grid (row 0 or lower) that neither the piece nor test k covers. The
//   probe of a turn gives the game's own rotate() the most blocking board that
//   still leaves those two poses free: every other grid cell is filled. Rows
//   above the grid always count as empty, which is why there is a highest
//   pose: a test can only be blocked through the grid, so once a piece's
//   tests lie above row 0 the first one fits and no kick lifts any more.
//
// Every real board is one of the boards this model may pick, so the poses it
// reaches are a superset of those play reaches: the lowest y it finds is a
// bound no checkpoint can fall below. That the bound is also reached by real
// play is shown apart: for the highest pose of each kind a second search
// builds one fixed board (only the cells the path needs, everything else
// empty) and the actions that take a piece from its spawn there through the
// game's own operations.

// Poses of one kind, indexed in a box wider than any that fits the board, so
// that a search that ran out of it would show.
constexpr int BOX_X0 = -4, BOX_XN = 16;
constexpr int BOX_Y0 = -16, BOX_YN = 40;
// Four orientations of 16 columns and 40 rows, 2560 poses in all; every table of the search has
// this size.
constexpr int BOX_POSES = 4 * BOX_XN * BOX_YN;

// Numbers a pose by orientation, then column, then row. The spawn pose, turn 0 at (3, 2), has
// column 7 and row 18 of the box and so the index 7 * 40 + 18 = 298. A pose outside the box gives
// -1, which a caller must test for before using it as an index.
int pose_index(const Piece& pose) {
    const int x = pose.x - BOX_X0;
    const int y = pose.y - BOX_Y0;
    if (pose.rot > 3 || x < 0 || x >= BOX_XN || y < 0 || y >= BOX_YN) return -1;
    return (pose.rot * BOX_XN + x) * BOX_YN + y;
}

// The reverse of pose_index(), for indices from 0 to BOX_POSES - 1: 298 has remainder 18, which is
// row 2, and 298 / 40 = 7, which is column 3 in turn 0.
Piece pose_at(Kind kind, int index) {
    return at(kind, static_cast<std::uint8_t>(index / (BOX_XN * BOX_YN)),
              index / BOX_YN % BOX_XN + BOX_X0, index % BOX_YN + BOX_Y0);
}

// Only such cells can be filled. Callers must ask before they index a grid, since a pose near the
// top has cells with negative rows.
bool in_grid(Cell cell) { return cell.col >= 0 && cell.col < W && cell.row >= 0 && cell.row < H; }

enum class Move : std::uint8_t { Left, Right, Down, Clockwise, Counter };
constexpr std::array<Move, 5> MOVES{Move::Left, Move::Right, Move::Down, Move::Clockwise, Move::Counter};

Piece moved_by(const Piece& pose, int dx, int dy) { return at(pose.kind, pose.rot, pose.x + dx, pose.y + dy); }

struct Reach {
    Kind kind = Kind::I;
    std::vector<bool> reached = std::vector<bool>(BOX_POSES, false);
    // Edges of the model: every pose the model can go to in one action.
    std::vector<std::vector<int>> next = std::vector<std::vector<int>>(BOX_POSES);
    // Set when a pose had no index. The search then left out part of what can be reached, and its
    // highest row would prove nothing, so the test checks this flag first.
    bool left_the_box = false;
};

// The poses a turn of pose can land on in the model, found with the game's
// own rotate() on the most blocking board for each candidate.
std::vector<Piece> turn_targets(const Piece& pose, bool clockwise) {
    std::vector<Piece> out;
    Game full(Mode::Practice, 1);
    fill_all(full);
    // Adding 3 modulo 4 is one turn back without going below zero.
    const std::uint8_t to = static_cast<std::uint8_t>((pose.rot + (clockwise ? 1 : 3)) % 4);
    for (const auto [dx, dy] : kick_tests(pose.kind, pose.rot, to)) {
        Piece candidate = moved_by(pose, dx, dy);
        candidate.rot = to;
        Game game = full;
        for (const Piece& free : {pose, candidate}) {
            for (const Cell cell : free.cells()) {
                // Frees the cells of both poses. The piece stands in the first, so no real board
                // has them filled, and the second has to be free for the turn to land there.
                if (in_grid(cell)) game.grid[static_cast<std::size_t>(cell.row)][static_cast<std::size_t>(cell.col)] = 0;
            }
        }
        game.active = pose;
        // The turn may land on an earlier test that the freed cells or the rows above the grid
        // leave open, or find no test that fits. The candidate then cannot be reached by this turn
        // on any board and is left out.
        if (game.rotate(clockwise) && game.active == candidate) out.push_back(candidate);
    }
    return out;
}

Reach search_reach(Kind kind) {
    Reach reach;
    reach.kind = kind;
    const Game empty(Mode::Practice, 1);
    std::vector<int> queue{pose_index(at(kind, 0, 3, 2))};
    reach.reached[static_cast<std::size_t>(queue[0])] = true;
    // Breadth first, with the queue kept as a vector that grows inside the loop. It is walked by
    // index because a push may move its storage.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const int from = queue[head];
        const Piece pose = pose_at(kind, from);
        std::vector<Piece> targets;
        for (const Piece& step : {moved_by(pose, -1, 0), moved_by(pose, 1, 0), moved_by(pose, 0, 1)}) {
            // Shifts and moves down are tried on the empty board, where as many of them succeed as
            // on any board, so walls and floor are the only limits.
            if (empty.fits(step)) targets.push_back(step);
        }
        if (kind != Kind::O) {
            for (const bool clockwise : {true, false}) {
                for (const Piece& turned : turn_targets(pose, clockwise)) targets.push_back(turned);
            }
        }
        for (const Piece& target : targets) {
            const int index = pose_index(target);
            if (index < 0) {
                reach.left_the_box = true;
                continue;
            }
            // The edge is recorded even when the target was reached before. WitnessSearch measures
            // distances along these edges, and a missing one could make a distance too long and
            // cut off a path that exists.
            reach.next[static_cast<std::size_t>(from)].push_back(index);
            if (!reach.reached[static_cast<std::size_t>(index)]) {
                reach.reached[static_cast<std::size_t>(index)] = true;
                queue.push_back(index);
            }
        }
    }
    return reach;
}

const std::vector<Reach>& all_reach() {
    // Searched once, on first use, and shared by the two tests below. It also lives to the end of
    // the program, so a WitnessSearch may keep a reference into it.
    static const std::vector<Reach> searched = [] {
        std::vector<Reach> out;
        for (std::size_t value = 1; value <= KIND_COUNT; ++value) {
            out.push_back(search_reach(static_cast<Kind>(value)));
        }
        return out;
    }();
    return searched;
}

// A fixed board and the actions that take a piece from its spawn to a pose.
struct Witness {
    // Cells are added to the board while the path is searched, yet it is played with all of them
    // in place from the start. No cell may therefore lie under any pose of the path.
    Grid grid{};
    std::vector<Move> moves;
    std::vector<Piece> poses;  // the pose after each move
};

// Depth-first search for a witness, cut off where the model's own distance to
// the target exceeds the moves left (the model reaches at least what a fixed
// board does, so its distance never overestimates).
class WitnessSearch {
public:
    // Keeps a reference to the Reach, which must outlive the search. The distances come from a
    // breadth-first search that starts at the target and follows the edges backwards; a pose that
    // cannot get to the target keeps -1.
    WitnessSearch(const Reach& reach, const Piece& target) : reach_(reach), target_(target) {
        // Distances to the target along reversed model edges.
        std::vector<std::vector<int>> back(BOX_POSES);
        for (int from = 0; from < BOX_POSES; ++from) {
            for (const int to : reach.next[static_cast<std::size_t>(from)]) back[static_cast<std::size_t>(to)].push_back(from);
        }
        std::vector<int> queue{pose_index(target)};
        distance_[static_cast<std::size_t>(queue[0])] = 0;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const int at_index = queue[head];
            for (const int from : back[static_cast<std::size_t>(at_index)]) {
                if (distance_[static_cast<std::size_t>(from)] < 0) {
                    distance_[static_cast<std::size_t>(from)] = distance_[static_cast<std::size_t>(at_index)] + 1;
                    queue.push_back(from);
                }
            }
        }
    }

    std::optional<Witness> find(int most_moves) {
        const Piece spawn = at(reach_.kind, 0, 3, 2);
        const int shortest = distance_[static_cast<std::size_t>(pose_index(spawn))];
        if (shortest < 0) return std::nullopt;
        // Tries paths of at most `limit` moves, beginning with the fewest the model allows, and
        // searches again from an empty board with one move more each time. Without a limit a
        // depth-first search could shift left and right for ever.
        for (int limit = shortest; limit <= most_moves; ++limit) {
            Witness witness;
            Free free{};
            // The spawn pose belongs to the path as well. If one of its cells were filled for a
            // later kick, the run would end as the piece came in.
            keep_free(free, spawn);
            if (walk(witness, free, spawn, limit)) return witness;
        }
        return std::nullopt;
    }

private:
    using Free = std::array<std::array<bool, W>, H>;  // cells the path keeps empty

    static void keep_free(Free& free, const Piece& pose) {
        for (const Cell cell : pose.cells()) {
            if (in_grid(cell)) free[static_cast<std::size_t>(cell.row)][static_cast<std::size_t>(cell.col)] = true;
        }
    }

    bool walk(Witness& witness, const Free& free, const Piece& pose, int left) {
        if (pose == target_) return true;
        const int index = pose_index(pose);
        const int distance = index < 0 ? -1 : distance_[static_cast<std::size_t>(index)];
        // Gives up where the target cannot be reached, or not within the moves left. The distance
        // is never too long, so no path that would work is lost here.
        if (distance < 0 || distance > left) return false;
        for (const Move move : MOVES) {
            if (move == Move::Clockwise || move == Move::Counter) {
                if (turn(witness, free, pose, move, left)) return true;
                continue;
            }
            Game game(Mode::Practice, 1);
            game.grid = witness.grid;
            const Piece step = move == Move::Down ? moved_by(pose, 0, 1) : moved_by(pose, move == Move::Left ? -1 : 1, 0);
            // A shift or a move down is taken only if the board built so far allows it. Cells
            // filled later cannot undo it, since take() reserves the cells of the new pose.
            if (!game.fits(step)) continue;
            if (take(witness, free, move, step, left)) return true;
        }
        return false;
    }

    // A turn on the board built so far lands on the first test that fits; the
    // search either takes that pose or fills one of its cells and turns again.
    bool turn(Witness& witness, const Free& free, const Piece& pose, Move move, int left) {
        if (pose.kind == Kind::O) return false;
        Game game(Mode::Practice, 1);
        game.grid = witness.grid;
        game.active = pose;
        if (!game.rotate(move == Move::Clockwise)) return false;
        const Piece landed = game.active;
        if (take(witness, free, move, landed, left)) return true;
        for (const Cell cell : landed.cells()) {
            if (!in_grid(cell)) continue;
            const auto row = static_cast<std::size_t>(cell.row), col = static_cast<std::size_t>(cell.col);
            // A cell that the path passes through must stay empty, so this landing cannot be
            // blocked there and another of its cells is tried.
            if (free[row][col]) continue;
            witness.grid[row][col] = 1;
            // With one cell of the landing filled, the same turn goes on to a later kick test, and
            // the call may fill more cells to get past that one too. If nothing comes of it the
            // cell is emptied again, so a call that returns false leaves the board as it found it.
            if (turn(witness, free, pose, move, left)) return true;
            witness.grid[row][col] = 0;
        }
        return false;
    }

    bool take(Witness& witness, const Free& free, Move move, const Piece& pose, int left) {
        // Works on a copy, so the reserved cells need no undoing when the branch fails; only the
        // move and the pose have to be taken off again. On success they stay and form the witness.
        Free kept = free;
        keep_free(kept, pose);
        witness.moves.push_back(move);
        witness.poses.push_back(pose);
        if (walk(witness, kept, pose, left - 1)) return true;
        witness.moves.pop_back();
        witness.poses.pop_back();
        return false;
    }

    const Reach& reach_;
    Piece target_;
    std::vector<int> distance_ = std::vector<int>(BOX_POSES, -1);
};

TEST(Reach, EveryPoseKicksCanReachPassesTheConsistencyTest) {
    // One row past the box, so any pose found is smaller. Rows count downward: the lowest y is the
    // highest place on the screen.
    int lowest = BOX_Y0 + BOX_YN;
    for (const Reach& reach : all_reach()) {
        ASSERT_FALSE(reach.left_the_box) << "kind " << static_cast<int>(reach.kind);
        for (int index = 0; index < BOX_POSES; ++index) {
            if (!reach.reached[static_cast<std::size_t>(index)]) continue;
            const Piece pose = pose_at(reach.kind, index);
            lowest = std::min<int>(lowest, pose.y);
            Game game(Mode::Marathon, 1);
            game.active = pose;  // every reachable pose fits the empty board
            EXPECT_TRUE(game.is_valid()) << "kind " << static_cast<int>(pose.kind) << " rot "
                                         << int(pose.rot) << " x " << int(pose.x) << " y " << int(pose.y);
        }
    }
    // The bound sits exactly at the highest reachable pose: every pose one
    // row above it is refused although the piece would still fit.
    for (const Reach& reach : all_reach()) {
        for (int index = 0; index < BOX_POSES; ++index) {
            if (!reach.reached[static_cast<std::size_t>(index)]) continue;
            const Piece pose = pose_at(reach.kind, index);
            // Compares with the highest row over all kinds, which is known only when the loop
            // above has finished.
            if (pose.y != lowest) continue;
            Game game(Mode::Marathon, 1);
            game.active = moved_by(pose, 0, -1);
            // The piece still fits one row up, so the refusal checked next can only come from the
            // limit on y, not from an overlap or a wall.
            ASSERT_TRUE(game.fits(game.active));
            ASSERT_FALSE(game.is_valid()) << "y " << lowest - 1;
        }
    }
}

// Plays a witness through the game's own operations: the run it leaves is a
// checkpoint that must survive saving and loading.
Game play_witness(Kind kind, const Witness& witness) {
    Game game(Mode::Marathon, 0x5EED);
    game.grid = witness.grid;
    // Must follow the grid, since spawning tests the piece against the board. It replaces the
    // piece that the constructor dealt, so the run starts with the wanted kind in its spawn pose.
    game.spawn(kind);
    EXPECT_FALSE(game.ended);
    for (std::size_t i = 0; i < witness.moves.size(); ++i) {
        switch (witness.moves[i]) {
            case Move::Left: EXPECT_TRUE(game.shift(-1)); break;
            case Move::Right: EXPECT_TRUE(game.shift(1)); break;
            // A nudge with a frame time of 0 moves exactly one row and gives neither gravity nor
            // the lock delay any time to act.
            case Move::Down: EXPECT_FALSE(game.step(false, true, 0.0f)); break;
            case Move::Clockwise: EXPECT_TRUE(game.rotate(true)); break;
            case Move::Counter: EXPECT_TRUE(game.rotate(false)); break;
        }
        EXPECT_EQ(game.active, witness.poses[i]) << "move " << i;
    }
    return game;
}

TEST(Reach, HighestPoseOfEachKindIsPlayedOnARealBoardAndSurvivesACheckpoint) {
    for (const Reach& reach : all_reach()) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(reach.kind));
        int lowest = BOX_Y0 + BOX_YN;
        for (int index = 0; index < BOX_POSES; ++index) {
            if (reach.reached[static_cast<std::size_t>(index)]) lowest = std::min<int>(lowest, pose_at(reach.kind, index).y);
        }
        std::optional<Witness> witness;
        Piece target{};
        for (int index = 0; index < BOX_POSES && !witness; ++index) {
            if (!reach.reached[static_cast<std::size_t>(index)]) continue;
            target = pose_at(reach.kind, index);
            // Stops at the first pose of the highest row for which a board is found within 24
            // moves. The loop ends before target changes again, so it still belongs to the witness
            // afterwards.
            if (target.y == lowest) witness = WitnessSearch(reach, target).find(24);
        }
        ASSERT_TRUE(witness) << "no board reaches y " << lowest;

        const Game game = play_witness(reach.kind, *witness);
        ASSERT_EQ(game.active, target);
        // The witness board has to pass the other rules too, such as the one against full rows,
        // since it was filled only with the kicks in mind.
        ASSERT_TRUE(game.is_valid()) << snapshot(game);
        std::string text;
        write_snapshot(text, game);
        const std::optional<Game> read = read_snapshot(std::string_view(text));
        ASSERT_TRUE(read);
        expect_identical(*read, game);
        EXPECT_TRUE(read->is_valid());
    }
}

// --- the random player ------------------------------------------------------------

enum class Action { Left, Right, Clockwise, Counter, Hold, Step, HardDrop };

// Soft and nudge matter only for a step; dt also counts for a hard drop, where apply() adds it to
// the elapsed time.
struct Input {
    Action action = Action::Step;
    bool soft = false;
    bool nudge = false;
    float dt = 0.0f;
};

// Plays like a hurried human: for each piece it picks a placement (mostly a
// reasonable one, sometimes any), steers toward it with shifts and turns,
// drops it by gravity, soft drop or hard drop, and mixes in stray actions,
// holds and uneven frame times.
class Player {
public:
    explicit Player(std::uint64_t seed) : rng_(seed) {}

    Input next(const Game& game) {
        // A new kind shows that another piece is active, but the next piece may be of the same
        // kind. The flag set by new_piece() covers that case.
        if (game.active.kind != target_.kind || fresh_) choose_target(game);
        fresh_ = false;
        Input input;
        input.soft = pick(4) == 0;
        input.nudge = pick(10) == 0;
        input.dt = frame_time();
        const int roll = pick(100);
        // Out of 100 turns, about 5 are stray actions and 40 plain steps. The rest steer, first to
        // the orientation and then to the column, since a kick during a turn can still move the
        // piece sideways. A target that cannot be reached does no harm: the steps let the piece
        // fall and lock anyway.
        if (roll < 5) {
            input.action = stray_action();
        } else if (roll < 45) {
            input.action = Action::Step;
        } else if (game.active.rot != target_.rot) {
            input.action = pick(3) == 0 ? Action::Counter : Action::Clockwise;
        } else if (game.active.x < target_.x) {
            input.action = Action::Right;
        } else if (game.active.x > target_.x) {
            input.action = Action::Left;
        } else if (pick(3) == 0) {
            input.action = Action::HardDrop;
        } else {
            input.action = Action::Step;
            input.soft = pick(2) == 0;
        }
        return input;
    }

    // A new piece has entered (after a lock or a hold).
    void new_piece() { fresh_ = true; }

    // Takes from the same stream as the moves, so the seed of the player alone decides the whole
    // test and a failure can be repeated.
    std::uint64_t seed() { return rng_(); }

private:
    // A number from 0 to n - 1; n must be above 0. The standard fixes the output of mt19937_64 but
    // not that of its distributions, so the plain remainder gives the same runs with every
    // library.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

    float frame_time() {
        const int timing = pick(100);
        if (timing < 5) return 0.0f;
        if (timing < 8) return 0.2f + static_cast<float>(pick(800)) / 1000.0f;  // a stalled frame
        // Mostly frames of 1 to 60 thousandths. Above, one in twenty is 0, and a few last from 0.2
        // to almost 1, long enough to fall many rows or to run through the lock delay at once.
        return static_cast<float>(1 + pick(60)) / 1000.0f;
    }

    Action stray_action() {
        static constexpr std::array<Action, 7> actions{Action::Left,  Action::Right, Action::Clockwise,
                                                       Action::Counter, Action::Hold, Action::Step,
                                                       Action::HardDrop};
        return actions[static_cast<std::size_t>(pick(7))];
    }

    // Rates every reachable-looking pose by the usual stacking measures.
    void choose_target(const Game& game) {
        target_ = game.active;
        // One piece in twelve gets a random place, which may be a bad one or outside the board.
        // That builds uneven stacks and ends runs, which good placements alone would seldom do.
        if (pick(12) == 0) {
            target_.rot = static_cast<std::uint8_t>(pick(4));
            target_.x = static_cast<std::int8_t>(pick(11) - 2);
            return;
        }
        double best = -1e18;
        for (std::uint8_t rot = 0; rot < 4; ++rot) {
            for (int x = -2; x <= 9; ++x) {
                Game trial = game;
                trial.active = at(game.active.kind, rot, x, game.active.y);
                if (!trial.fits(trial.active)) continue;
                // Drops a copy of the run, so the board that is rated already has its full rows
                // removed. Whether the piece can get to that column and orientation is not
                // checked.
                const auto event = trial.hard_drop();
                const double rating = rate(trial.grid, event ? event->count : 0);
                // Only a better rating replaces the target, so the first of equal ones is kept.
                // The four orientations of the O rate the same, and it gets 0, which matters
                // because it cannot be turned.
                if (rating > best) {
                    best = rating;
                    target_.rot = rot;
                    target_.x = static_cast<std::int8_t>(x);
                }
            }
        }
    }

    static double rate(const Grid& grid, std::size_t cleared) {
        int heights = 0, holes = 0, bumps = 0, previous = -1;
        // Rows are read from the top: the first filled cell gives the height, and each empty cell
        // beneath it is a hole. A column filled in row 20 but not in row 21 has height 2 and one
        // hole. Bumps add up the height differences between neighbouring columns, from the second
        // column on.
        for (std::size_t col = 0; col < W; ++col) {
            int height = 0;
            for (std::size_t row = 0; row < H; ++row) {
                if (grid[row][col] != 0) {
                    if (height == 0) height = H - static_cast<int>(row);
                } else if (height > 0) {
                    ++holes;
                }
            }
            heights += height;
            if (previous >= 0) bumps += std::abs(height - previous);
            previous = height;
        }
        return -0.51 * heights + 0.76 * static_cast<double>(cleared) - 0.36 * holes - 0.18 * bumps;
    }

    std::mt19937_64 rng_;
    Piece target_{};
    bool fresh_ = true;
};

struct Outcome {
    bool accepted = false;
    std::optional<LockEvent> event;
};

Outcome apply(Game& game, const Input& input) {
    Outcome out;
    switch (input.action) {
        case Action::Left: out.accepted = game.shift(-1); break;
        case Action::Right: out.accepted = game.shift(1); break;
        case Action::Clockwise: out.accepted = game.rotate(true); break;
        case Action::Counter: out.accepted = game.rotate(false); break;
        case Action::Hold: out.accepted = game.hold(); break;
        case Action::Step:
            out.event = game.step(input.soft, input.nudge, input.dt);
            // A step counts as accepted whenever the run goes on, even if nothing moved, and also
            // when its lock ended the run. Only a step on a run that had already ended gives no
            // event and finds it ended.
            out.accepted = !game.ended || out.event.has_value();
            break;
        case Action::HardDrop:
            // The application counts the frame's time itself on a hard drop.
            if (!game.ended) game.elapsed += input.dt;
            out.event = game.hard_drop();
            out.accepted = out.event.has_value();
            break;
    }
    return out;
}

// Tracks the kinds the bag has handed out, in draw order.
struct DrawLog {
    std::vector<Kind> kinds;

    explicit DrawLog(const Game& game) : kinds{game.active.kind, game.next[0], game.next[1], game.next[2]} {}

    void after(const Game& before, const Game& game) {
        // An action draws at most one kind, and it always comes in as the last preview. A changed
        // bag therefore means one new entry, while a swap with the held piece or a refused action
        // leaves the bag equal and adds none.
        if (!(before.bag == game.bag)) kinds.push_back(game.next[2]);
    }

    void expect_cycles() const {
        // A run starts with a new bag, so its cycles begin at draws 0, 7, 14 and so on. An
        // unfinished cycle at the end is not checked.
        for (std::size_t start = 0; start + 7 <= kinds.size(); start += 7) {
            const std::set<Kind> cycle(kinds.begin() + static_cast<std::ptrdiff_t>(start),
                                       kinds.begin() + static_cast<std::ptrdiff_t>(start + 7));
            ASSERT_EQ(cycle.size(), 7u) << "cycle at draw " << start;
        }
    }
};

// A failed ASSERT leaves only this function, so the caller has to wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop the test as well.
void expect_invariants(const Game& before, const Game& game, const Outcome& outcome) {
    for (const auto& row : game.grid) {
        bool has_empty = false;
        for (const std::uint8_t cell : row) {
            ASSERT_LE(cell, 7);
            has_empty = has_empty || cell == 0;
        }
        ASSERT_TRUE(has_empty) << "a full row at rest";
    }
    ASSERT_EQ(std::set<Kind>(game.bag.kinds.begin(), game.bag.kinds.end()).size(), 7u);
    ASSERT_GE(game.score, before.score);
    ASSERT_GE(game.lines, before.lines);
    ASSERT_GE(game.elapsed, before.elapsed);
    if (outcome.event) {
        ASSERT_LE(outcome.event->count, 4u);
        ASSERT_EQ(game.lines - before.lines, outcome.event->count);
        ASSERT_EQ(game.combo, outcome.event->combo);
        // At least, not exactly: the same action may also have scored for rows dropped before the
        // lock.
        ASSERT_GE(game.score - before.score, outcome.event->points);
        if (!game.ended) {
            ASSERT_EQ(game.active, at(before.next[0], 0, 3, 2));
        }
    } else if (outcome.accepted) {
        ASSERT_EQ(game.lines, before.lines);
        ASSERT_EQ(game.combo, before.combo);
    }
    if (!outcome.accepted) {
        ASSERT_TRUE(game == before) << "a refused action changed the run";
        ASSERT_EQ(snapshot(game), snapshot(before));
    }
    // Every state of a run in progress is one that a checkpoint may hold.
    if (!game.ended) {
        ASSERT_TRUE(game.is_valid()) << snapshot(game);
    }
}

void expect_ended_run_is_frozen(Game& game, Player& player) {
    const Game frozen = game;
    // The player goes on choosing as if the run were live, so the mix of actions is random. Every
    // one of them must be refused, the steps included.
    for (int i = 0; i < 20; ++i) {
        const Outcome outcome = apply(game, player.next(game));
        ASSERT_FALSE(outcome.accepted);
        ASSERT_FALSE(outcome.event.has_value());
    }
    ASSERT_FALSE(game.lock_piece().points);
    game.spawn_next();
    ASSERT_TRUE(game == frozen);
    ASSERT_EQ(snapshot(game), snapshot(frozen));
}

// Counts locked pieces over all runs of one mode. A run is always played to its end, so a test may
// go somewhat past this number.
constexpr std::size_t PIECES_PER_MODE = 4000;

class RandomPlayer : public testing::TestWithParam<Mode> {};

TEST_P(RandomPlayer, InvariantsHoldAfterEveryAction) {
    // The mode is part of the seed, so each mode gets its own sequence of runs, the same every
    // time.
    Player player(0x5EED0000ULL + static_cast<std::uint64_t>(GetParam()));
    std::size_t locks = 0;
    std::size_t runs = 0;
    std::size_t clears = 0;
    std::size_t new_levels = 0;
    std::size_t wins = 0;
    while (locks < PIECES_PER_MODE) {
        Game game(GetParam(), player.seed());
        DrawLog log(game);
        ++runs;
        while (!game.ended) {
            const Game before = game;
            const Input input = player.next(game);
            const Outcome outcome = apply(game, input);
            ASSERT_NO_FATAL_FAILURE(expect_invariants(before, game, outcome));
            log.after(before, game);
            if (outcome.event) {
                ++locks;
                clears += outcome.event->count;
                new_levels += outcome.event->new_level ? 1 : 0;
            }
            // The player has to be told of every new piece, after a lock or an accepted hold;
            // otherwise it would steer a piece of the same kind toward the old target.
            if (outcome.event || (input.action == Action::Hold && outcome.accepted)) player.new_piece();
        }
        wins += game.won ? 1 : 0;
        ASSERT_NO_FATAL_FAILURE(log.expect_cycles());
        ASSERT_NO_FATAL_FAILURE(expect_ended_run_is_frozen(game, player));
    }
    EXPECT_GT(runs, 10u);
    // The player reaches the paths that matter: clears, levels, wins.
    EXPECT_GT(clears, locks / 10);
    if (GetParam() == Mode::Marathon) {
        EXPECT_GT(new_levels, 0u);
    }
    if (GetParam() == Mode::Sprint) {
        // Only Sprint has to be won, as its goal of 40 lines is near enough for this player. For
        // Marathon, wins are counted but not demanded.
        EXPECT_GT(wins, 0u);
    }
}

TEST_P(RandomPlayer, SnapshotAtARandomMomentContinuesTheSameRun) {
    Player player(0xC0FFEE00ULL + static_cast<std::uint64_t>(GetParam()));
    std::size_t locks = 0;
    std::size_t restored_runs = 0;
    while (locks < PIECES_PER_MODE) {
        Game game(GetParam(), player.seed());
        // The moment of the snapshot, counted in actions.
        const std::uint64_t moment = player.seed() % 600;
        std::optional<Game> restored;
        for (std::uint64_t action = 0; !game.ended; ++action) {
            // A run that ends before its moment comes is simply not restored; the last check of
            // the test makes sure that enough runs were.
            if (action == moment) {
                const std::string text = snapshot(game);
                restored = read_snapshot(std::string_view(text));
                ASSERT_TRUE(restored) << text;
                ASSERT_TRUE(*restored == game);
                ASSERT_EQ(snapshot(*restored), text);
                ++restored_runs;
            }
            const Input input = player.next(game);
            const Outcome outcome = apply(game, input);
            if (outcome.event) ++locks;
            if (outcome.event || (input.action == Action::Hold && outcome.accepted)) player.new_piece();
            if (restored) {
                // Both runs get the input chosen from the original, so any difference afterwards
                // comes from something the snapshot lost, such as part of a timer or the state of
                // the bag.
                const Outcome again = apply(*restored, input);
                ASSERT_EQ(again.accepted, outcome.accepted);
                ASSERT_EQ(again.event, outcome.event);
                // The comparison of the whole run further down covers these fields too. Comparing
                // them first makes a failure name the part that went apart.
                ASSERT_EQ(restored->active, game.active);
                ASSERT_EQ(restored->next, game.next);
                ASSERT_EQ(restored->grid, game.grid);
                ASSERT_EQ(restored->score, game.score);
                ASSERT_TRUE(*restored == game);
            }
        }
    }
    EXPECT_GT(restored_runs, 10u);
}

INSTANTIATE_TEST_SUITE_P(AllModes, RandomPlayer,
                         testing::Values(Mode::Marathon, Mode::Sprint, Mode::Practice),
                         [](const testing::TestParamInfo<Mode>& param_info) {
                             // Gives the tests readable names in place of numbers. GoogleTest
                             // wants each name to be unique and allows only letters, digits and
                             // underscores.
                             switch (param_info.param) {
                                 case Mode::Marathon: return std::string("Marathon");
                                 case Mode::Sprint: return std::string("Sprint");
                                 case Mode::Practice: return std::string("Practice");
                             }
                             return std::string("Unknown");
                         });

}  // namespace
}  // namespace nyrel
