// Tests of the snapshot: the writer, the reader and the consistency test.
#include "game/snapshot.hpp"
#include "text/json.hpp"

#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

using json = nlohmann::json;

// --- snapshot: writing ------------------------------------------------------------

TEST(Snapshot, FloatForms) {
    struct Case {
        float value;
        const char* text;
    };
    // The text is the shortest that reads back as the same float, and whole values keep a ".0" so
    // that they stay floats in JSON. JSON has no NaN or infinity, so these become null, which the
    // reader refuses for a timer.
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
        // Starting from a non-empty string shows that write_float appends and leaves what is
        // already there.
        std::string out = "x";
        write_float(out, c.value);
        EXPECT_EQ(out, std::string("x") + c.text);
    }
}

TEST(Snapshot, CompactTextInFieldOrder) {
    Game game(Mode::Sprint, 1);
    game.active = at(Kind::T, 0, 3, 2);
    // Puts the bag back to its starting state, kinds in their fixed order with the cursor at 7,
    // while the next queue keeps the L, T, O it got when the game was built.
    game.bag = Bag(1);
    game.grid[21][0] = 7;
    game.held = Kind::S;
    game.elapsed = 12.5f;
    std::string row = "[0,0,0,0,0,0,0,0,0,0]";
    std::string grid = "[";
    for (int r = 0; r < 21; ++r) grid += row + ",";
    grid += "[7,0,0,0,0,0,0,0,0,0]]";
    // The text is compared whole, so a change of field order, spacing or number form fails here.
    // The order matters beyond looks: the array form of a record is read by position.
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
    // Negative coordinates are ordinary values, since a piece can reach past the left edge of the
    // grid or above it. An empty hold is written as null, and its key is not left out.
    game.active = at(Kind::I, 3, -1, -2);
    EXPECT_NE(snapshot(game).find(R"("active":{"kind":"I","rot":3,"x":-1,"y":-2},"next":["L","T","O"],"held":null,)"),
              std::string::npos);
}

