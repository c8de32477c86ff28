// Drives a program under the X server named by DISPLAY, as a player would:
//
//   x_drive focus TITLE   waits (up to 20 s) for a mapped top-level window
//                         of that title and gives it the input focus
//   x_drive tap KEYSYM    presses and releases one key (about 70 ms) through
//                         XTest
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

static void pause_ms(long ms) {
    // Splits the span because tv_nsec must stay below one second: 70 ms becomes 0 s and 70000000
    // ns.
    const struct timespec span = {ms / 1000, (ms % 1000) * 1000 * 1000};
    nanosleep(&span, NULL);
}

// Looks only at direct children of the root, which XQueryTree lists from bottom to top, so the
// lowest of several matches wins. Returns 0 when none matches.
static Window find_window(Display* display, const char* title) {
    Window root = 0, parent = 0, *children = NULL, found = 0;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        char* name = NULL;
        // The viewable check matters to the caller: XSetInputFocus raises a BadMatch error on a
        // window that is not viewable.
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name && strcmp(name, title) == 0) {
            found = children[i];
        }
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[1], "focus") != 0 && strcmp(argv[1], "tap") != 0)) {
        fprintf(stderr, "usage: x_drive focus TITLE | x_drive tap KEYSYM\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x_drive: cannot open the display\n");
        return 1;
    }
    int status = 0;
    if (strcmp(argv[1], "focus") == 0) {
        Window window = 0;
        // 400 tries with 50 ms between them make the 20 s; a match ends the wait at once.
        for (int tries = 0; tries < 400 && !window; ++tries) {
            window = find_window(display, argv[2]);
            if (!window) pause_ms(50);
        }
        if (window) {
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        } else {
            fprintf(stderr, "x_drive: no window \"%s\"\n", argv[2]);
            status = 1;
        }
    } else {
        const KeySym sym = XStringToKeysym(argv[2]);
        // An unknown name and a keysym absent from the keyboard mapping both end as 0, which is no
        // valid keycode.
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (code == 0) {
            fprintf(stderr, "x_drive: no key %s\n", argv[2]);
            status = 1;
        } else {
            XTestFakeKeyEvent(display, code, True, 0);
            // Xlib buffers requests, so without this the press would leave together with the
            // release and the key would not be held for the 70 ms.
            XFlush(display);
            pause_ms(70);
            XTestFakeKeyEvent(display, code, False, 0);
        }
    }
    // Sends the focus or release request still buffered and waits until the server has processed
    // it.
    XSync(display, False);
    XCloseDisplay(display);
    return status;
}
