// Two property tests over runs played by a random player in every mode.

#include <random>

#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

// --- the random player ------------------------------------------------------------

enum class Action { Left, Right, Clockwise, Counter, Hold, Step, HardDrop };

// One action with its timing. Only Step reads soft and nudge; dt counts for Step and HardDrop,
// while shifts, turns and holds take no time.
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
        // The kind alone can't tell two successive pieces of the same kind apart, so new_piece()
        // has to be called after a lock or hold; otherwise the new piece would be steered to the
        // old target.
        if (game.active.kind != target_.kind || fresh_) choose_target(game);
        fresh_ = false;
        Input input;
        input.soft = pick(4) == 0;
        input.nudge = pick(10) == 0;
        input.dt = frame_time();
        const int roll = pick(100);
        // The roll splits 5 to 40 to 55: below 5 a stray action, 5 to 44 a plain step, and from 45
        // on a move toward the target.
        if (roll < 5) {
            input.action = stray_action();
        } else if (roll < 45) {
            input.action = Action::Step;
        } else if (game.active.rot != target_.rot) {
            // Turning comes before shifting because target_.x was rated for target_.rot, and a
            // kick may still change x on the way. Either direction arrives in the end, as the
            // rotations form a cycle of four.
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

    // Seeds for games come from the same stream as the actions, so the player's own seed fixes a
    // whole test. Each call advances that stream and so changes what is played afterwards.
    std::uint64_t seed() { return rng_(); }

private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

    float frame_time() {
        const int timing = pick(100);
        if (timing < 5) return 0.0f;
        // The stall lasts 0.2 to 0.999 seconds, against 0.001 to 0.060 for the usual frame below.
        if (timing < 8) return 0.2f + static_cast<float>(pick(800)) / 1000.0f;  // a stalled frame
        return static_cast<float>(1 + pick(60)) / 1000.0f;
    }

    Action stray_action() {
        // This table is the only source of Hold. With 5 stray rolls in 100 and seven equal
        // entries, about one input in 140 is a hold.
        static constexpr std::array<Action, 7> actions{Action::Left,  Action::Right, Action::Clockwise,
                                                       Action::Counter, Action::Hold, Action::Step,
                                                       Action::HardDrop};
        return actions[static_cast<std::size_t>(pick(7))];
    }

    // Rates every reachable-looking pose by the usual stacking measures.
    void choose_target(const Game& game) {
        // Copying the active piece records the kind that next() compares, and leaves the current
        // pose as the target if no candidate below is rated.
        target_ = game.active;
        if (pick(12) == 0) {
            // This pose, with x from -2 to 8, isn't checked for fit. When it can't be reached, the
            // player keeps pushing against a wall or the stack, which exercises refused shifts,
            // until steps or drops lock the piece.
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
                // The drop locks the piece and clears rows on the copy, so rate() sees the board
                // after the clear and the real run stays unchanged. Only the pose at the present
                // height is tested, not the path to it.
                const auto event = trial.hard_drop();
                const double rating = rate(trial.grid, event ? event->count : 0);
                // Ties keep the earlier candidate, the lowest rotation and then the lowest x. O
                // covers the same cells in all rotations, so its rated target has rotation 0 and
                // needs no turning.
                if (rating > best) {
                    best = rating;
                    target_.rot = rot;
                    target_.x = static_cast<std::int8_t>(x);
                }
            }
        }
    }

    // Adds up column heights, holes (empty cells below a column's top) and height differences
    // between neighbours; a higher result is better. Heights 3 and 1 side by side with one hole
    // and no clear contribute -0.51 * 4 - 0.36 - 0.18 * 2 = -2.76.
    static double rate(const Grid& grid, std::size_t cleared) {
        int heights = 0, holes = 0, bumps = 0, previous = -1;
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
            // The first column has no left neighbour, which previous = -1 marks, so the wall
            // doesn't count as a bump.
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
            // step() doesn't report refusal, so it is inferred. A step that locks the final piece
            // leaves the run ended but returns an event and counts as accepted; a step after the
            // end returns none and counts as refused.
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

    // The active piece and the three in the queue are the first four draws, so the log must be
    // created before the first action.
    explicit DrawLog(const Game& game) : kinds{game.active.kind, game.next[0], game.next[1], game.next[2]} {}

    void after(const Game& before, const Game& game) {
        // A draw changes the bag and puts its kind at the back of the queue. A hold that merely
        // swaps pieces leaves the bag equal and logs nothing. This has to run after each action,
        // or a missed draw would shift the later cycles.
        if (!(before.bag == game.bag)) kinds.push_back(game.next[2]);
    }

    void expect_cycles() const {
        for (std::size_t start = 0; start + 7 <= kinds.size(); start += 7) {
            const std::set<Kind> cycle(kinds.begin() + static_cast<std::ptrdiff_t>(start),
                                       kinds.begin() + static_cast<std::ptrdiff_t>(start + 7));
            ASSERT_EQ(cycle.size(), 7u) << "cycle at draw " << start;
        }
    }
};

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
        ASSERT_GE(game.score - before.score, outcome.event->points);
        if (!game.ended) {
            // The front of the old queue must stand at the exact spawn pose, so no time left over
            // from the locking step may already have moved it.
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
    for (int i = 0; i < 20; ++i) {
        const Outcome outcome = apply(game, player.next(game));
        ASSERT_FALSE(outcome.accepted);
        ASSERT_FALSE(outcome.event.has_value());
    }
    ASSERT_FALSE(game.lock_piece().points);
    // Locking and spawning are also called directly, since an ended run must refuse them even when
    // no player action leads there.
    game.spawn_next();
    ASSERT_TRUE(game == frozen);
    ASSERT_EQ(snapshot(game), snapshot(frozen));
}

