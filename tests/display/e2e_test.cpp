// One whole session of the real game under Xvfb, played from outside with
// the keyboard and watched on the screen, as a player would: the splash and
// the menu, a two-player match (both figures move and jump, P freezes and
// resumes, F9 turns the hall misty white and back), back to the menu, a match
// against the computer that scores while nobody plays, and Esc, Esc to quit.
// The session starts in a folder without "cpu.cfg" and leaves one behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/app_program.h"

namespace {

constexpr double showsPicture = 12.0;

struct Region {
    double left, top, right, bottom; // fractions of the picture's place
};
constexpr Region wholePicture{0.0, 0.0, 1.0, 1.0};

double difference(const AppImage& a, const AppImage& b, const Region& r)
{
    return appDifferenceInRegion(a, b, r.left, r.top, r.right, r.bottom);
}

// Mean brightness (0 to 255) of the picture's place.
double brightness(const AppImage& image)
{
    AppPictureRect rect = appPictureRect(image.width, image.height);
    double total = 0;
    long count = 0;
    for (int y = static_cast<int>(rect.y0); y < static_cast<int>(rect.y0 + rect.height); y += 2) {
        for (int x = static_cast<int>(rect.x0); x < static_cast<int>(rect.x0 + rect.width); x += 2) {
            const uint8_t* p = image.at(x, y);
            total += (p[0] + p[1] + p[2]) / 3.0;
            count++;
        }
    }
    return count > 0 ? total / count : 0;
}

// ---- the figures ----
// The left figure wears a red shirt, the right one a blue one: the only red
// in the hall, and a blue brighter than the walls' and the ball's. The camera
// pans sideways with the play, so the figures are told by where they stand
// from each other and how high each one is, not by where they are on the
// screen.
struct Figures {
    bool found = false;
    double leftX = 0, leftY = 0, rightX = 0, rightY = 0; // shirt centres, pixels
    double apart() const { return rightX - leftX; }
};

bool isShirtRed(const uint8_t* p) { return p[0] > 150 && p[1] < 80 && p[2] < 80; }
bool isShirtBlue(const uint8_t* p) { return p[2] > 160 && p[1] > 85 && p[0] < 100 && p[2] > p[0] + 100; }

Figures findFigures(const AppImage& image)
{
    AppPictureRect rect = appPictureRect(image.width, image.height);
    double sum[2][2] = {{0, 0}, {0, 0}};
    int count[2] = {0, 0};
    for (int y = static_cast<int>(rect.y0 + 0.3 * rect.height); y < static_cast<int>(rect.y0 + rect.height); ++y) {
        for (int x = static_cast<int>(rect.x0); x < static_cast<int>(rect.x0 + rect.width); ++x) {
            const uint8_t* p = image.at(x, y);
            const int side = isShirtRed(p) ? 0 : isShirtBlue(p) ? 1 : -1;
            if (side >= 0) {
                sum[side][0] += x;
                sum[side][1] += y;
                count[side]++;
            }
        }
    }
    Figures figures;
    if (count[0] < 20 || count[1] < 20) {
        return figures;
    }
    figures.found = true;
    figures.leftX = sum[0][0] / count[0];
    figures.leftY = sum[0][1] / count[0];
    figures.rightX = sum[1][0] / count[1];
    figures.rightY = sum[1][1] / count[1];
    return figures;
}

// ---- the score digits ----
// The digits are gold 3D models high on the back wall, the left side's at the
// left, the right side's at the right; the camera pans with the ball, so
// they are found by colour, not by a fixed place: the leftmost and rightmost
// tall gold shapes in the band of the picture they stand in.
struct Shape {
    int minX, minY, maxX, maxY;
    std::vector<std::pair<int, int>> pixels;
    int width() const { return maxX - minX + 1; }
    int height() const { return maxY - minY + 1; }
};

bool isGold(const uint8_t* p) { return p[0] > 170 && p[1] > 120 && p[2] < 110 && p[0] - p[2] > 100; }

std::vector<Shape> goldShapes(const AppImage& image)
{
    AppPictureRect rect = appPictureRect(image.width, image.height);
    int x0 = static_cast<int>(rect.x0);
    int x1 = static_cast<int>(rect.x0 + rect.width);
    int y0 = static_cast<int>(rect.y0 + 0.10 * rect.height);
    int y1 = static_cast<int>(rect.y0 + 0.45 * rect.height);
    std::vector<char> seen(static_cast<size_t>(image.width) * image.height, 0);
    std::vector<Shape> shapes;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            size_t index = static_cast<size_t>(y) * image.width + x;
            if (seen[index] || !isGold(image.at(x, y))) {
                continue;
            }
            Shape shape{x, y, x, y, {}};
            std::vector<std::pair<int, int>> stack{{x, y}};
            seen[index] = 1;
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                shape.pixels.push_back({px, py});
                shape.minX = std::min(shape.minX, px);
                shape.maxX = std::max(shape.maxX, px);
                shape.minY = std::min(shape.minY, py);
                shape.maxY = std::max(shape.maxY, py);
                const int step[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
                for (const auto& s : step) {
                    int nx = px + s[0];
                    int ny = py + s[1];
                    if (nx < x0 || nx >= x1 || ny < y0 || ny >= y1) {
                        continue;
                    }
                    size_t n = static_cast<size_t>(ny) * image.width + nx;
                    if (!seen[n] && isGold(image.at(nx, ny))) {
                        seen[n] = 1;
                        stack.push_back({nx, ny});
                    }
                }
            }
            // A digit stands taller than wide and is a good size on screen.
            if (shape.height() > 0.04 * rect.height && shape.height() > shape.width() &&
                shape.pixels.size() > 60) {
                shapes.push_back(shape);
            }
        }
    }
    return shapes;
}

