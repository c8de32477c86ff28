// Tests of the numbers a run keeps for its result: what each lock counts,
// and how the snapshot stores them and reads a snapshot from before them.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "game/snapshot.hpp"
#include "text/json.hpp"

namespace nyrel {
namespace {

using namespace test;
using json = nlohmann::json;

// The cases below fill this by position and all four fields have the same type, so a changed order
// would still compile but give each number another meaning.
struct Counters {
    std::uint32_t pieces;
    std::uint32_t max_combo;
    std::uint32_t twists;
    std::uint32_t quads;
    bool operator==(const Counters&) const = default;
};
Counters counters(const Game& game) { return {game.pieces, game.max_combo, game.twists, game.quads}; }
// Lets a failed comparison print the four numbers. It has to stay in the namespace of Counters,
// where the test library finds it by argument lookup.
std::ostream& operator<<(std::ostream& out, const Counters& c) {
    return out << "{" << c.pieces << ", " << c.max_combo << ", " << c.twists << ", " << c.quads << "}";
}

// --- The counters of the rules --------------------------------------------------

TEST(RunCounters, EachLockCountsWhatItDid) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas can't capture and work on the game they are
        // given.
        void (*prepare)(Game&);
        Counters before;
        Counters after;
    };
    const std::vector<Case> cases{
        {"a lock that clears nothing", [](Game& g) { g.active = Piece{Kind::O, 0, 3, 2}; }, {0, 0, 0, 0},
         {1, 0, 0, 0}},
        {"a four-row clear",
         [](Game& g) {
             for (int r = 18; r <= 21; ++r) fill_row(g, r, {0});
             g.active = Piece{Kind::I, 1, -2, 2};
         },
         {5, 0, 1, 2}, {6, 1, 1, 3}},
        {"a T-spin double",
         [](Game& g) {
             fill_row(g, 21, {4});
             fill_row(g, 20, {3, 4, 5});
             // The overhang gives the T its third occupied corner. The other two are in row 21, on
             // both sides of the gap at column 4.
             g.grid[19][3] = 7;
             g.active = Piece{Kind::T, 1, 3, 19};
             g.lowest = 19;
             // A failed ASSERT returns from this lambda only; the drop after it still runs.
             ASSERT_TRUE(g.rotate(true));
         },
         {0, 0, 0, 0}, {1, 1, 1, 0}},
        // A T standing on a cell against the left wall: three occupied
        // corners, and nothing cleared.
        {"a T-spin that clears nothing",
         [](Game& g) {
             // The T's side cell is in column 1, row 11, right above this one, so the hard drop
             // has no row to fall. The flag set below stands in for a rotation.
             g.grid[12][1] = 1;
             g.active = Piece{Kind::T, 1, -1, 10};
             g.twisted = true;
         },
         {2, 3, 0, 0}, {3, 3, 1, 0}},
        {"a combo longer than the longest so far",
         [](Game& g) {
             fill_row(g, 21, {3, 4, 5, 6});
             g.active = Piece{Kind::I, 0, 3, 2};
             // The clear raises the combo from 4 to 5, which passes the longest of 2. In the next
             // case it goes from 1 to 2 and the longest stays 6.
             g.combo = 4;
         },
         {9, 2, 0, 0}, {10, 5, 0, 0}},
        {"a combo shorter than the longest so far",
         [](Game& g) {
             fill_row(g, 21, {3, 4, 5, 6});
             g.active = Piece{Kind::I, 0, 3, 2};
             g.combo = 1;
         },
         {9, 6, 0, 0}, {10, 6, 0, 0}},
        {"counters at their ceiling stay there",
         [](Game& g) {
             for (int r = 18; r <= 21; ++r) fill_row(g, r, {0});
             g.active = Piece{Kind::I, 1, -2, 2};
             // The clear brings the combo to UINT32_MAX exactly. Adding one to pieces or quads
             // without a check would wrap them to 0.
             g.combo = UINT32_MAX - 1;
         },
         {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX}, {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX}},
    };
    for (const Case& c : cases) {
        Game game(Mode::Practice, 1);
        game.pieces = c.before.pieces;
        game.max_combo = c.before.max_combo;
        game.twists = c.before.twists;
        game.quads = c.before.quads;
        c.prepare(game);
        // The one call that may change the counters, made after prepare has set up the board.
        ASSERT_TRUE(game.hard_drop()) << c.name;
        EXPECT_EQ(counters(game), c.after) << c.name;
    }
}

