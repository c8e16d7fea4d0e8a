// The splash picture (title and a loading line) and the menu's backdrop
// (title and a panel for the menu the game draws). Both are laid out on a 1600 x 1200 canvas, twice the
// 800 x 600 screen they cover, and stored at the screen's own 800 x 600: the
// game draws them texel for texel, and a smaller file loads sooner.
#include <algorithm>
#include <cmath>
#include <string>

#include "assetgen.h"

namespace {

// Composes two pictures in memory and writes each as a JPEG. Both start from the same computed
// backdrop, paint text and shapes over it in back-to-front order, and are shrunk only in the last
// step. All positions and text sizes are therefore canvas units, and 44 here ends up as 22 in the
// stored picture. Key caps return their right edge, which callers use to place whatever follows on
// the same row.
const int canvasWidth = 1600;
const int canvasHeight = 1200;
const int storedWidth = 800;
const int storedHeight = 600;

const Rgb white = {1.0f, 1.0f, 1.0f};
const Rgb gold = {1.0f, 0.80f, 0.25f};
const Rgb pale = {0.80f, 0.87f, 1.0f};
const Rgb shadow = {0.0f, 0.0f, 0.05f};

// Night-blue backdrop, lighter in the middle, with a faint floor glow below.
Image backdrop() {
    Image image(canvasWidth, canvasHeight, {0, 0, 0});
    for (int y = 0; y < canvasHeight; ++y) {
        for (int x = 0; x < canvasWidth; ++x) {
            double u = (x - canvasWidth / 2.0) / canvasWidth;
            double v = double(y) / canvasHeight;
            // The glow peaks at the horizontal centre, 35% of the way down (y = 420), and has
            // fallen to exp(-1), about 0.37, at the side edges of that row, where u is -0.5 or
            // nearly 0.5.
            double glow = std::exp(-(u * u * 4 + (v - 0.35) * (v - 0.35) * 6));
            // Starts from zero at y = 960, so the floor light has no hard upper edge, and reaches
            // about 0.24 at the bottom row.
            double floor = v > 0.8 ? (v - 0.8) * 1.2 : 0.0;
            image.set(x, y, {float(0.03 + 0.10 * glow + floor * 0.25),
                             float(0.05 + 0.16 * glow + floor * 0.18),
                             float(0.14 + 0.30 * glow + floor * 0.10)});
        }
    }
    return image;
}

// A ball with a few darker panels, lit from the upper left.
void drawBall(Image& image, double cx, double cy, double r) {
    // The two extra pixels on each side leave room for the softened rim.
    for (int y = int(cy - r - 2); y <= int(cy + r + 2); ++y) {
        for (int x = int(cx - r - 2); x <= int(cx + r + 2); ++x) {
            double dx = (x + 0.5 - cx) / r, dy = (y + 0.5 - cy) / r;
            double d2 = dx * dx + dy * dy;
            // Distance inside the rim in pixels plus a half: 0.5 on the rim itself, 1 from half a
            // pixel inside and 0 from half a pixel outside, which gives a one-pixel soft edge.
            double cover = std::clamp((1.0 - std::sqrt(d2)) * r + 0.5, 0.0, 1.0);
            if (cover <= 0) continue;
            // Height of the sphere's surface towards the viewer. Rim pixels can have d2 slightly
            // above 1, and the max keeps the square root from turning into NaN.
            double dz = std::sqrt(std::max(0.0, 1.0 - d2));
            // y grows downwards, so the negative dx and dy weights put the light at the upper
            // left. The centre gets 0.25 + 0.75 * 0.7 = 0.775.
            double light = std::clamp(0.25 + 0.75 * (-0.45 * dx - 0.55 * dy + 0.7 * dz), 0.15, 1.0);
            double seam = std::fabs(std::sin((dx * 0.8 + dy * 0.6) * 4.0 + dz * 2.0));
            // Adding 7 keeps the angle positive for fmod. A period of 2.1 fits almost exactly
            // three times into a full turn, giving three pairs of alternating sectors.
            bool panel = std::fmod(std::atan2(dy, dx) + 7.0, 2.1) < 1.05;
            Rgb base = panel ? Rgb{0.95f, 0.85f, 0.2f} : Rgb{0.15f, 0.35f, 0.9f};
            if (seam < 0.08) base = {0.1f, 0.1f, 0.1f};
            image.blend(x, y, {float(base.r * light), float(base.g * light), float(base.b * light)},
                        float(cover));
        }
    }
}

// The shadow goes first so the gold letters cover it. Its offset scales with the text size: at 200
// it is 8 right and 10 down.
void drawTitle(TextPainter& text, Image& image, int px, double baseline) {
    double cx = canvasWidth / 2.0;
    text.drawCentred(image, "KALVORO", px, cx + px * 0.04, baseline + px * 0.05, shadow);
    text.drawCentred(image, "KALVORO", px, cx, baseline, gold);
}

void store(const Image& canvas, const std::string& path) {
    writeJpeg(path, canvas.resized(storedWidth, storedHeight), 92);
}

void writeSplash(TextPainter& text, const std::string& path) {
    Image image = backdrop();
    drawBall(image, canvasWidth / 2.0, 300, 120);
    drawTitle(text, image, 260, 700);
    text.drawCentred(image, "Head the ball over the net", 56, canvasWidth / 2.0, 820, pale);
    text.drawCentred(image, "Loading the hall and the players...", 52, canvasWidth / 2.0, 1060, white);
    store(image, path);
}

// The menu's backdrop: the title, the game in one line and the dark panel
// the game writes its menu and the keys as they are bound onto.
void writeMenu(TextPainter& text, const std::string& path) {
    Image image = backdrop();
    drawTitle(text, image, 200, 230);
    text.drawCentred(image, "Keep the ball up, head it over the net. First to 15 points wins.", 40,
                     canvasWidth / 2.0, 310, pale);
    image.fillRect(110, 360, 1490, 1140, {0.0f, 0.0f, 0.0f}, 0.35f);
    store(image, path);
}

} // namespace

void writePictures(const std::string& textureDir) {
    TextPainter text;
    writeSplash(text, textureDir + "/kalvoro.jpg");
    writeMenu(text, textureDir + "/menu.jpg");
}
