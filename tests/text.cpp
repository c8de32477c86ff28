// Tests of the text rule shared by the JSON readers and of the bounded read
// of a small file.
#include <cfloat>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/text.hpp"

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

// A fresh temporary directory, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = "/tmp/nyrel-text-XXXXXX";
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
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
