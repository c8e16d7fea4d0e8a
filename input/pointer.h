#pragma once
// The mouse over the game's picture: where it points, in the 800 x 600
// picture units the screens lay their words out in, and its clicks. Read at
// each update from SDL's mouse state, which the keyboard's update has just
// pumped (the window's pump throws the mouse's events away). Without a
// window (tests) it stands where the test puts it.
class Window;

struct PointerState {
    bool inside = false;  // over the picture: not over its bars, not away from the window
    float x = 0, y = 0;   // picture units, y down; where it was last inside
    bool moved = false;   // since the last update
    bool clicked = false; // the left button let go over the picture since the last update
};

class Pointer {
public:
    // The mouse over the window (null: the injected pointer of tests).
    explicit Pointer(Window* window);

    // Reads the mouse once a pass, after the keyboard's update.
    void update();
    PointerState state;

    // ---- for tests: what the next update() reads ----
    void inject(float x, float y, bool buttonDown);
    void injectAway();

private:
    void take(bool inside, float x, float y, bool buttonDown);

    Window* window; // not owned
    bool injectedInside = false;
    float injectedX = 0, injectedY = 0;
    bool injectedDown = false;
    bool wasDown = false;
    bool downInside = false; // the press began over the picture
    bool seen = false;       // read once: where it stood then is no movement
};

// Where a point of the window (in its own coordinates, of a window
// windowWidth x windowHeight drawn at drawableWidth x drawableHeight pixels)
// lands on the 4:3 picture scaled into it: false over the bars.
bool pictureFromWindow(int windowX, int windowY, int windowWidth, int windowHeight, int drawableWidth,
                       int drawableHeight, float* x, float* y);
