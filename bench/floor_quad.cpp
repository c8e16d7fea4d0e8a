// The software renderer's floor for a full-screen game frame, for
// bench/peer_cpu.sh: a window made as the game makes its own (the desktop's
// size, 24-bit depth, double buffered, GL 2.1 compatibility), and every frame
// one full-screen quad of a bilinear mipmapped texture (16 bits a texel,
// GL_LINEAR_MIPMAP_NEAREST, as the game's textures on a software renderer),
// cleared and swapped, 60 frames a second as the game paces itself. Run it
// with LP_NUM_THREADS=1. Every five seconds it reports the frames presented
// a second on standard error; it runs until it is ended.
//
//   floor_quad [seconds]      (default: until ended)
#include <SDL.h>
#include <SDL_opengl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A level of 5:6:5 texels, each the mean of four of the level above.
std::vector<uint16_t> halved(const std::vector<uint16_t>& level, int width, int height)
{
    const int w = width > 1 ? width / 2 : 1;
    const int h = height > 1 ? height / 2 : 1;
    std::vector<uint16_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int r = 0;
            int g = 0;
            int b = 0;
            for (int i = 0; i < 4; i++) {
                const int sx = std::min(width - 1, 2 * x + (i & 1));
                const int sy = std::min(height - 1, 2 * y + (i >> 1));
                const uint16_t t = level[static_cast<size_t>(sy) * width + sx];
                r += t >> 11;
                g += (t >> 5) & 63;
                b += t & 31;
            }
            out[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(((r / 4) << 11) | ((g / 4) << 5) | (b / 4));
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.0;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "floor_quad: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_DisplayMode mode;
    int width = 800;
    int height = 600;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        width = mode.w;
        height = mode.h;
    }
    SDL_Window* window = SDL_CreateWindow("floor_quad", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
    SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
    if (context == nullptr) {
        std::fprintf(stderr, "floor_quad: %s\n", SDL_GetError());
        return 1;
    }
    const bool vsync = SDL_GL_SetSwapInterval(1) == 0;

    // A 1024 x 512 pattern, minified across and magnified down on an
    // 800 x 600 screen, as the hall's textures are here and there.
    int w = 1024;
    int h = 512;
    std::vector<uint16_t> level(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const int r = (x * 31 / w) ^ ((y / 16) & 7);
            const int g = (y * 63 / h + ((x / 8) & 15)) & 63;
            const int b = ((x + y) / 4) & 31;
            level[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>((r << 11) | (g << 5) | b);
        }
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    for (int l = 0;; l++) {
        glTexImage2D(GL_TEXTURE_2D, l, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, level.data());
        if (w == 1 && h == 1) {
            break;
        }
        level = halved(level, w, h);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_TEXTURE_2D);
    glViewport(0, 0, width, height);

    const auto period = std::chrono::microseconds(16667);
    const Clock::time_point began = Clock::now();
    Clock::time_point deadline = began;
    Clock::time_point lastSwap = began;
    Clock::time_point countStart = began;
    bool sleepPacing = !vsync;
    int fastSwaps = 0;
    int frames = 0;
    for (bool running = true; running;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            running = running && event.type != SDL_QUIT;
        }
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBegin(GL_TRIANGLE_STRIP);
        glTexCoord2f(0, 1);
        glVertex2f(-1, -1);
        glTexCoord2f(1, 1);
        glVertex2f(1, -1);
        glTexCoord2f(0, 0);
        glVertex2f(-1, 1);
        glTexCoord2f(1, 0);
        glVertex2f(1, 1);
        glEnd();
        SDL_GL_SwapWindow(window);
        Clock::time_point now = Clock::now();
        // Swaps that don't wait for a refresh are paced by sleeping, as the
        // game does.
        if (!sleepPacing && now - lastSwap < period / 2 && ++fastSwaps >= 10) {
            sleepPacing = true;
            deadline = now;
        }
        if (sleepPacing) {
            if (deadline + period < now) {
                deadline = now;
            } else {
                std::this_thread::sleep_until(deadline);
            }
            deadline += period;
            now = Clock::now();
        }
        lastSwap = now;
        frames++;
        const double counted = std::chrono::duration<double>(now - countStart).count();
        if (counted >= 5.0) {
            std::fprintf(stderr, "floor_quad: %.1f frames a second presented\n", frames / counted);
            frames = 0;
            countStart = now;
        }
        if (seconds > 0.0 && std::chrono::duration<double>(now - began).count() >= seconds) {
            running = false;
        }
    }
    glDeleteTextures(1, &texture);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
