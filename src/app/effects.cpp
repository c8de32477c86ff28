// Feedback of play: the banner of the last scoring lock, the cleared-row
// flash, the mote bursts, and the cue of each lock. All single precision.
#include <algorithm>
#include <cmath>

#include "app/app.hpp"

namespace nyrel {
namespace {

constexpr float BANNER_LEVEL_UP = 1.65f;
constexpr float BANNER_SCORE = 1.1f;
constexpr float FLASH_CLEAR = 0.24f;
constexpr float FLASH_LOCK = 0.1f;
constexpr float MOTE_GRAVITY = 74.0f;
constexpr float ANGLE_STEP = 2.39996f;
constexpr float HIDDEN_ROWS = static_cast<float>(HIDDEN);

// A burst from the cleared rows: 16 + 7 per row, spread over the columns.
void burst_rows(App& app, const LockEvent& event) {
    // Three cleared rows ask for 16 + 21 = 37 motes; the loop stops early once MOTE_CAP are alive,
    // so the list stays within its reserved room.
    const std::size_t count = 16 + 7 * event.count;
    for (std::size_t i = 0; i < count && app.effects.motes.size() < MOTE_CAP; ++i) {
        const float angle = app.time + static_cast<float>(i) * ANGLE_STEP;
        Mote mote;
        // Steps of 71 modulo 101 scatter x over 0.0 to 10.0: motes 0, 1 and 2 start at 0.0, 7.1
        // and 4.1.
        mote.x = static_cast<float>((71 * i) % 101) / 10.0f;
        // The modulo needs event.count above zero, which lock_effects checks before calling.
        mote.y = static_cast<float>(event.rows[i % event.count]) + 0.5f - HIDDEN_ROWS;
        mote.vx = -11.0f * std::cos(angle);
        // y grows downward, so the negated absolute value throws every mote upward and
        // MOTE_GRAVITY pulls it back.
        mote.vy = -11.0f * std::fabs(std::sin(angle));
        mote.life = 0.25f + static_cast<float>(i % 7) * 0.045f;
        mote.kind = event.kind;
        app.effects.motes.push_back(mote);
    }
}

// A small puff from the cells of a piece that locked without clearing.
void burst_piece(App& app, const LockEvent& event) {
    for (std::size_t i = 0; i < 7 && app.effects.motes.size() < MOTE_CAP; ++i) {
        // Seven motes over four cells: the first three cells get two each, the last one.
        const auto [col, row] = event.cells[i % 4];
        const float angle = app.time + static_cast<float>(i) * ANGLE_STEP;
        Mote mote;
        mote.x = static_cast<float>(col) + 0.5f;
        mote.y = static_cast<float>(row) + 0.9f - HIDDEN_ROWS;
        mote.vx = 2.1f * std::cos(angle);
        mote.vy = -4.4f * std::fabs(std::sin(angle));
        mote.life = 0.18f;
        mote.kind = event.kind;
        app.effects.motes.push_back(mote);
    }
}

}  // namespace

void App::step_effects(float dt) {
    effects.flash = std::max(effects.flash - dt, 0.0f);
    if (effects.banner) {
        effects.banner->left -= dt;
        if (effects.banner->left <= 0.0f) effects.banner.reset();
    }
    for (Mote& mote : effects.motes) {
        mote.x += mote.vx * dt;
        mote.y += mote.vy * dt;
        mote.vy += MOTE_GRAVITY * dt;
        mote.life -= dt;
    }
    // Erasing keeps the vector's capacity, so later bursts still need no allocation.
    std::erase_if(effects.motes, [](const Mote& mote) { return mote.life <= 0.0f; });
}

// Returns the cue instead of playing it; update_play lets it replace the sound of the frame's
// move.
Cue App::lock_effects(const LockEvent& event) {
    // A lock without points leaves an earlier banner to run out, and the motion option does not
    // affect banners.
    if (event.points != 0) effects.banner = Banner{event, event.new_level ? BANNER_LEVEL_UP : BANNER_SCORE};
    if (data.options.motion) {
        if (event.count > 0) {
            effects.flash = FLASH_CLEAR;
            burst_rows(*this, event);
        } else {
            effects.flash = FLASH_LOCK;
            burst_piece(*this, event);
        }
    }
    // The order sets the priority: a four-row clear that also raises the level returns LevelUp,
    // and a twist without rows still returns BigClear.
    if (event.new_level) return Cue::LevelUp;
    if (event.twist || event.count >= 4) return Cue::BigClear;
    if (event.count >= 1) return Cue::Clear;
    return Cue::Lock;
}

}  // namespace nyrel