// A state of play with every field away from its default.
Game busy_game() {
    // The seed needs all 64 bits, so a reader that took it through a double would change it.
    Game game(Mode::Marathon, 0xFEDCBA9876543210ULL);
    for (int r = 12; r < H; ++r) {
        // Fills W - 1 cells and shifts the gap with the row: row 12 leaves column 1 open, row 21
        // column 0. No row is full, which is_valid would reject, and the values stay within 1 to
        // 7.
        for (int c = 0; c < W - 1; ++c) {
            game.grid[static_cast<std::size_t>(r)][static_cast<std::size_t>((c + r) % W)] =
                static_cast<std::uint8_t>(1 + (r * 3 + c) % 7);
        }
    }
    game.active = at(Kind::L, 3, 6, 4);
    game.held = Kind::Z;
    game.hold_used = true;
    // Must stay below Marathon's goal of 150, or the state would count as finished and fail
    // is_valid.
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

// A tree that is known to read, for tests to change one value at a time. The dereference relies on
// the writer's text parsing; if it did not, there would be no value to take.
json busy_json() { return *parse_json(snapshot(busy_game())); }

TEST(Snapshot, RoundTripKeepsEveryFieldAndTheFullSeed) {
    const Game game = busy_game();
    // Checked first, because the consistency cases start from this same state and expect it to
    // pass unchanged.
    ASSERT_TRUE(game.is_valid());
    const auto read = read_snapshot(snapshot(game));
    ASSERT_TRUE(read);
    expect_identical(*read, game);
    EXPECT_EQ(read->bag.seed, game.bag.seed);
    // Guards the test itself: up to 2^53 a double holds every integer, so a smaller seed could not
    // show a loss of digits.
    EXPECT_GT(game.bag.seed, 1ULL << 53);

    // Floats whose shortest text reads as a double halfway between two floats.
    for (const float tie : {std::bit_cast<float>(0x15ae43fdu), std::bit_cast<float>(0x95ae43fdu)}) {
        Game timers = game;
        // The timers take the absolute value, as a negative time is not a state of play. The
        // negative float goes through the reader alone, further down, as the value of "fall".
        timers.elapsed = std::fabs(tie);
        timers.fall = std::fabs(tie);
        timers.lock = std::fabs(tie);
        std::string text;
        write_float(text, tie);
        // Makes sure the text is the tie that is meant. The last 12 characters leave out the sign,
        // so one check serves both floats.
        EXPECT_EQ(text.substr(text.size() - 12), "7.038531e-26");
        const auto read_timers = read_snapshot(snapshot(timers));
        ASSERT_TRUE(read_timers);
        expect_identical(*read_timers, timers);
        const auto value = parse_json(text);
        ASSERT_TRUE(value);
        json wrapped = busy_json();
        // Goes in as a parsed value, so the reader must get the right float from a number already
        // held in the tree, and not only from text.
        wrapped["fall"] = *value;
        const auto read_negative = read_snapshot(wrapped);
        ASSERT_TRUE(read_negative);
        // Compares bits, so a neighbouring float fails. Both patterns are odd, and plain narrowing
        // of a halfway double rounds to the even neighbour, which would miss by one bit step.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(read_negative->fall), std::bit_cast<std::uint32_t>(tie));
    }

    // All 64 bits set is the largest seed, and an untouched game covers the default values that
    // busy_game replaces.
    const Game fresh(Mode::Practice, ~0ULL);
    const auto read_fresh = read_snapshot(snapshot(fresh));
    ASSERT_TRUE(read_fresh);
    expect_identical(*read_fresh, fresh);
}

// --- snapshot: reading ------------------------------------------------------------

// The array form of a record: its values in field order.
json as_array(const json& object, std::initializer_list<const char*> keys) {
    json out = json::array();
    // Uses at(), which throws on a missing key, where operator[] on a mutable object would quietly
    // add a null and shift the blame to the reader.
    for (const char* key : keys) out.push_back(object.at(key));
    return out;
}

// These 19 keys in this order are the positions of the whole game's array form, so a reordering
// breaks the array cases. Of them only "held" may be missing from an object.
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
        // Unknown keys are skipped whatever their value: an object with an array inside, a string
        // or null, and inside the nested records as well as at the top.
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
        // Built from the tree whose piece and bag are arrays already, so this case nests array
        // forms in an array form.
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
    // Text handed over as a string_view or a C string must be parsed as a snapshot, just like a
    // std::string, and not be taken for a JSON string value.
    EXPECT_TRUE(read_snapshot(std::string_view(snapshot(expected))));
    EXPECT_TRUE(read_snapshot(snapshot(expected).c_str()));
}

