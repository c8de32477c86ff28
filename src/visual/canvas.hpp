// The logical canvas of 640 x 480 units every screen is drawn on, and how it
// sits on a display: scaled uniformly and centred.
#pragma once

namespace nyrel {

struct Fit {
    float scale = 1.0f;
    float x = 0.0f;
    float y = 0.0f;
};
// How the canvas sits on a display of width x height pixels.
Fit fit(float width, float height);

}  // namespace nyrel
