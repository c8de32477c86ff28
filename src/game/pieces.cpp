// Piece kinds and their rotation tables, the shuffle bag and the clock seed.
#include "game/game.hpp"

#include <bit>
#include <ctime>
#include <utility>

namespace nyrel {
namespace {

using Offsets = std::array<Offset, 4>;
using KindShapes = std::array<Offsets, 4>;

// Spawn orientation of each kind; the lists are in the order of cells().
constexpr Offsets I_ROT0{{{0, 1}, {1, 1}, {2, 1}, {3, 1}}};
constexpr Offsets O_ALL{{{1, 0}, {2, 0}, {1, 1}, {2, 1}}};
constexpr Offsets T_ROT0{{{1, 0}, {0, 1}, {1, 1}, {2, 1}}};
constexpr Offsets J_ROT0{{{0, 0}, {0, 1}, {1, 1}, {2, 1}}};
constexpr Offsets L_ROT0{{{2, 0}, {0, 1}, {1, 1}, {2, 1}}};
constexpr Offsets S_ROT0{{{1, 0}, {2, 0}, {0, 1}, {1, 1}}};
constexpr Offsets Z_ROT0{{{0, 0}, {1, 0}, {1, 1}, {2, 1}}};

// The I keeps all four lists: its rot 2 list is not the turned rot 1 list.
constexpr KindShapes I_SHAPES{{
    I_ROT0,
    {{{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
    {{{0, 2}, {1, 2}, {2, 2}, {3, 2}}},
    {{{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
}};

// A clockwise quarter turn about the centre of a 3 x 3 box; every offset keeps
// its place in the list.
constexpr Offsets turn(const Offsets& offsets) {
    Offsets turned{};
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        turned[i] = Offset{static_cast<std::int8_t>(2 - offsets[i].dy), offsets[i].dx};
    }
    return turned;
}

constexpr KindShapes turns_of(const Offsets& rot0) {
    KindShapes shapes{};
    shapes[0] = rot0;
    for (std::size_t r = 1; r < shapes.size(); ++r) shapes[r] = turn(shapes[r - 1]);
    return shapes;
}

// Indexed by kind value - 1, then by rot.
constexpr std::array<KindShapes, KIND_COUNT> SHAPES{{
    I_SHAPES,
    {{O_ALL, O_ALL, O_ALL, O_ALL}},
    turns_of(T_ROT0),
    turns_of(J_ROT0),
    turns_of(L_ROT0),
    turns_of(S_ROT0),
    turns_of(Z_ROT0),
}};

// The turned lists read like the table of the four orientations.
static_assert(SHAPES[2][1] == Offsets{{{2, 1}, {1, 0}, {1, 1}, {1, 2}}});
static_assert(SHAPES[2][3] == Offsets{{{0, 1}, {1, 2}, {1, 1}, {1, 0}}});
static_assert(SHAPES[3][2] == Offsets{{{2, 2}, {2, 1}, {1, 1}, {0, 1}}});
static_assert(SHAPES[4][3] == Offsets{{{0, 0}, {1, 2}, {1, 1}, {1, 0}}});
static_assert(SHAPES[5][1] == Offsets{{{2, 1}, {2, 2}, {1, 0}, {1, 1}}});
static_assert(SHAPES[6][2] == Offsets{{{2, 2}, {1, 2}, {1, 1}, {0, 1}}});

constexpr std::uint64_t MULTIPLIER = 0x2545F4914F6CDD1DULL;

}  // namespace

const std::array<Offset, 4>& cells(Kind kind, std::uint8_t rot) {
    // rot is 0..3 wherever the game asks; the mask only keeps the lookup
    // inside the table for a record that is_valid() would reject.
    return SHAPES[static_cast<std::size_t>(kind) - 1][rot & 3u];
}

std::array<Cell, 4> Piece::cells() const {
    const auto& offsets = nyrel::cells(kind, rot);
    std::array<Cell, 4> out{};
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        out[i] = Cell{static_cast<std::int8_t>(x + offsets[i].dx),
                      static_cast<std::int8_t>(y + offsets[i].dy)};
    }
    return out;
}

Bag::Bag(std::uint64_t seed_value) : seed(seed_value == 0 ? 1 : seed_value) {}

std::uint64_t Bag::next64() {
    std::uint64_t s = seed;
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    seed = s;
    return s * MULTIPLIER;
}

Kind Bag::draw() {
    if (cursor < kinds.size()) {
        return kinds[cursor++];
    }
    // Fisher-Yates from the end, starting from the previous cycle's order.
    for (std::size_t i = kinds.size() - 1; i >= 1; --i) {
        const std::size_t j = static_cast<std::size_t>(next64() % (i + 1));
        std::swap(kinds[i], kinds[j]);
    }
    cursor = 1;
    return kinds[0];
}

std::uint64_t clock_seed() {
    __extension__ using Wide = unsigned __int128;
    std::timespec now{};
    Wide n = 0;
    if (std::timespec_get(&now, TIME_UTC) == TIME_UTC && now.tv_sec >= 0) {
        n = static_cast<Wide>(now.tv_sec) * 1'000'000'000u + static_cast<Wide>(now.tv_nsec);
    }
    const auto high = static_cast<std::uint64_t>(n >> 64);
    const auto low = static_cast<std::uint64_t>(n);
    return high ^ std::rotl(low, 23);
}

}  // namespace nyrel
