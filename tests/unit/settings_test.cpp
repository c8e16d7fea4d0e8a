// The settings file: what each line sets, what a bad line gets (one warning
// naming the line, the default kept), key bindings and their clashes, and
// writing the file whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/scancodes.h"
#include "settings/settings.h"
#include "tests/support/temp_folder.h"

namespace {

// Empties the list first, so a vector reused over several calls holds only the last text's
// warnings. The name passed here is the one the warnings begin with; the text itself comes from
// the string, not from a file.
Settings parse(const std::string& text, std::vector<std::string>* warnings)
{
    warnings->clear();
    return parseSettings(text, "settings.ini", warnings);
}

// Puts one warning on each line, for the failure messages: when a count is wrong, the output shows
// which warnings came.
std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

// Takes the file in one go, line ends included, for an exact comparison. A file that can't be
// opened gives an empty string, so the comparison fails instead of throwing.
std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A fresh folder for one test. Its path stays empty if the folder couldn't be made, so a test that
// writes should check it first. The destructor also runs when an ASSERT leaves the test early.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // An array rather than a pointer to a literal, because mkdtemp writes the final name over
        // the X's in place.
        char pattern[] = "/tmp/kalvoro-settings-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
    }
    ~ScratchFolder() { leaveAndRemoveFolder("", path); }
    std::string path;
};

} // namespace

TEST(Settings, NoFileAndAnEmptyFileAreTheGameAsItWas)
{
    std::vector<std::string> warnings;
    const Settings defaults;
    for (const char* text : {"", "\n\n# nothing set\n; nor here\n   \n"}) {
        Settings s = parse(text, &warnings);
        EXPECT_TRUE(warnings.empty()) << joined(warnings);
        EXPECT_TRUE(s.fullScreen);
        EXPECT_EQ(s.windowWidth, 800);
        EXPECT_EQ(s.windowHeight, 600);
        // A width of 0 is how "auto" is held; the bad drawing lines further down fall back to the
        // same value.
        EXPECT_EQ(s.drawingWidth, 0);
        EXPECT_EQ(s.pads, PadOrder::Auto);
        EXPECT_EQ(s.volume, 100);
        EXPECT_TRUE(s.captions);
        // Comparing the written-out text also covers settings that have no check of their own
        // above.
        EXPECT_EQ(settingsText(s), settingsText(defaults));
    }
    EXPECT_EQ(defaults.keys[0].names[MoveLeft], "A");
    EXPECT_EQ(defaults.keys[0].names[Jump], "W");
    EXPECT_EQ(defaults.keys[1].names[MoveRight], "Right");
    // This call takes a player and an action but no Settings, so it looks at the bindings in force
    // and not at those parsed above.
    EXPECT_EQ(actionScanCode(0, MoveLeft), DIK_A);
    EXPECT_EQ(actionScanCode(1, Jump), DIK_UP);

    ScratchFolder folder;
    Settings missing = readSettings(folder.path + "/kalvoro/settings.ini");
    EXPECT_EQ(settingsText(missing), settingsText(defaults));
}

TEST(Settings, EveryLineSetsItsSetting)
{
    std::vector<std::string> warnings;
    // The spelling varies on purpose: a carriage return, capitals in a name, spaces around the x
    // and around the line, none after an equals sign, key names in the wrong case, and a last line
    // without a newline.
    Settings s = parse("screen = window\r\n"
                       "WINDOW=1024 x 768\n"
                       "  drawing =1440x1080  \n"
                       "left.left = j\n"
                       "left.right = L\n"
                       "left.jump = i\n"
                       "right.left = Keypad 4\n"
                       "right.right = keypad 6\n"
                       "right.jump = Right Shift\n"
                       "pads = Swapped\n"
                       "volume = 35\n"
                       "captions = off",
                       &warnings);
    EXPECT_TRUE(warnings.empty()) << joined(warnings);
    EXPECT_FALSE(s.fullScreen);
    EXPECT_EQ(s.windowWidth, 1024);
    EXPECT_EQ(s.windowHeight, 768);
    EXPECT_EQ(s.drawingWidth, 1440);
    EXPECT_EQ(s.drawingHeight, 1080);
    // Names are kept as SDL spells them.
    EXPECT_EQ(s.keys[0].names[MoveLeft], "J");
    EXPECT_EQ(s.keys[0].names[Jump], "I");
    EXPECT_EQ(s.keys[1].names[MoveLeft], "Keypad 4");
    EXPECT_EQ(s.keys[1].names[MoveRight], "Keypad 6");
    EXPECT_EQ(s.keys[1].names[Jump], "Right Shift");
    EXPECT_EQ(s.pads, PadOrder::Swapped);
    EXPECT_EQ(s.volume, 35);
    EXPECT_FALSE(s.captions);

    // What is written reads back the same, without a warning.
    Settings again = parse(settingsText(s), &warnings);
    // The second parse emptied the list, so anything in it now comes from the written text.
    EXPECT_TRUE(warnings.empty()) << joined(warnings);
    EXPECT_EQ(settingsText(again), settingsText(s));
}

