// Nyrel Stack: opens the window, creates the long-lived objects in a fixed
// order, runs one frame per display refresh until the player leaves, then
// saves and tears everything down in a fixed order.
#include <cstdio>
#include <optional>

#include <raylib.h>

#include "app/app.hpp"
#include "input.hpp"
#include "sound/audio.hpp"
#include "visual/art.hpp"

int main() {
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(0, 0, "Nyrel Stack");
    if (!IsWindowReady()) {
        std::fputs("Error: \"could not open the display\"\n", stderr);
        return 1;
    }
    SetExitKey(KEY_NULL);
    SetTargetFPS(60);

    // Created in this order; released below in the shutdown order.
    std::optional<nyrel::App> app(nyrel::App::load());
    std::optional<nyrel::Art> art;
    art.emplace(app->zh);
    std::optional<nyrel::Audio> audio(nyrel::Audio::open());
    std::optional<nyrel::input::InputReader> reader(nyrel::input::InputReader::open());
    nyrel::FrameLoop loop;

    while (!app->quit && !WindowShouldClose()) {
        const float dt = nyrel::clamp_dt(GetFrameTime());
        float music = 0.0f;
        if (IsWindowFocused()) {
            const nyrel::input::InputFrame frame = reader->poll(GetTime());
            music = loop.focused(*app, frame, *audio, dt);
        } else {
            music = loop.unfocused(*app);
        }
        audio->update_music(music);
        art->draw(*app);
    }

    app->save(true);
    audio.reset();
    art.reset();
    CloseWindow();
    reader.reset();
    app.reset();
    return 0;
}
