// How high kicks can lift a piece: every reachable pose passes the
// consistency test of a checkpoint.
#include "game/snapshot.hpp"

#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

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
constexpr int BOX_POSES = 4 * BOX_XN * BOX_YN;

int pose_index(const Piece& pose) {
    const int x = pose.x - BOX_X0;
    const int y = pose.y - BOX_Y0;
    if (pose.rot > 3 || x < 0 || x >= BOX_XN || y < 0 || y >= BOX_YN) return -1;
    return (pose.rot * BOX_XN + x) * BOX_YN + y;
}

Piece pose_at(Kind kind, int index) {
    return at(kind, static_cast<std::uint8_t>(index / (BOX_XN * BOX_YN)),
              index / BOX_YN % BOX_XN + BOX_X0, index % BOX_YN + BOX_Y0);
}

bool in_grid(Cell cell) { return cell.col >= 0 && cell.col < W && cell.row >= 0 && cell.row < H; }

enum class Move : std::uint8_t { Left, Right, Down, Clockwise, Counter };
constexpr std::array<Move, 5> MOVES{Move::Left, Move::Right, Move::Down, Move::Clockwise, Move::Counter};

Piece moved_by(const Piece& pose, int dx, int dy) { return at(pose.kind, pose.rot, pose.x + dx, pose.y + dy); }

struct Reach {
    Kind kind = Kind::I;
    std::vector<bool> reached = std::vector<bool>(BOX_POSES, false);
    // Edges of the model: every pose the model can go to in one action.
    std::vector<std::vector<int>> next = std::vector<std::vector<int>>(BOX_POSES);
    bool left_the_box = false;
};

// The poses a turn of pose can land on in the model, found with the game's
// own rotate() on the most blocking board for each candidate.
std::vector<Piece> turn_targets(const Piece& pose, bool clockwise) {
    std::vector<Piece> out;
    Game full(Mode::Practice, 1);
    fill_all(full);
    const std::uint8_t to = static_cast<std::uint8_t>((pose.rot + (clockwise ? 1 : 3)) % 4);
    for (const auto [dx, dy] : kick_tests(pose.kind, pose.rot, to)) {
        Piece candidate = moved_by(pose, dx, dy);
        candidate.rot = to;
        Game game = full;
        for (const Piece& free : {pose, candidate}) {
            for (const Cell cell : free.cells()) {
                if (in_grid(cell)) game.grid[static_cast<std::size_t>(cell.row)][static_cast<std::size_t>(cell.col)] = 0;
            }
        }
        game.active = pose;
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
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const int from = queue[head];
        const Piece pose = pose_at(kind, from);
        std::vector<Piece> targets;
        for (const Piece& step : {moved_by(pose, -1, 0), moved_by(pose, 1, 0), moved_by(pose, 0, 1)}) {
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
    Grid grid{};
    std::vector<Move> moves;
    std::vector<Piece> poses;  // the pose after each move
};

// Depth-first search for a witness, cut off where the model's own distance to
// the target exceeds the moves left (the model reaches at least what a fixed
// board does, so its distance never overestimates).
class WitnessSearch {
public:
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
        for (int limit = shortest; limit <= most_moves; ++limit) {
            Witness witness;
            Free free{};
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
        if (distance < 0 || distance > left) return false;
        for (const Move move : MOVES) {
            if (move == Move::Clockwise || move == Move::Counter) {
                if (turn(witness, free, pose, move, left)) return true;
                continue;
            }
            Game game(Mode::Practice, 1);
            game.grid = witness.grid;
            const Piece step = move == Move::Down ? moved_by(pose, 0, 1) : moved_by(pose, move == Move::Left ? -1 : 1, 0);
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
            if (free[row][col]) continue;
            witness.grid[row][col] = 1;
            if (turn(witness, free, pose, move, left)) return true;
            witness.grid[row][col] = 0;
        }
        return false;
    }

    bool take(Witness& witness, const Free& free, Move move, const Piece& pose, int left) {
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
            if (pose.y != lowest) continue;
            Game game(Mode::Marathon, 1);
            game.active = moved_by(pose, 0, -1);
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
    game.spawn(kind);
    EXPECT_FALSE(game.ended);
    for (std::size_t i = 0; i < witness.moves.size(); ++i) {
        switch (witness.moves[i]) {
            case Move::Left: EXPECT_TRUE(game.shift(-1)); break;
            case Move::Right: EXPECT_TRUE(game.shift(1)); break;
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
            if (target.y == lowest) witness = WitnessSearch(reach, target).find(24);
        }
        ASSERT_TRUE(witness) << "no board reaches y " << lowest;

        const Game game = play_witness(reach.kind, *witness);
        ASSERT_EQ(game.active, target);
        ASSERT_TRUE(game.is_valid()) << snapshot(game);
        std::string text;
        write_snapshot(text, game);
        const std::optional<Game> read = read_snapshot(std::string_view(text));
        ASSERT_TRUE(read);
        expect_identical(*read, game);
        EXPECT_TRUE(read->is_valid());
    }
}

}  // namespace
}  // namespace nyrel
