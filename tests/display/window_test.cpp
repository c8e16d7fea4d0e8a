// The real program's window under Xvfb (no window manager): --window opens
// a window of the settings' size, Alt+Enter switches it to the full screen
// and back in the menu and in a match and the settings file keeps the
// choice, a resized window keeps the picture at 4:3 between black bars, a
// broken settings file is told line by line and the game still starts, the
// command line's --window and --fullscreen win over the settings for one run,
// the close button ends the game, and --help, --version and unknown options.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/icon.h"
#include "tests/support/app_program.h"

namespace {

constexpr double showsPicture = 12.0;
constexpr double showsSomethingElse = 30.0;

// A window's place on the screen.
struct Place {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs a shell command; its exit code.
int runShell(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class GameWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.open()) << "no X display";
        menu = appLoadJpeg(std::string(KALVORO_SOURCE_DIR) + "/data/texture/menu.jpg");
        ASSERT_GT(menu.width, 0) << "the menu picture could not be read";
    }

    Place placeOf(unsigned long window)
    {
        Place place;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(screen.display, window, &attributes) == 0) {
            return place;
        }
        ::Window child = 0;
        XTranslateCoordinates(screen.display, window, DefaultRootWindow(screen.display), 0, 0,
                              &place.x, &place.y, &child);
        place.width = attributes.width;
        place.height = attributes.height;
        return place;
    }

    // Waits until the window has the size; its place then.
    bool waitForSize(unsigned long window, int width, int height, Place* place)
    {
        for (int waited = 0; waited < 10000; waited += 50) {
            *place = placeOf(window);
            if (place->width == width && place->height == height) {
                return true;
            }
            appSleepMs(50);
        }
        return false;
    }

    static AppImage crop(const AppImage& image, const Place& place)
    {
        AppImage out;
        if (place.x < 0 || place.y < 0 || place.x + place.width > image.width ||
            place.y + place.height > image.height) {
            return out;
        }
        out.width = place.width;
        out.height = place.height;
        out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
        for (int y = 0; y < out.height; ++y) {
            std::memcpy(&out.rgb[static_cast<size_t>(y) * out.width * 3], image.at(place.x, place.y + y),
                        static_cast<size_t>(out.width) * 3);
        }
        return out;
    }

    // Waits until the window's place shows the menu (at 4:3 inside it).
    bool menuIn(const Place& place, int timeoutMs = 20000)
    {
        bool held = false;
        AppImage image = appWaitForScreen(
            screen, timeoutMs,
            [&](const AppImage& grab) {
                return appDifferenceFromPicture(crop(grab, place), menu) < showsPicture;
            },
            &held);
        lastDifference = appDifferenceFromPicture(crop(image, place), menu);
        return held;
    }

    bool somethingElseIn(const Place& place, int timeoutMs = 10000)
    {
        bool held = false;
        AppImage image = appWaitForScreen(
            screen, timeoutMs,
            [&](const AppImage& grab) {
                return appDifferenceFromPicture(crop(grab, place), menu) > showsSomethingElse;
            },
            &held);
        lastDifference = appDifferenceFromPicture(crop(image, place), menu);
        return held;
    }

    // The brightest channel over a column or row band of the window's picture.
    uint8_t brightestIn(const Place& place, int x0, int y0, int x1, int y1)
    {
        AppImage image = crop(screen.grab(), place);
        if (image.width < x1 || image.height < y1) {
            return 255; // the window is not all on the screen
        }
        uint8_t brightest = 0;
        for (int y = y0; y < y1; y += 3) {
            for (int x = x0; x < x1; x += 3) {
                const uint8_t* p = image.at(x, y);
                brightest = std::max({brightest, p[0], p[1], p[2]});
            }
        }
        return brightest;
    }

    // Polls the file until it holds the text; false after ten seconds.
    static bool fileHolds(const std::string& path, const std::string& part)
    {
        for (int waited = 0; waited < 10000; waited += 50) {
            if (readFile(path).find(part) != std::string::npos) {
                return true;
            }
            appSleepMs(50);
        }
        return false;
    }

    static std::string settingsPath(const AppGameFolder& folder)
    {
        return folder.path + "/config/kalvoro/settings.ini";
    }

    static void writeSettingsFile(const AppGameFolder& folder, const std::string& text)
    {
        appfs::create_directories(folder.path + "/config/kalvoro");
        std::ofstream(settingsPath(folder)) << text;
    }

    AppScreen screen;
    AppImage menu;
    double lastDifference = 0;
};

} // namespace

