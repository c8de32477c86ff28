// Fuzzes the snapshot reader. A game it accepts must write back to a text
// that reads into the same Game and writes to the same text again. A game
// that also passes is_valid() is played on for a while, as a continued
// checkpoint would be, and every live state along the way must again write,
// read back and pass is_valid().
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "game/game.hpp"

namespace {

using nyrel::fuzz::require;

void check_round_trip(const nyrel::Game& game) {
    const std::string text = nyrel::snapshot(game);
    const std::optional<nyrel::Game> again = nyrel::read_snapshot(std::string_view(text));
    require(again.has_value(), "a written snapshot reads again");
    require(*again == game, "a written snapshot reads into the same Game");
    require(nyrel::snapshot(*again) == text, "the written text is a fixed point");
}

// A fixed mix of moves, chosen by a small generator seeded from the input so
// that different inputs take different paths through play.
void play_on(nyrel::Game game, std::uint64_t seed) {
    std::uint64_t state = seed | 1;
    for (int move = 0; move < 64 && !game.ended; ++move) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        switch (state % 8) {
        case 0: game.shift(-1); break;
        case 1: game.shift(1); break;
        case 2: game.rotate(true); break;
        case 3: game.rotate(false); break;
        case 4: game.hold(); break;
        case 5: game.hard_drop(); break;
        case 6: game.step(true, false, 0.05f); break;
        default: game.step(false, (state >> 8) % 2 == 0, 0.06f); break;
        }
        if (game.ended) break;
        require(game.is_valid(), "a live run stays a valid checkpoint");
        check_round_trip(game);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const std::optional<nyrel::Game> game = nyrel::read_snapshot(text);
    if (!game) return 0;
    require(!nyrel::fuzz::has_mark_or_nul(text), "a text with a byte-order mark or a NUL is refused");

    check_round_trip(*game);
    if (game->is_valid()) {
        std::uint64_t seed = 0xcbf29ce484222325u;
        for (std::size_t i = 0; i < size; ++i) seed = (seed ^ bytes[i]) * 0x100000001b3u;
        play_on(*game, seed);
    }
    return 0;
}
