// What a frame paints, in brief: every drawing call of the kit and every
// text adds its arguments to a hash of the frame, so that two frames that
// paint the same have the same look. A frame begun without painting only
// adds them up, without a GL call: the renderer so tells a screen that
// changed from one that did not, without drawing it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nyrel::kit {

void begin_look(bool paint);
std::uint64_t end_look();
// Whether the frame begun paints; drawing calls outside a frame paint.
bool painting();
// Adds bytes to the look of the frame begun.
void note(const void* data, std::size_t size);
template <class... Values>
void note_values(const Values&... values) {
    (note(&values, sizeof values), ...);
}

// Each drawing call names itself in the look, so that two calls with the
// same arguments are told apart.
enum class Call : std::uint8_t { Rect, Fill, Frame, Line, Grad, Ring, Tri, Opaque };

}  // namespace nyrel::kit