constexpr std::size_t PIECES_PER_MODE = 4000;

class RandomPlayer : public testing::TestWithParam<Mode> {};

TEST_P(RandomPlayer, InvariantsHoldAfterEveryAction) {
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
            // A fatal assertion returns only from the helper it is in; this wrapper makes the test
            // stop too.
            ASSERT_NO_FATAL_FAILURE(expect_invariants(before, game, outcome));
            log.after(before, game);
            if (outcome.event) {
                ++locks;
                clears += outcome.event->count;
                new_levels += outcome.event->new_level ? 1 : 0;
            }
            // A hold can bring in a piece of the same kind, so an accepted one needs a new target
            // just as a lock does.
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
            if (action == moment) {
                const std::string text = snapshot(game);
                restored = read_snapshot(std::string_view(text));
                ASSERT_TRUE(restored) << text;
                ASSERT_TRUE(*restored == game);
                ASSERT_EQ(snapshot(*restored), text);
                ++restored_runs;
            }
            // The player looks only at the original run and both runs get the same input, so a
            // wrongly restored state shows as a difference instead of steering the play.
            const Input input = player.next(game);
            const Outcome outcome = apply(game, input);
            if (outcome.event) ++locks;
            if (outcome.event || (input.action == Action::Hold && outcome.accepted)) player.new_piece();
            if (restored) {
                const Outcome again = apply(*restored, input);
                ASSERT_EQ(again.accepted, outcome.accepted);
                ASSERT_EQ(again.event, outcome.event);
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
                         testing::Values(Mode::Marathon, Mode::Sprint, Mode::Practice, Mode::Ultra),
                         [](const testing::TestParamInfo<Mode>& param_info) {
                             switch (param_info.param) {
                                 case Mode::Marathon: return std::string("Marathon");
                                 case Mode::Sprint: return std::string("Sprint");
                                 case Mode::Practice: return std::string("Practice");
                                 case Mode::Ultra: return std::string("Ultra");
                             }
                             return std::string("Unknown");
                         });

}  // namespace
}  // namespace nyrel
