// The JSON face of the game rules, for the progress store that embeds a
// run's snapshot in its own file: the snapshot as a JSON value, and the
// float form every stored time takes.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "game/game.hpp"

namespace nyrel {

// Appends the compact JSON snapshot of a run to out.
void write_snapshot(std::string& out, const Game& game);

// Reads a snapshot from a JSON value (object or array form); nothing on any error.
std::optional<Game> read_snapshot(const nlohmann::json& value);

// Appends a 32-bit float in the shortest decimal form that reads back to the
// same value, always with a fraction or exponent ("0.0", "12.5", "1e-07");
// a non-finite value is written as null.
void write_float(std::string& out, float value);

// The 32-bit float a JSON number stands for, from the double the JSON reader
// made of its text: every text write_float writes reads back to its float,
// also when that double lies exactly halfway between two floats. A number
// past the float range becomes infinite.
float float_from_json(double number);

}  // namespace nyrel