TEST_F(GameWindow, AltEnterSwitchesBetweenTheWindowAndTheFullScreenAndIsKept)
{
    AppGameFolder folder;
    unsigned long window = 0;
    Place place;
    {
        AppGameProcess game(folder.path, {}, {"--window"});
        window = screen.waitForGameWindow(20000);
        ASSERT_NE(window, 0u) << game.errorText();
        // The window of the default size, in the middle of the 1024 x 768 screen.
        ASSERT_TRUE(waitForSize(window, 800, 600, &place)) << place.width << "x" << place.height;
        EXPECT_EQ(place.x, 112);
        EXPECT_EQ(place.y, 84);
        ASSERT_TRUE(menuIn(place)) << "difference " << lastDifference << "\n" << game.errorText();
        screen.focus(window);
        // The command line alone writes no settings.
        EXPECT_FALSE(folder.has("config/kalvoro/settings.ini"));

        // In the menu: to the full screen, and the settings keep it.
        appPressKey("alt+Return");
        ASSERT_TRUE(waitForSize(window, 1024, 768, &place)) << place.width << "x" << place.height;
        EXPECT_EQ(place.x, 0);
        EXPECT_EQ(place.y, 0);
        EXPECT_TRUE(menuIn(place)) << "difference " << lastDifference;
        EXPECT_NE(readFile(settingsPath(folder)).find("screen = fullscreen\n"), std::string::npos)
            << readFile(settingsPath(folder));

        // In a match: back to the window; the match goes on in it.
        screen.focus(window);
        appPressKey("F2");
        ASSERT_TRUE(somethingElseIn(place)) << "no match after F2; difference " << lastDifference;
        appPressKey("alt+Return");
        ASSERT_TRUE(waitForSize(window, 800, 600, &place)) << place.width << "x" << place.height;
        EXPECT_TRUE(somethingElseIn(place)) << "the match left the window; difference " << lastDifference;
        EXPECT_TRUE(game.running()) << game.errorText();
        EXPECT_NE(readFile(settingsPath(folder)).find("screen = window\n"), std::string::npos)
            << readFile(settingsPath(folder));

        // Paused: the switch shows the paused match at the new size, not a
        // black screen until play goes on (the floor fills the lower right).
        screen.focus(window);
        appPressKey("p");
        appSleepMs(300);
        appPressKey("alt+Return");
        ASSERT_TRUE(waitForSize(window, 1024, 768, &place)) << place.width << "x" << place.height;
        uint8_t lowerRight = 0;
        for (int waited = 0; waited < 3000 && lowerRight <= 40; waited += 100) {
            appSleepMs(100);
            lowerRight = brightestIn(place, 880, 620, 1020, 760);
        }
        EXPECT_GT(lowerRight, 40) << "the paused match was not drawn again after Alt+Enter";
        screen.focus(window);
        appPressKey("p");
        appPressKey("alt+Return");
        ASSERT_TRUE(waitForSize(window, 800, 600, &place)) << place.width << "x" << place.height;

        screen.focus(window);
        appPressKey("Escape");
        ASSERT_TRUE(menuIn(place, 10000)) << "no menu after Esc; difference " << lastDifference;
        appPressKey("Escape");
        EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
    }

    // The next start, with no option, opens the window the settings keep.
    AppGameProcess again(folder.path);
    window = screen.waitForGameWindow(20000);
    ASSERT_NE(window, 0u) << again.errorText();
    EXPECT_TRUE(waitForSize(window, 800, 600, &place)) << place.width << "x" << place.height;
    EXPECT_TRUE(menuIn(place)) << "difference " << lastDifference;
    screen.focus(window);
    appPressKey("Escape");
    EXPECT_EQ(again.waitExit(10000), 0) << again.errorText();
}

