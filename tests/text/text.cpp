// Tests of the text rule shared by the JSON readers and of the bounded read
// of a small file.
#include <cfloat>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "support.hpp"
#include "text/files.hpp"
#include "text/json.hpp"
#include "text/launch.hpp"
#include "text/utf8.hpp"

namespace nyrel {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(JsonText, OneValueOnlyBlanksAfterItNoMarkNoNul) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        bool reads;
    };
    const std::vector<Case> cases{
        {R"({"best_score":777})", true},
        {" \t\r\n{\"a\":[1,2]} \t\r\n", true},
        {"\"\\u0000\"", true},  // an escaped NUL is a character of the string
        {R"({"best_score":777})"s + '\0' + "junk", false},
        {R"({"best_score":777})"s + '\0', false},
        {"\0"s + R"({"best_score":777})", false},
        {"[1,\0"s + "2]", false},
        {"\xEF\xBB\xBF" R"({"best_score":777})", false},
        {"\xEF\xBB\xBF", false},
        {R"({"a":1} {})", false},
        {R"({"a":1} x)", false},
        {R"({"a":1})" "\f", false},
        {"", false},
        {"  ", false},
    };
    for (const Case& c : cases) {
        for (const RepeatedKeys repeated : {RepeatedKeys::refused, RepeatedKeys::last_wins}) {
            EXPECT_EQ(parse_json(c.text, repeated).has_value(), c.reads)
                << testing::PrintToString(c.text) << " repeated " << static_cast<int>(repeated);
        }
    }
}

TEST(JsonText, RepeatedKeysRefusedOrLastWins) {
    EXPECT_FALSE(parse_json(R"({"a":1,"a":2})", RepeatedKeys::refused));
    EXPECT_FALSE(parse_json(R"({"a":{"b":1,"b":1}})", RepeatedKeys::refused));
    EXPECT_TRUE(parse_json(R"([{"b":1},{"b":1}])", RepeatedKeys::refused));
    EXPECT_EQ(parse_json(R"({"a":1,"a":2})", RepeatedKeys::last_wins), json::parse(R"({"a":2})"));
    EXPECT_FALSE(parse_json("[1,2", RepeatedKeys::last_wins));
    EXPECT_FALSE(parse_json("\"\xFF\""));  // not UTF-8
}

TEST(JsonText, NumbersPastTheDoubleRangeSaturate) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about
    // "literal" + std::string&& in optimised aarch64 builds.
    std::string huge_integer(401, '0');
    huge_integer[0] = '1';
    struct Case {
        std::string text;
        std::optional<json> expected;  // nothing: refused
    };
    const std::vector<Case> cases{
        {"1e400", json(DBL_MAX)},
        {"-1e400", json(-DBL_MAX)},
        {"1E+999", json(DBL_MAX)},
        {"[1e999,-2.5e400,1e308]", json::array({DBL_MAX, -DBL_MAX, 1e308})},
        {huge_integer, json(DBL_MAX)},
        {"-" + huge_integer + ".5e3", json(-DBL_MAX)},
        {"0.00000001e317", json(DBL_MAX)},
        {"0.000000001e317", json(1e308)},
        {"1.8e308", json(DBL_MAX)},
        {"1e-400", json(0.0)},  // below the range: zero, as the library reads it
        {"1000e-400", json(0.0)},
        {R"({"a":"1e400","b":1e400,"c\"1e400":2})", json{{"a", "1e400"}, {"b", DBL_MAX}, {"c\"1e400", 2}}},
        {R"({"best_score":777,"volume":1e999})", json{{"best_score", 777}, {"volume", DBL_MAX}}},
        // Texts that are not numbers stay refused.
        {"01e400", std::nullopt},
        {"1.e400", std::nullopt},
        {"1e400e1", std::nullopt},
        {huge_integer + "e", std::nullopt},
        {huge_integer + ".", std::nullopt},
        {"-e400", std::nullopt},
        {"+1e400", std::nullopt},
        {"[1e400", std::nullopt},
        {"x1e400", std::nullopt},
        {R"({"a":1e400,"a":1})", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_json(c.text), c.expected) << c.text.substr(0, 60);
    }
}

using test::TempDir;
using test::write_file;