TEST(Snapshot, ReaderRejectsEachMalformedValue) {
    struct Case {
        const char* name;
        void (*change)(json&);
    };
    // An integer must be written as one and fit its field: 3.0 fails for x although it is whole,
    // and 128 fails because x is a signed byte. Booleans and numbers do not stand in for each
    // other, names match by exact case, and lists must have their exact length. Floats fail once
    // they pass the float range, as 1e39 does.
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
             // Index 18 is the last of the 19 values, so the array ends before "chain".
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
             // In an object a missing "held" means an empty hold, but in an array its absence
             // moves every later value one place forward, so the form is refused.
             json a = json::array();
             for (const char* key : GAME_KEYS) {
                 if (std::string_view(key) != "held") a.push_back(v[key]);
             }
             v = a;
         }},
        {"number", [](json& v) { v = 5; }},
        {"null", [](json& v) { v = nullptr; }},
    };
    for (const auto& c : cases) {
        // Each case changes a new copy, so a rejection can only come from its own change.
        json value = busy_json();
        c.change(value);
        EXPECT_FALSE(read_snapshot(value)) << c.name;
    }
    for (const char* key : GAME_KEYS) {
        // The one key that may be left out; the accepting test covers it.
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
    // Reading checks only that a value fits its field's type. Whether the values make a possible
    // state is left to is_valid, which refuses this one at the end, for instance for its rot of
    // 255 and cell of 255.
    json value = busy_json();
    value["bag"]["seed"] = 18446744073709551615ULL;
    value["active"]["rot"] = 255;
    value["lowest"] = -128;
    value["lines"] = 4294967295ULL;
    value["grid"][0][0] = 255;
    // As a double this is slightly above FLT_MAX, yet it rounds to FLT_MAX as a float. A range
    // test that compared the double directly with FLT_MAX would refuse the writer's own text for
    // the largest float.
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
    // Lets a case put a key of its own in front: the case supplies the opening brace and a first
    // pair, and the rest of a good snapshot follows.
    const std::string body = good.substr(1);  // without the opening brace
    struct Case {
        // Has to be a std::string, as some cases hold a NUL that would end a C string early.
        std::string text;
        bool reads;
    };
    // A repeated key is refused at any depth, known or not, but two separate objects may use the
    // same key. Around the value only JSON's own blanks may stand: space, tab, carriage return and
    // line feed. Form feeds, comments, a byte order mark and a second value are refused.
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
        // The string_view carries the length, so the characters after a NUL reach the reader.
        EXPECT_EQ(read_snapshot(std::string_view(c.text)).has_value(), c.reads) << c.text.substr(0, 40);
    }
    // Inside the active piece object.
    std::string twice = good;
    // Replaces the 7 characters of "rot":3 with the pair written twice. The values are equal, so
    // it is the repetition itself that is refused.
    twice.replace(twice.find(R"("rot":3)"), 7, R"("rot":3,"rot":3)");
    EXPECT_FALSE(read_snapshot(std::string_view(twice)));
    // parse_json refuses repeated keys by itself, before the reader looks at any field.
    EXPECT_FALSE(parse_json(R"({"a":{"b":1,"b":1}})"));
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
    // Limits are tested on both sides. A y of -5 passes and -6 fails, although cells above the
    // grid are free, so y has a bound of its own. A lock of exactly 1.0 passes and the next float
    // fails. NaN must fail although each ordered comparison with it is false, and -0.0 passes
    // because it is not below 0. The Sprint cases set their lines as well, since the 77 of the
    // starting state are past the goal of 40.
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
        {"ultra just short of 2:00", [](Game& g) { g.mode = Mode::Ultra, g.elapsed = std::nextafter(120.0f, 0.0f); }, true},
        {"ultra at 2:00", [](Game& g) { g.mode = Mode::Ultra, g.elapsed = 120.0f; }, false},
        {"ultra past 2:00", [](Game& g) { g.mode = Mode::Ultra, g.elapsed = 500.0f; }, false},
        {"ultra 5000 lines", [](Game& g) { g.mode = Mode::Ultra, g.lines = 5000; }, true},
        {"marathon past 2:00", [](Game& g) { g.elapsed = 500.0f; }, true},
        {"overlap", [](Game& g) { g.grid[5][7] = 1; }, false},  // under the L at (6, 4) turned 3
        {"outside", [](Game& g) { g.active.x = 9; }, false},
        {"other fields free", [](Game& g) {
             // Nothing ties these fields to the rest of the state: three equal kinds in the queue,
             // an empty hold, a full score or combo and a lowest row far above the grid are all
             // accepted.
             g.next = {Kind::I, Kind::I, Kind::I};
             g.held.reset();
             g.score = U32_MAX;
             g.lowest = -128;
             g.combo = U32_MAX;
         }, true},
    };
    for (const auto& c : cases) {
        // Starts each case from the valid Marathon state, so one change alone decides the result.
        Game game = busy_game();
        c.change(game);
        EXPECT_EQ(game.is_valid(), c.valid) << c.name;
    }
    // rot 4 reads, then fails the test; 256 does not read at all.
    json value = busy_json();
    // A rot of 4 fits the byte, so the reader takes it, but a piece has only turns 0 to 3. Callers
    // therefore need both steps: read the snapshot, then ask is_valid before playing on.
    value["active"]["rot"] = 4;
    const auto read = read_snapshot(value);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->is_valid());
}

}  // namespace
}  // namespace nyrel