// The left and right score digits on screen, each as its shape scaled into
// an 8 x 12 grid of filled cells; found is false when the two cannot be told
// apart (the ball in front of one, say).
struct ScoreDigits {
    bool found = false;
    std::vector<int> left, right;
};

std::vector<int> cellsOf(const Shape& shape)
{
    std::vector<int> cells(8 * 12, 0);
    for (auto [x, y] : shape.pixels) {
        int cx = std::min(7, (x - shape.minX) * 8 / shape.width());
        int cy = std::min(11, (y - shape.minY) * 12 / shape.height());
        cells[cy * 8 + cx] = 1;
    }
    return cells;
}

ScoreDigits findScoreDigits(const AppImage& image)
{
    ScoreDigits digits;
    std::vector<Shape> shapes = goldShapes(image);
    if (shapes.size() < 2) {
        return digits;
    }
    auto byX = [](const Shape& a, const Shape& b) { return a.minX < b.minX; };
    const Shape& left = *std::min_element(shapes.begin(), shapes.end(), byX);
    const Shape& right = *std::max_element(shapes.begin(), shapes.end(), byX);
    // Both stand at the same height on the wall.
    if (std::abs((left.minY + left.maxY) - (right.minY + right.maxY)) > left.height()) {
        return digits;
    }
    digits.found = true;
    digits.left = cellsOf(left);
    digits.right = cellsOf(right);
    return digits;
}

// 0 for the same cells, 1 for nothing in common.
double unlikeness(const std::vector<int>& a, const std::vector<int>& b)
{
    int both = 0;
    int either = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        both += a[i] & b[i];
        either += a[i] | b[i];
    }
    return either > 0 ? 1.0 - static_cast<double>(both) / either : 1.0;
}

class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.open()) << "no X display";
        splash = appLoadJpeg(std::string(KALVORO_SOURCE_DIR) + "/data/texture/kalvoro.jpg");
        menu = appLoadJpeg(std::string(KALVORO_SOURCE_DIR) + "/data/texture/menu.jpg");
        ASSERT_GT(splash.width, 0);
        ASSERT_GT(menu.width, 0);
        folder.remove("cpu.cfg"); // a first run
    }

    bool waitForMenu(int timeoutMs)
    {
        bool held = false;
        appWaitForScreen(
            screen, timeoutMs,
            [this](const AppImage& grab) { return appDifferenceFromPicture(grab, menu) < showsPicture; },
            &held);
        return held;
    }

    // The screen once it has stopped changing (two grabs alike), or the last grab.
    AppImage settled(int timeoutMs = 3000)
    {
        AppImage previous = screen.grab();
        for (int waited = 0; waited < timeoutMs; waited += 150) {
            appSleepMs(150);
            AppImage now = screen.grab();
            if (difference(previous, now, wholePicture) < 0.2) {
                return now;
            }
            previous = now;
        }
        return previous;
    }

    void pause() { appPressKey("p", 80); }

    // Holds a key for a while during play, then pauses; returns the frozen picture.
    AppImage holdThenFreeze(const std::string& key, int holdMs)
    {
        pause(); // go on
        appHoldKey(key, true);
        appSleepMs(holdMs);
        pause(); // freezes with the key still down
        appHoldKey(key, false);
        return settled();
    }

    AppScreen screen;
    AppGameFolder folder;
    AppImage splash;
    AppImage menu;
};