// Each boundary of the encoding, on both sides: the code point decoded and
// the bytes taken, or -1 and the length of the maximal ill-formed subpart.
TEST(Utf8, EveryBoundaryOfTheEncoding) {
    struct Case {
        std::string_view bytes;
        int codepoint;
        std::size_t length;
    };
    const Case cases[] = {
        {std::string_view("\x00", 1), 0x00, 1},
        {"\x7F", 0x7F, 1},
        {"\x80", -1, 1},                      // a continuation byte alone
        {"\xBF", -1, 1},
        {"\xC0\x80", -1, 1},                  // overlong two-byte forms
        {"\xC1\xBF", -1, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xC2\x7F", -1, 1},                  // second byte not a continuation
        {"\xC2\xC0", -1, 1},
        {"\xC2", -1, 1},                      // cut short
        {"\xE0\x9F\xBF", -1, 1},              // overlong three-byte form
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xEC\xBF\xBF", 0xCFFF, 3},
        {"\xED\x80\x80", 0xD000, 3},
        {"\xED\x9F\xBF", 0xD7FF, 3},
        {"\xED\xA0\x80", -1, 1},              // UTF-16 surrogates
        {"\xED\xBF\xBF", -1, 1},
        {"\xEE\x80\x80", 0xE000, 3},
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xE2\x82", -1, 2},                  // cut short after a good second byte
        {"\xE2\x82\x41", -1, 2},
        {"\xF0\x8F\xBF\xBF", -1, 1},          // overlong four-byte form
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF3\xBF\xBF\xBF", 0xFFFFF, 4},
        {"\xF4\x80\x80\x80", 0x100000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xF4\x90\x80\x80", -1, 1},          // past U+10FFFF
        {"\xF5\x80\x80\x80", -1, 1},
        {"\xFF", -1, 1},
        {"\xF0\x9F\x8E", -1, 3},              // cut short before the last byte
    };
    for (const Case& c : cases) {
        const std::string text(c.bytes);
        SCOPED_TRACE(::testing::PrintToString(text));
        const Utf8Char character = decode_utf8(text, 0);
        EXPECT_EQ(character.codepoint, c.codepoint);
        EXPECT_EQ(character.length, c.length);
        std::size_t at = 0;
        EXPECT_EQ(next_codepoint(text, at), c.codepoint);
        EXPECT_EQ(at, c.length);
        EXPECT_EQ(is_utf8(text), c.codepoint >= 0 && c.length == text.size());
    }
}

TEST(Utf8, ATextIsValidOnlyWhenEveryCharacterIs) {
    EXPECT_TRUE(is_utf8(""));
    EXPECT_TRUE(is_utf8("START / B \xE7\xBB\xA7\xE7\xBB\xAD"));
    EXPECT_FALSE(is_utf8("START / B \xE7\xBB\xA7\xE7\xBB"));
    EXPECT_FALSE(is_utf8("\xED\xA0\x80 a surrogate first"));
    // Decoding goes on after a bad part, one part at a time.
    const std::string text = "a\xE2\x82" "b\xF4\x90";
    std::vector<int> decoded;
    for (std::size_t at = 0; at < text.size();) decoded.push_back(next_codepoint(text, at));
    EXPECT_EQ(decoded, (std::vector<int>{'a', -1, 'b', -1, -1}));
}

// Every field of the launch record comes from its own variable, set or not.
TEST(Launch, EachFieldFromItsOwnVariable) {
    const std::pair<const char*, std::optional<std::string> Launch::*> variables[] = {
        {"PELLAN_LANG", &Launch::pellan_lang},
        {"LANG", &Launch::lang},
        {"PELLAN_SAVE_DIR", &Launch::save_dir},
        {"XDG_DATA_HOME", &Launch::data_home},
        {"HOME", &Launch::home},
        {"PELLAN_FONT_DIR", &Launch::font_dir},
        {"PELLAN_INPUT_CONFIG", &Launch::input_config},
        {"PELLAN_SWAP_AB", &Launch::swap_ab},
        {"PELLAN_VOLUME_KEYS_DEVICE", &Launch::volume_keys_device},
    };
    // Every variable is put back as it was when the test ends.
    std::vector<std::unique_ptr<test::ScopedEnv>> restore;
    for (const auto& [name, field] : variables) restore.push_back(std::make_unique<test::ScopedEnv>(name, nullptr));
    // Each variable in turn is the only one set (to an empty value once, to
    // its own name once): only its field holds it.
    for (const auto& [name, field] : variables) {
        for (const std::string& value : {std::string(), std::string(name)}) {
            for (const auto& [other, unused] : variables) ::unsetenv(other);
            ::setenv(name, value.c_str(), 1);
            const Launch launch = Launch::from_environment();
            for (const auto& [other, other_field] : variables) {
                const std::optional<std::string>& got = launch.*other_field;
                if (other_field == field) {
                    EXPECT_EQ(got, value) << name;
                } else {
                    EXPECT_EQ(got, std::nullopt) << other << " while only " << name << " is set";
                }
            }
        }
    }
}

TEST(SmallFile, OnlyARegularFileWithinTheLimitIsRead) {
    TempDir dir;
    write_file(dir.path / "at-limit", std::string(100, 'a'));
    write_file(dir.path / "past-limit", std::string(101, 'b'));
    write_file(dir.path / "empty", "");
    fs::create_symlink(dir.path / "at-limit", dir.path / "link");
    fs::create_symlink(dir.path / "missing", dir.path / "dangling");
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    // Without a writer, opening a pipe for reading waits for one, and a
    // device that never ends would be read until memory runs out. Neither
    // may happen; should one, the alarm ends the test.
    ::alarm(30);
    struct Case {
        fs::path path;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {dir.path / "at-limit", std::string(100, 'a')},
        {dir.path / "link", std::string(100, 'a')},
        {dir.path / "empty", std::string()},
        {dir.path / "past-limit", std::nullopt},
        {dir.path / "missing", std::nullopt},
        {dir.path / "dangling", std::nullopt},
        {dir.path, std::nullopt},
        {dir.path / "fifo", std::nullopt},
        {"/dev/zero", std::nullopt},
        {"/dev/urandom", std::nullopt},
        {"/dev/null", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_small_file(c.path, 100), c.expected) << c.path;
    }
    ::alarm(0);
}

}  // namespace
}  // namespace nyrel