TEST(RunCounters, NothingButALockCounts) {
    Game game(Mode::Sprint, 3);
    ASSERT_TRUE(game.hold());
    game.shift(1);
    game.rotate(true);
    // Ten steps are 0.16 s of play, in which no piece locks.
    for (int i = 0; i < 10; ++i) game.step(true, false, 0.016f);
    // The parentheses keep the macro from splitting its arguments at the commas in the braces.
    EXPECT_EQ(counters(game), (Counters{0, 0, 0, 0}));
    game.ended = true;
    EXPECT_FALSE(game.hard_drop());
    EXPECT_EQ(counters(game), (Counters{0, 0, 0, 0})) << "an ended run counts nothing";
}

// --- The snapshot ------------------------------------------------------------------

Game counted_run() {
    Game game(Mode::Marathon, 0xFEDCBA9876543210ULL);
    game.lines = 33;
    // Above the largest signed 32-bit number, 2147483647, so a counter that passes through an int
    // would not come back the same. The other counters all differ, so swapped ones show.
    game.pieces = 4000000000u;
    game.max_combo = 7;
    game.twists = 3;
    game.quads = 5;
    return game;
}

// The array form has no names, so this order is the format: nineteen older values, then the four
// counters.
constexpr std::initializer_list<const char*> GAME_KEYS{
    "mode", "grid", "active", "next", "held", "hold_used", "lines", "score", "elapsed", "ended", "won",
    "bag", "fall", "lock", "resets", "lowest", "twisted", "combo", "chain", "pieces", "max_combo", "twists", "quads"};

// Takes the first count values in the order of GAME_KEYS. Walking the object itself would not do,
// since the json type sorts its keys by name. A missing key makes at() throw.
json as_array(const json& object, std::size_t count) {
    json out = json::array();
    for (const char* key : GAME_KEYS) {
        if (out.size() == count) break;
        out.push_back(object.at(key));
    }
    return out;
}

TEST(RunCounters, TheSnapshotKeepsThem) {
    const Game game = counted_run();
    const std::string text = snapshot(game);
    // The closing brace is part of the text looked for, so the counters must come last, right
    // after chain.
    EXPECT_NE(text.find(R"("chain":false,"pieces":4000000000,"max_combo":7,"twists":3,"quads":5})"),
              std::string::npos)
        << text;
    EXPECT_EQ(read_snapshot(text), game);
}

TEST(RunCounters, ASnapshotWithoutThemReadsWithZeros) {
    const Game game = counted_run();
    Game uncounted = game;
    uncounted.pieces = uncounted.max_combo = uncounted.twists = uncounted.quads = 0;
    Game only_pieces = uncounted;
    // An array of twenty values ends after pieces, so that counter is read and the three after it
    // are 0.
    only_pieces.pieces = game.pieces;
    const json object = *parse_json(snapshot(game));
    json old_object = object;
    for (const char* key : {"pieces", "max_combo", "twists", "quads"}) old_object.erase(key);
    struct Case {
        const char* name;
        json value;
        std::optional<Game> read;
    };
    // An array may end within the counters but not before them: 18 values are refused and so are
    // 24. An empty optional stands for a snapshot that can't be read.
    const std::vector<Case> cases{
        {"object without them", old_object, uncounted},
        {"array of the nineteen older values", as_array(object, 19), uncounted},
        {"array with the first counter only", as_array(object, 20), only_pieces},
        {"array of all", as_array(object, 23), game},
        {"array one short of the older values", as_array(object, 18), std::nullopt},
        {"array with one value too many", [&] {
             json longer = as_array(object, 23);
             longer.push_back(0);
             return longer;
         }(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_snapshot(c.value), c.read) << c.name;
    }
    // 33 lines with 0 pieces must count as valid, so the validity check can't compare the two.
    EXPECT_TRUE(uncounted.is_valid());
}

TEST(RunCounters, ACounterOutOfItsRangeMakesTheSnapshotUnreadable) {
    const json object = *parse_json(snapshot(counted_run()));
    // 4294967296 is one past the range. A null is refused as well: only a key that is absent reads
    // as 0.
    for (const json& bad : {json(-1), json(4294967296ULL), json(1.5), json("3"), json(nullptr)}) {
        for (const char* key : {"pieces", "max_combo", "twists", "quads"}) {
            // Copied anew for each key, so one bad counter alone makes the snapshot unreadable.
            json value = object;
            value[key] = bad;
            EXPECT_FALSE(read_snapshot(value)) << key << " " << bad.dump();
        }
    }
    // The top of the range, 4294967295, is still accepted.
    json top = object;
    top["pieces"] = 4294967295ULL;
    ASSERT_TRUE(read_snapshot(top));
    EXPECT_EQ(read_snapshot(top)->pieces, UINT32_MAX);
}

}  // namespace
}  // namespace nyrel
