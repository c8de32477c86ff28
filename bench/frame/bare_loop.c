// The floor the game is measured against: a raylib program that opens its
// window the way the game does (the display's size, 60 frames per second)
// and clears it every frame, nothing else.
#include <raylib.h>

int main(void) {
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(0, 0, "bare raylib loop");
    if (!IsWindowReady()) return 1;
    SetExitKey(KEY_NULL);
    SetTargetFPS(60);
    while (!WindowShouldClose()) {
        BeginDrawing();
        ClearBackground((Color){7, 18, 27, 255});
        EndDrawing();
    }
    CloseWindow();
    return 0;
}