TEST_F(Session, APlayersWholeSession)
{
    AppGameProcess game(folder.path);

    // ---- the splash, then the menu ----
    // The models load in a few tenths of a second at most, so the splash may
    // be on screen for a few frames only: the screen is grabbed without a pause.
    bool splashSeen = false;
    bool menuSeen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!menuSeen && std::chrono::steady_clock::now() < deadline) {
        AppImage grab = screen.grab();
        if (grab.width > 0) {
            splashSeen = splashSeen || appDifferenceFromPicture(grab, splash) < showsPicture;
            menuSeen = appDifferenceFromPicture(grab, menu) < showsPicture;
        } else {
            appSleepMs(10);
        }
    }
    ASSERT_TRUE(menuSeen) << game.errorText();
    EXPECT_TRUE(splashSeen) << "the splash picture never showed before the menu";
    unsigned long window = screen.waitForGameWindow(5000);
    ASSERT_NE(window, 0u);
    screen.focus(window);

    // ---- two players ----
    appPressKey("F2");
    appSleepMs(1500); // the match opens with the ball flying to the first server
    pause();
    AppImage start = settled();
    EXPECT_GT(appDifferenceFromPicture(start, menu), 30.0) << "F2 started no match";

    // Sideways moves first, while the ball still hangs at the serve spot.
    Figures before = findFigures(start);
    ASSERT_TRUE(before.found) << "no figures on screen";
    AppImage rightMoved = holdThenFreeze("Right", 400);
    Figures afterRight = findFigures(rightMoved);
    ASSERT_TRUE(afterRight.found);
    EXPECT_GT(afterRight.apart(), before.apart() + 15) << "Right did not move the right figure away";

    AppImage leftMoved = holdThenFreeze("d", 400);
    Figures afterD = findFigures(leftMoved);
    ASSERT_TRUE(afterD.found);
    EXPECT_LT(afterD.apart(), afterRight.apart() - 15) << "D did not move the left figure towards the net";

    // Jumps, caught in the air by the pause: the jumper's shirt stands higher
    // than the other's (smaller y on screen).
    double levelBefore = afterD.rightY - afterD.leftY;
    AppImage rightJump = holdThenFreeze("Up", 150);
    Figures upJump = findFigures(rightJump);
    ASSERT_TRUE(upJump.found);
    EXPECT_LT(upJump.rightY - upJump.leftY, levelBefore - 8) << "Up made the right figure no jump";
    AppImage standing = holdThenFreeze("Left", 800); // a jump is over well before
    Figures landed = findFigures(standing);
    ASSERT_TRUE(landed.found);
    AppImage leftJump = holdThenFreeze("w", 150);
    Figures wJump = findFigures(leftJump);
    ASSERT_TRUE(wJump.found);
    EXPECT_LT(wJump.leftY - wJump.rightY, (landed.leftY - landed.rightY) - 8)
        << "W made the left figure no jump";

    // P freezes the picture (it is paused now) and P again lets it go on.
    appSleepMs(500);
    AppImage stillFrozen = screen.grab();
    EXPECT_LT(difference(leftJump, stillFrozen, wholePicture), 0.2) << "the pause let the picture move";
    AppImage resumed = holdThenFreeze("Right", 500);
    EXPECT_GT(difference(stillFrozen, resumed, wholePicture), 0.5) << "P did not resume the match";

    // F9: misty white, then back.
    double clear = brightness(resumed);
    pause();
    appPressKey("F9");
    appSleepMs(400);
    pause();
    AppImage misty = settled();
    EXPECT_GT(brightness(misty), clear + 20) << "F9 brought no white fog";
    pause();
    appPressKey("F9");
    appSleepMs(400);
    pause();
    AppImage clearAgain = settled();
    EXPECT_LT(brightness(clearAgain), brightness(misty) - 15) << "the fog stayed after F9 again";
    EXPECT_NEAR(brightness(clearAgain), clear, 12.0);

    // Esc leaves the match (from the pause too).
    appPressKey("Escape");
    EXPECT_TRUE(waitForMenu(5000)) << "Esc did not go back to the menu";
    EXPECT_TRUE(game.running());

    // ---- against the computer, with nobody at the keys ----
    appPressKey("F1");
    appSleepMs(2000);
    // The digits at 0 : 0 (a grab where both are seen clearly).
    ScoreDigits atStart;
    for (int tries = 0; tries < 30 && !atStart.found; ++tries) {
        atStart = findScoreDigits(screen.grab());
        appSleepMs(100);
    }
    ASSERT_TRUE(atStart.found) << "the score digits were not found on screen";
    // The computer has scored once the left digit has changed its shape (at
    // 0 : 0 a grab differs from the first by about 0.1) and clearly more than
    // the right one, in three grabs in a row.
    int changedInARow = 0;
    for (int tries = 0; tries < 600 && changedInARow < 3; ++tries) {
        ScoreDigits now = findScoreDigits(screen.grab());
        double leftChange = now.found ? unlikeness(now.left, atStart.left) : 0;
        double rightChange = now.found ? unlikeness(now.right, atStart.right) : 1;
        bool changed = leftChange > 0.3 && leftChange > rightChange + 0.15;
        changedInARow = changed ? changedInARow + 1 : 0;
        appSleepMs(100);
    }
    EXPECT_EQ(changedInARow, 3) << "the computer scored nothing in a minute";

    // ---- Esc, Esc: back to the menu and out ----
    appPressKey("Escape");
    EXPECT_TRUE(waitForMenu(5000));
    appPressKey("Escape");
    EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
    EXPECT_TRUE(folder.has("cpu.cfg")) << "the first run wrote no cpu.cfg";
}

} // namespace