TEST_F(GameWindow, AResizedWindowKeepsThePictureAt4By3BetweenBlackBars)
{
    AppGameFolder folder;
    writeSettingsFile(folder, "screen = window\nwindow = 900x500\n");
    AppGameProcess game(folder.path);
    unsigned long window = screen.waitForGameWindow(20000);
    ASSERT_NE(window, 0u) << game.errorText();
    Place place;
    ASSERT_TRUE(waitForSize(window, 900, 500, &place)) << place.width << "x" << place.height;
    // Wider than 4:3: the picture 666 x 500 in the middle, bars at the sides.
    ASSERT_TRUE(menuIn(place)) << "difference " << lastDifference << "\n" << game.errorText();
    EXPECT_LE(brightestIn(place, 0, 0, 110, 500), 8);
    EXPECT_LE(brightestIn(place, 790, 0, 900, 500), 8);

    // Taller than 4:3: the picture 600 x 450, bars above and below.
    XMoveResizeWindow(screen.display, window, 200, 30, 600, 700);
    XSync(screen.display, False);
    ASSERT_TRUE(waitForSize(window, 600, 700, &place)) << place.width << "x" << place.height;
    EXPECT_TRUE(menuIn(place, 10000)) << "difference " << lastDifference;
    EXPECT_LE(brightestIn(place, 0, 0, 600, 120), 8);
    EXPECT_LE(brightestIn(place, 0, 580, 600, 700), 8);
    // The new size is kept for the next start once the resize has ended,
    // while the game goes on: a crash or a kill later loses nothing.
    EXPECT_TRUE(fileHolds(settingsPath(folder), "window = 600x700\n")) << readFile(settingsPath(folder));

    // With no window manager to hold the window to its smallest size: kept
    // as the smallest size the game opens, which the next start takes.
    XMoveResizeWindow(screen.display, window, 200, 30, 200, 150);
    XSync(screen.display, False);
    ASSERT_TRUE(waitForSize(window, 200, 150, &place)) << place.width << "x" << place.height;
    EXPECT_TRUE(fileHolds(settingsPath(folder), "window = 320x240\n")) << readFile(settingsPath(folder));
    EXPECT_TRUE(game.running()) << game.errorText();

    screen.focus(window);
    appPressKey("Escape");
    EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
    const std::string settings = readFile(settingsPath(folder));
    EXPECT_NE(settings.find("window = 320x240\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("screen = window\n"), std::string::npos) << settings;
}

TEST_F(GameWindow, ABrokenSettingsFileIsToldLineByLineAndTheGameStarts)
{
    AppGameFolder folder;
    writeSettingsFile(folder, "volume = loud\nleft.jump = Up\n\x01\x02\x03\nscreen = window\n");
    AppGameProcess game(folder.path);
    unsigned long window = screen.waitForGameWindow(20000);
    ASSERT_NE(window, 0u) << game.errorText();
    Place place;
    ASSERT_TRUE(waitForSize(window, 800, 600, &place)) << place.width << "x" << place.height;
    ASSERT_TRUE(menuIn(place)) << "difference " << lastDifference;
    screen.focus(window);
    appPressKey("Escape");
    EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
    const std::string errors = game.errorText();
    const std::string file = settingsPath(folder);
    EXPECT_NE(errors.find("kalvoro: " + file +
                          " line 1: volume \"loud\" is not a number from 0 to 100; using 100\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("kalvoro: " + file +
                          " line 2: left.jump Up is right.jump's key; this binding is dropped, using W\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find(" line 3: \"???\" is not a setting"), std::string::npos) << errors;
    // The file is the player's: only a change of a setting rewrites it.
    EXPECT_NE(readFile(file).find("volume = loud"), std::string::npos);
}

// The command line wins over the settings for one run, and the window's
// close button ends the game in either mode.
TEST_F(GameWindow, TheCommandLineWinsForOneRunAndTheCloseButtonEndsIt)
{
    struct Case {
        const char* settings;
        const char* option;
        int width, height; // the window's size this run
    };
    const Case cases[] = {
        {"screen = window\n", "--fullscreen", 1024, 768},
        {"screen = fullscreen\nwindow = 640x480\n", "--window", 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        AppGameFolder folder;
        writeSettingsFile(folder, c.settings);
        AppGameProcess game(folder.path, {}, {c.option});
        unsigned long window = screen.waitForGameWindow(20000);
        ASSERT_NE(window, 0u) << game.errorText();
        Place place;
        ASSERT_TRUE(waitForSize(window, c.width, c.height, &place)) << place.width << "x" << place.height;
        ASSERT_TRUE(menuIn(place)) << "difference " << lastDifference;
        screen.close(window);
        EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
        EXPECT_EQ(readFile(settingsPath(folder)), c.settings);
    }
}

// What the window manager is told, read with xprop as a dock reads it: the
// game's own icon (the desktop entry's picture, drawn as the game draws it)
// in _NET_WM_ICON, and the window class the desktop entry names in
// StartupWMClass, so that the two are paired.
TEST_F(GameWindow, ItsIconIsTheGamesAndItsClassTheDesktopEntrys)
{
    if (runShell("command -v xprop >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xprop is not installed (x11-utils in tools/packages.txt)";
    }
    AppGameFolder folder;
    AppGameProcess game(folder.path, {}, {"--window"});
    const unsigned long window = screen.waitForGameWindow(20000);
    ASSERT_NE(window, 0u) << game.errorText();
    const std::string out = folder.path + "/xprop.txt";
    ASSERT_EQ(runShell("xprop -id " + std::to_string(window) + " -f _NET_WM_ICON 32c _NET_WM_ICON WM_CLASS >" + out +
                       " 2>&1"),
              0)
        << readFile(out);
    const std::string props = readFile(out);

    // WM_CLASS(STRING) = "Ruskala", "Ruskala": instance, then class.
    const size_t classAt = props.find("WM_CLASS(STRING) = ");
    ASSERT_NE(classAt, std::string::npos) << props;
    const std::string classLine = props.substr(classAt, props.find('\n', classAt) - classAt);
    const size_t lastQuote = classLine.rfind('"');
    const size_t openQuote = classLine.rfind('"', lastQuote - 1);
    const std::string windowClass = classLine.substr(openQuote + 1, lastQuote - openQuote - 1);
    EXPECT_EQ(windowClass, "Ruskala") << classLine;
    const std::string entry = readFile(KALVORO_SOURCE_DIR "/packaging/kalvoro.desktop.in");
    EXPECT_NE(entry.find("\nStartupWMClass=" + windowClass + "\n"), std::string::npos) << entry;

    // _NET_WM_ICON(CARDINAL) = 64, 64, then 64 x 64 pixels as ARGB.
    const size_t iconAt = props.find("_NET_WM_ICON(CARDINAL) = ");
    ASSERT_NE(iconAt, std::string::npos) << props.substr(0, 300);
    std::vector<uint32_t> values;
    {
        std::istringstream list(props.substr(iconAt + std::strlen("_NET_WM_ICON(CARDINAL) = ")));
        std::string word;
        while (list >> word && values.size() < 2 + 64 * 64) {
            values.push_back(static_cast<uint32_t>(std::stoul(word)));
        }
    }
    ASSERT_EQ(values.size(), 2u + 64 * 64);
    EXPECT_EQ(values[0], 64u);
    EXPECT_EQ(values[1], 64u);
    std::vector<uint8_t> rgba;
    std::string error;
    ASSERT_TRUE(drawIcon(gameIconSvg, 64, &rgba, &error)) << error;
    int differ = 0;
    for (int i = 0; i < 64 * 64; ++i) {
        const uint8_t* p = &rgba[static_cast<size_t>(i) * 4];
        const uint32_t argb = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        differ += values[2 + i] == argb ? 0 : 1;
    }
    EXPECT_EQ(differ, 0) << "pixels of the window's icon not the game's";

    screen.focus(window);
    appPressKey("Escape");
    EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
}

TEST(CommandLine, HelpVersionAndAnUnknownOption)
{
    const std::string program = KALVORO_BINARY_DIR "/kalvoro";
    char pattern[] = "/tmp/kalvoro-options-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string out = std::string(pattern) + "/out.txt";
    const std::string err = std::string(pattern) + "/err.txt";
    const std::string redirect = " >" + out + " 2>" + err;

    EXPECT_EQ(runShell(program + " --version" + redirect), 0);
    EXPECT_EQ(readFile(out), "kalvoro 1.1\n");
    EXPECT_EQ(runShell(program + " --help" + redirect), 0);
    EXPECT_EQ(readFile(out).rfind("Usage: kalvoro [options]\n", 0), 0u) << readFile(out);
    EXPECT_NE(readFile(out).find("  --window "), std::string::npos);
    EXPECT_NE(readFile(out).find("  --fullscreen "), std::string::npos);
    EXPECT_EQ(runShell(program + " --sideways" + redirect), 2);
    EXPECT_EQ(readFile(out), "");
    EXPECT_EQ(readFile(err).rfind("kalvoro: unknown option --sideways\n\nUsage: kalvoro", 0), 0u)
        << readFile(err);
    // A computer's level the game does not know is a bad command line too.
    EXPECT_EQ(runShell(program + " --computer expert" + redirect), 2);
    EXPECT_EQ(readFile(err).rfind("kalvoro: --computer expert: the level must be easy, normal or hard\n\nUsage:", 0),
              0u)
        << readFile(err);
    appfs::remove_all(pattern);
}
