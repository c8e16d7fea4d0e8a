// The software renderer's trial, drawn with GL on the window's context.
#include "graphics/renderer_trial.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <SDL_opengl.h>

TrialTiming timeTrialLayer()
{
    constexpr int size = 128;
    std::vector<uint16_t> texels(size * size);
    for (size_t i = 0; i < texels.size(); i++) {
        texels[i] = static_cast<uint16_t>((i * 40503u) >> 3);
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, size, size, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    GLint viewport[4] = {0, 0, 0, 0};
    GLint scissor[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    // The region's tiles alone are drawn and cleared: a clear of the whole
    // window would make the time grow with the screen.
    constexpr int trialWidth = 256;
    constexpr int trialHeight = 192;
    glViewport(0, 0, trialWidth, trialHeight);
    glScissor(0, 0, trialWidth, trialHeight);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    auto layers = [](int count) {
        for (int i = 0; i < count; i++) {
            glBegin(GL_TRIANGLE_STRIP);
            glTexCoord2f(0, 0);
            glVertex3f(-1, -1, 0.5f);
            glTexCoord2f(1.5f, 0);
            glVertex3f(1, -1, 0.5f);
            glTexCoord2f(0, 1.1f);
            glVertex3f(-1, 1, 0.5f);
            glTexCoord2f(1.5f, 1.1f);
            glVertex3f(1, 1, 0.5f);
            glEnd();
        }
    };
    // Cleared once: every layer after lies at the same depth and passes.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    layers(1); // the renderer builds its program
    glFinish();
    // Runs of one layer and of three take turns: the difference of the
    // fastest of each is two layers' pixels alone, without the cost of
    // handing a frame to the renderer and waiting for it, which doesn't
    // grow with the pixels.
    constexpr int fewLayers = 1;
    constexpr int manyLayers = 3;
    constexpr int runPairs = 5;
    std::array<double, runPairs> few{};
    std::array<double, runPairs> many{};
    auto timed = [&layers](int count) {
        const auto began = std::chrono::steady_clock::now();
        layers(count);
        glFinish();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    };
    for (int run = 0; run < runPairs; run++) {
        few[run] = timed(fewLayers);
        many[run] = timed(manyLayers);
    }
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_SCISSOR_TEST);
    glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    std::sort(few.begin(), few.end());
    std::sort(many.begin(), many.end());
    const double perLayer = (many[0] - few[0]) / (manyLayers - fewLayers);
    TrialTiming timing;
    timing.layerMs = std::max(perLayer, 0.0) * (800.0 * 600.0) / (trialWidth * trialHeight);
    // The middle runs against the fastest, each its own number of layers.
    const double middle = (many[runPairs / 2] - few[runPairs / 2]) / (manyLayers - fewLayers);
    timing.spread = perLayer > 0.0 ? std::fabs(middle / perLayer - 1.0) : 1.0;
    return timing;
}