TEST(Settings, EachBadLineGetsOneWarningWithItsLineAndTheDefault)
{
    struct Case {
        const char* line;
        const char* warning; // after "settings.ini line 2: "
    };
    // A value that can't be understood is quoted in its warning; one that is understood but
    // refused is not. So "big" is quoted while 1920x1080 is not: it is a proper size, but 1920 x 3
    // = 5760 and 1080 x 4 = 4320 differ, so it isn't 4:3. Likewise "Hyperjump" is quoted, and p
    // appears as P, the key's proper name.
    const Case cases[] = {
        {"screen = huge", "screen \"huge\" is neither fullscreen nor window; using fullscreen"},
        {"window = 100x100", "window \"100x100\" is not a size from 320x240 to 16384x16384; using 800x600"},
        {"window = wide", "window \"wide\" is not a size from 320x240 to 16384x16384; using 800x600"},
        {"window = -800x600", "window \"-800x600\" is not a size from 320x240 to 16384x16384; using 800x600"},
        {"drawing = 1920x1080", "drawing 1920x1080 is not 4:3 (like 1024x768); using auto"},
        {"drawing = big", "drawing \"big\" is neither auto nor a size like 1024x768; using auto"},
        {"drawing = 99999999x1", "drawing \"99999999x1\" is neither auto nor a size like 1024x768; using auto"},
        {"pads = both", "pads \"both\" is not auto, swapped or off; using auto"},
        {"volume = 101", "volume \"101\" is not a number from 0 to 100; using 100"},
        {"volume = -5", "volume \"-5\" is not a number from 0 to 100; using 100"},
        {"volume =", "volume \"\" is not a number from 0 to 100; using 100"},
        {"captions = maybe", "captions \"maybe\" is neither on nor off; using on"},
        {"left.jump = Hyperjump", "left.jump \"Hyperjump\" is not a key name SDL knows; using W"},
        {"right.left = Escape", "right.left Escape is one of the game's own keys (Esc, P, F1, F2, F9); using Left"},
        {"left.jump = p", "left.jump P is one of the game's own keys (Esc, P, F1, F2, F9); using W"},
        {"speed = 11", "unknown setting \"speed\"; ignored"},
        {"[kalvoro]", "\"[kalvoro]\" is not a setting (name = value); ignored"},
        {"\x01\xff junk", "\"\x01\xff junk\" is not a setting (name = value); ignored"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        // A good line on each side: the bad one spoils neither.
        Settings s = parse(std::string("volume = 40\n") + c.line + "\ncaptions = off\n", &warnings);
        std::string expected = std::string("settings.ini line 2: ") + c.warning;
        // The two unprintable bytes are each shown as a question mark, so the table's text can't
        // be compared as it stands for this case.
        if (std::string(c.line).find('\x01') != std::string::npos) {
            expected = "settings.ini line 2: \"?? junk\" is not a setting (name = value); ignored";
        }
        ASSERT_EQ(warnings.size(), 1u) << c.line << "\n" << joined(warnings);
        EXPECT_EQ(warnings[0], expected);
        // True when the line starts with "volume". Such a line follows the good "volume = 40" and
        // puts the default 100 back; it does not leave the 40 standing.
        const bool volumeLine = std::string(c.line).rfind("volume", 0) == 0;
        EXPECT_EQ(s.volume, volumeLine ? 100 : 40) << c.line;
        // Holds for "captions = maybe" too: the warning falls back to on, then the good line after
        // it sets off.
        EXPECT_FALSE(s.captions) << c.line;
        EXPECT_EQ(s.windowWidth, 800) << c.line;
        EXPECT_EQ(s.drawingWidth, 0) << c.line;
        EXPECT_EQ(s.keys[0].names[Jump], "W") << c.line;
        EXPECT_EQ(s.keys[1].names[MoveLeft], "Left") << c.line;
    }
}

TEST(Settings, TwoActionsOnOneKeyDropTheLaterBinding)
{
    std::vector<std::string> warnings;
    // Two bindings in the file: the second goes.
    Settings s = parse("left.jump = Space\nright.jump = space\n", &warnings);
    ASSERT_EQ(warnings.size(), 1u) << joined(warnings);
    // The warning names both lines, and "space" clashes with "Space" because the names are
    // compared after SDL's spelling is applied.
    EXPECT_EQ(warnings[0], "settings.ini line 2: right.jump Space is already left.jump's key (line 1); "
                           "this binding is dropped, using Up");
    EXPECT_EQ(s.keys[0].names[Jump], "Space");
    EXPECT_EQ(s.keys[1].names[Jump], "Up");

    // A binding onto a key another action keeps by default is the later one.
    s = parse("left.jump = Up\n", &warnings);
    ASSERT_EQ(warnings.size(), 1u) << joined(warnings);
    // No line number for right.jump here, since its key is a default and stands nowhere in the
    // file.
    EXPECT_EQ(warnings[0], "settings.ini line 1: left.jump Up is right.jump's key; this binding is "
                           "dropped, using W");
    EXPECT_EQ(s.keys[0].names[Jump], "W");
    EXPECT_EQ(s.keys[1].names[Jump], "Up");

    // Swapping two keys takes both lines, and then nothing clashes.
    s = parse("left.left = W\nleft.jump = A\nright.left = Right\nright.right = Left\n", &warnings);
    // Clashes have to be judged once the whole text is read. After the first line alone, left.left
    // would hold W together with left.jump's default, and a check at that point would drop a good
    // binding.
    EXPECT_TRUE(warnings.empty()) << joined(warnings);
    EXPECT_EQ(s.keys[0].names[MoveLeft], "W");
    EXPECT_EQ(s.keys[0].names[Jump], "A");
    EXPECT_EQ(s.keys[1].names[MoveLeft], "Right");
    EXPECT_EQ(s.keys[1].names[MoveRight], "Left");

    // A chain: left.jump's drop sends it back to W, which left.left took;
    // that binding goes in turn. Every action ends on a key of its own.
    s = parse("left.left = W\nleft.jump = Left\n", &warnings);
    // One warning for each dropped binding. Left belongs to right.left by default, so left.jump
    // returns to W; only then does left.left's W clash, so a single pass over the bindings could
    // miss it.
    EXPECT_EQ(warnings.size(), 2u) << joined(warnings);
    EXPECT_EQ(s.keys[0].names[MoveLeft], "A");
    EXPECT_EQ(s.keys[0].names[Jump], "W");
    EXPECT_EQ(s.keys[1].names[MoveLeft], "Left");
}

TEST(Settings, TheFileIsWrittenWholeAndReadBack)
{
    ScratchFolder folder;
    // With an empty path the file below would be aimed at /config in the root folder, so the test
    // stops here.
    ASSERT_FALSE(folder.path.empty());
    // The folders on the way are made.
    const std::string path = folder.path + "/config/kalvoro/settings.ini";
    Settings s;
    s.fullScreen = false;
    s.windowWidth = 1280;
    s.windowHeight = 960;
    s.keys[1].names[Jump] = "Keypad 0";
    ASSERT_TRUE(writeSettings(path, s));
    EXPECT_EQ(readText(path), settingsText(s));
    Settings back = readSettings(path);
    EXPECT_EQ(settingsText(back), settingsText(s));

    // Written again over the old file; no temporary file is left beside it.
    s.fullScreen = true;
    ASSERT_TRUE(writeSettings(path, s));
    EXPECT_TRUE(readSettings(path).fullScreen);
    const std::string listing = folder.path + "/config/kalvoro";
    // ls -A counts hidden names as well but not "." and "..", so a count of 1 means settings.ini
    // is alone.
    EXPECT_EQ(std::system(("test $(ls -A '" + listing + "' | wc -l) -eq 1").c_str()), 0);

    // A folder that can't be made: false, and the game goes on.
    const std::string blocked = folder.path + "/file";
    // The temporary stream closes at the end of this statement, so the plain file is in place
    // before a folder is asked for beneath it.
    std::ofstream(blocked) << "not a folder";
    EXPECT_FALSE(writeSettings(blocked + "/kalvoro/settings.ini", s));
}

TEST(Settings, TheFileIsFoundUnderTheConfigFolder)
{
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    // Copied because the calls to setenv and unsetenv below may invalidate what getenv returned.
    // Afterwards the old pointers serve only to tell whether a variable was set.
    const std::string savedConfig = oldConfig != nullptr ? oldConfig : "";
    const std::string savedHome = oldHome != nullptr ? oldHome : "";

    setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    setenv("HOME", "/home/player", 1);
    EXPECT_EQ(settingsFilePath(), "/somewhere/config/kalvoro/settings.ini");
    // Empty or relative: not a place, HOME's .config is.
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(settingsFilePath(), "/home/player/.config/kalvoro/settings.ini");
    setenv("XDG_CONFIG_HOME", "config", 1);
    EXPECT_EQ(settingsFilePath(), "/home/player/.config/kalvoro/settings.ini");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    // With neither variable there is no place for the file, and the path is empty.
    EXPECT_EQ(settingsFilePath(), "");

    // The checks above are EXPECTs, which don't leave the test, so a failed one still gets here
    // and later tests see the old environment. A variable that wasn't set before needs nothing:
    // both were just removed.
    if (oldConfig != nullptr) {
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    }
    if (oldHome != nullptr) {
        setenv("HOME", savedHome.c_str(), 1);
    }
}
