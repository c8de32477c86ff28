// Tests of the run record and its movement: creation, the fit test, hold,
// shifts and turns with their kicks and resets, gravity and the lock delay,
// locking and line clears.

#include <random>

#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

// --- creation, fit, spawn, hold ---------------------------------------------------

TEST(Game, NewRunDrawsActiveThenThreePreviews) {
    const Game game(Mode::Sprint, 1);
    using enum Kind;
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
    EXPECT_FALSE(game.fits(at(Kind::T, 0, 3, -1)));
}

TEST(Game, FirstHoldTakesThePreviewSecondIsRefused) {
    Game game(Mode::Practice, 1);
    game.shift(-1);
    const auto next = game.next;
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
    EXPECT_FALSE(game.rotate(true));
    EXPECT_FALSE(game.rotate(false));
    expect_identical(game, o_before);

    fill_all(game);
    game.active = at(Kind::T, 0, 3, 10);
    const Game boxed = game;
    EXPECT_FALSE(game.rotate(true));
    expect_identical(game, boxed);
}

TEST(Movement, SuccessfulShiftClearsTwisted) {
    Game game(Mode::Practice, 1);
    game.twisted = true;
    ASSERT_TRUE(game.shift(1));
    EXPECT_EQ(game.active.x, 4);
    EXPECT_FALSE(game.twisted);
    ASSERT_TRUE(game.rotate(true));
    EXPECT_TRUE(game.twisted);
}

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
                game.active = at(kind, row.from, 4, 10);
                game.lowest = 20;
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
    EXPECT_EQ(game.active, at(Kind::T, 0, 4, -2));
}

TEST(Movement, TwelveResetsPerDepth) {
    Game game(Mode::Practice, 1);
    rest_on_floor(game);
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
        EXPECT_FALSE(game.step(false, false, c.dt));
        EXPECT_EQ(game.active.y, 20);
        EXPECT_EQ(game.fall, c.fall_after) << c.dt;
        EXPECT_EQ(game.lock, c.lock_after) << c.dt;
    }
}

TEST(Gravity, LongFrameMovesSeveralRowsAndSoftDropScoresEach) {
    Game game(Mode::Sprint, 1);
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
    EXPECT_EQ(event->rows, (std::array<std::size_t, 4>{21, 20, 0, 0}));
    EXPECT_EQ(event->count, 2u);
    EXPECT_EQ(event->kind, Kind::I);
    const std::array<Cell, 4> cells{{{0, 18}, {0, 19}, {0, 20}, {0, 21}}};
    EXPECT_EQ(event->cells, cells);
    EXPECT_EQ(event->points, 300u);  // multiplier of level 1, before the rows count
    EXPECT_TRUE(event->new_level);
    EXPECT_EQ(game.lines, 7u);
    EXPECT_EQ(game.score, 300u + 2u * 16u);
    std::array<std::uint8_t, W> row20{1, 0, 0, 0, 0, 3, 0, 0, 0, 0};
    std::array<std::uint8_t, W> row21{1, 0, 0, 0, 0, 0, 0, 4, 0, 0};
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

// Three full rows under a vertical I: three cleared, counted as three, and
// no four-row clear (neither a quad nor the chain of difficult clears).
TEST(Lock, ThreeRowsCountAsThree) {
    Game game(Mode::Practice, 1);
    for (int r = 19; r <= 21; ++r) fill_row(game, r, {0});
    game.active = at(Kind::I, 1, -2, 2);
    const auto event = game.hard_drop();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->rows, (std::array<std::size_t, 4>{21, 20, 19, 0}));
    EXPECT_EQ(event->count, 3u);
    EXPECT_EQ(event->points, 500u);
    EXPECT_EQ(game.lines, 3u);
    EXPECT_EQ(game.quads, 0u);
    EXPECT_FALSE(game.chain);
    // The I's top cell is left, slid down to the floor.
    EXPECT_EQ(game.grid[21], (std::array<std::uint8_t, W>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    for (std::size_t r = 0; r < 21; ++r) EXPECT_EQ(game.grid[r], (std::array<std::uint8_t, W>{})) << r;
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
    EXPECT_EQ(game.score, 1200u);
    EXPECT_TRUE(game.chain);
}

TEST(Lock, TSpinLockedByGravity) {
    Game game = t_slot(Mode::Practice);
    ASSERT_TRUE(game.rotate(true));
    std::optional<LockEvent> event;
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
        const auto event = game.hard_drop();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->twist, c.twist) << c.y;
        EXPECT_EQ(game.score, c.score) << c.y;
    }
}

}  // namespace
}  // namespace nyrel
