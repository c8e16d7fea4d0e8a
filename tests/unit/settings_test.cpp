// The settings file: what each line sets, what a bad line gets (one warning
// naming the line, what was there kept), key bindings and their clashes,
// and writes that lose nothing the player wrote.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/scancodes.h"
#include "settings/settings.h"
#include "tests/support/temp_folder.h"

namespace {

// Most tests here feed text through parse(), which gives a Settings and a list of warnings, then
// check the fields, the exact wording of the warnings, or settingsText(), which turns a Settings
// back into text so that two of them compare in one step. Tests that need real files make a
// ScratchFolder and go through readSettings() and writeSettings(), then look at the bytes,
// permissions and names left on disk. The last test lets a SettingsKeeper write on its own and
// polls the file for the result.
Settings parse(const std::string& text, std::vector<std::string>* warnings)
{
    // Tests hand the same vector to several calls; clearing it here makes each count cover the
    // latest text only.
    warnings->clear();
    return parseSettings(text, "settings.ini", warnings);
}

// The last line ends in a newline too, so listing() of a folder with one file compares equal to
// "settings.ini\n", not to the bare name.
std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

// Follows a symlink to the file behind it. A file that can't be opened reads as "", so callers
// that must tell missing from empty check that some other way.
std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A folder of its own for one test, removed when the object goes out of scope, which also covers a
// test that an ASSERT ends early.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/kalvoro-settings-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
    }
    ~ScratchFolder() { leaveAndRemoveFolder("", path); }
    // Stays empty when the folder could not be made.
    std::string path;
};

} // namespace

TEST(Settings, NoFileAndAnEmptyFileAreTheGameAsItWas)
{
    std::vector<std::string> warnings;
    const Settings defaults;
    // The second text holds each kind of line that sets nothing: blank, a # comment, a ; comment
    // and one of spaces only.
    for (const char* text : {"", "\n\n# nothing set\n; nor here\n   \n"}) {
        Settings s = parse(text, &warnings);
        EXPECT_TRUE(warnings.empty()) << joined(warnings);
        EXPECT_TRUE(s.fullScreen);
        EXPECT_EQ(s.windowWidth, 800);
        EXPECT_EQ(s.windowHeight, 600);
        // A drawing width of 0 stands for "auto".
        EXPECT_EQ(s.drawingWidth, 0);
        EXPECT_EQ(s.pads, PadOrder::Auto);
        EXPECT_EQ(s.volume, 100);
        EXPECT_TRUE(s.captions);
        EXPECT_EQ(s.computer, ComputerLevel::Normal);
        // Comparing the written form also covers what the checks above leave out, such as the key
        // names.
        EXPECT_EQ(settingsText(s), settingsText(defaults));
    }
    EXPECT_EQ(defaults.keys[0].names[MoveLeft], "A");
    EXPECT_EQ(defaults.keys[0].names[Jump], "W");
    EXPECT_EQ(defaults.keys[1].names[MoveRight], "Right");
    // Bindings are stored as SDL key names while the lookup by side and action gives DIK codes;
    // these two lines hold the two forms of the defaults together, one key for each side.
    EXPECT_EQ(actionScanCode(0, MoveLeft), DIK_A);
    EXPECT_EQ(actionScanCode(1, Jump), DIK_UP);

    // Neither the file nor the kalvoro folder around it exists here, and reading still gives plain
    // defaults.
    ScratchFolder folder;
    Settings missing = readSettings(folder.path + "/kalvoro/settings.ini");
    EXPECT_EQ(settingsText(missing), settingsText(defaults));
}

TEST(Settings, EveryLineSetsItsSetting)
{
    std::vector<std::string> warnings;
    // The lines vary on purpose: a CRLF ending, a name in capitals, spaces around the line, around
    // the x and on one side of the =, key names in the wrong case, and a last line with no
    // newline.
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
                       "captions = off\n"
                       "computer = Hard",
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
    EXPECT_EQ(s.computer, ComputerLevel::Hard);

    // What is written reads back the same, without a warning.
    Settings again = parse(settingsText(s), &warnings);
    EXPECT_TRUE(warnings.empty()) << joined(warnings);
    EXPECT_EQ(settingsText(again), settingsText(s));
}

TEST(Settings, EachBadLineGetsOneWarningWithItsLineAndTheDefault)
{
    struct Case {
        const char* line;
        const char* warning; // after "settings.ini line 2: "
    };
    // A value that can't be understood is quoted in its warning; one that was understood but
    // refused is named without quotes. So 1920x1080 stands bare: it is a size, but 1920 * 3 = 5760
    // and 1080 * 4 = 4320, so it is not 4:3. The texts are compared in full, so a change of
    // wording in the parser has to be made here as well.
    const Case cases[] = {
        {"screen = huge", "screen \"huge\" is neither fullscreen nor window; using fullscreen"},
        {"window = 100x100", "window \"100x100\" is not a size from 320x240 to 16384x16384; using 800x600"},
        {"window = wide", "window \"wide\" is not a size from 320x240 to 16384x16384; using 800x600"},
        {"window = -800x600", "window \"-800x600\" is not a size from 320x240 to 16384x16384; using 800x600"},
        {"drawing = 1920x1080", "drawing 1920x1080 is not 4:3 (like 1024x768); using auto"},
        {"drawing = big", "drawing \"big\" is neither auto nor a size like 1024x768; using auto"},
        {"drawing = 99999999x1", "drawing \"99999999x1\" is neither auto nor a size like 1024x768; using auto"},
        {"pads = both", "pads \"both\" is not auto, swapped or off; using auto"},
        // The line before set the volume: that is what stays.
        {"volume = 101", "volume \"101\" is not a number from 0 to 100; using 40"},
        {"volume = -5", "volume \"-5\" is not a number from 0 to 100; using 40"},
        {"volume =", "volume \"\" is not a number from 0 to 100; using 40"},
        {"captions = maybe", "captions \"maybe\" is neither on nor off; using on"},
        {"computer = expert", "computer \"expert\" is not easy, normal or hard; using normal"},
        {"computer =", "computer \"\" is not easy, normal or hard; using normal"},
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
        if (std::string(c.line).find('\x01') != std::string::npos) {
            expected = "settings.ini line 2: \"?? junk\" is not a setting (name = value); ignored";
        }
        // Has to be an ASSERT: the next line reads warnings[0], which an empty list doesn't have.
        ASSERT_EQ(warnings.size(), 1u) << c.line << "\n" << joined(warnings);
        EXPECT_EQ(warnings[0], expected);
        EXPECT_EQ(s.volume, 40) << c.line;
        EXPECT_FALSE(s.captions) << c.line;
        // From here on, the settings that some of the bad lines aimed at still hold their
        // defaults, so a refused value was not stored along with its warning.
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
    // The warning names both lines when both bindings come from the file; in the next case the
    // other key is a default and there is no second line to name.
    EXPECT_EQ(warnings[0], "settings.ini line 2: right.jump Space is already left.jump's key (line 1); "
                           "this binding is dropped, using Up");
    EXPECT_EQ(s.keys[0].names[Jump], "Space");
    EXPECT_EQ(s.keys[1].names[Jump], "Up");

    // A binding onto a key another action keeps by default is the later one.
    s = parse("left.jump = Up\n", &warnings);
    ASSERT_EQ(warnings.size(), 1u) << joined(warnings);
    EXPECT_EQ(warnings[0], "settings.ini line 1: left.jump Up is right.jump's key; this binding is "
                           "dropped, using W");
    EXPECT_EQ(s.keys[0].names[Jump], "W");
    EXPECT_EQ(s.keys[1].names[Jump], "Up");

    // Swapping two keys takes both lines, and then nothing clashes.
    s = parse("left.left = W\nleft.jump = A\nright.left = Right\nright.right = Left\n", &warnings);
    // left.left takes W a line before left.jump gives it up, and no warning comes: a clash is
    // judged by the bindings the whole file ends with, not line by line.
    EXPECT_TRUE(warnings.empty()) << joined(warnings);
    EXPECT_EQ(s.keys[0].names[MoveLeft], "W");
    EXPECT_EQ(s.keys[0].names[Jump], "A");
    EXPECT_EQ(s.keys[1].names[MoveLeft], "Right");
    EXPECT_EQ(s.keys[1].names[MoveRight], "Left");

    // A chain: left.jump's drop sends it back to W, which left.left took;
    // that binding goes in turn. Every action ends on a key of its own.
    s = parse("left.left = W\nleft.jump = Left\n", &warnings);
    // One warning for each dropped binding: left.jump loses Left to right.left's default and falls
    // back to W, then left.left loses W and falls back to A.
    EXPECT_EQ(warnings.size(), 2u) << joined(warnings);
    EXPECT_EQ(s.keys[0].names[MoveLeft], "A");
    EXPECT_EQ(s.keys[0].names[Jump], "W");
    EXPECT_EQ(s.keys[1].names[MoveLeft], "Left");
}

TEST(Settings, TheFileIsWrittenWholeAndReadBack)
{
    ScratchFolder folder;
    // With an empty path the file names below would start at the root of the file system, so the
    // test stops here instead.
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
    // ls -A lists hidden names as well, so a leftover temporary file counts even if its name
    // starts with a dot. The shell's test exits with 0 only when exactly one name is there.
    EXPECT_EQ(std::system(("test $(ls -A '" + listing + "' | wc -l) -eq 1").c_str()), 0);

    // A folder that can't be made: false, and the game goes on.
    const std::string blocked = folder.path + "/file";
    // The unnamed stream closes at the end of this statement, so the file is on disk before the
    // next line tries to use it as a folder.
    std::ofstream(blocked) << "not a folder";
    EXPECT_FALSE(writeSettings(blocked + "/kalvoro/settings.ini", s));
}

TEST(Settings, TheFileIsFoundUnderTheConfigFolder)
{
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    // Copied because setenv may invalidate the text getenv pointed to. The old pointers are used
    // further down only to tell whether a variable was set.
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

    // A variable that was not set at the start is left unset. The checks above are all EXPECTs, so
    // a failed one still reaches this restoring and later tests see the real environment.
    if (oldConfig != nullptr) {
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    }
    if (oldHome != nullptr) {
        setenv("HOME", savedHome.c_str(), 1);
    }
}

// ---- what the player wrote is never lost ----

namespace {

// Replaces what the file held, and closes it before returning. Binary mode keeps \r\n and the byte
// order mark as given.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The names in a folder, one a line, sorted.
std::string listing(const std::string& folder)
{
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names += entry.path().filename().string() + "\n";
    }
    std::vector<std::string> lines;
    std::stringstream in(names);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // directory_iterator gives names in no fixed order; sorted, the result can be compared with a
    // literal.
    std::sort(lines.begin(), lines.end());
    return joined(lines);
}

// Polls the file until it holds the text; false after five seconds.
bool fileComesToHold(const std::string& path, const std::string& part)
{
    for (int i = 0; i < 500; i++) {
        // The file is opened afresh on each round, so it makes no difference whether the writer
        // changes it in place or puts a new one under the same name.
        if (readText(path).find(part) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(Settings, ABadLineNeverUndoesAGoodOneBeforeIt)
{
    struct Case {
        const char* good;
        const char* bad;
        const char* used; // the warning's end
    };
    const Case cases[] = {
        {"screen = window", "screen = sideways", "using window"},
        {"window = 640x480", "window = 100x100", "using 640x480"},
        {"window = 640x480", "window = wide", "using 640x480"},
        {"drawing = 1024x768", "drawing = 1920x1080", "using 1024x768"},
        {"drawing = 1024x768", "drawing = big", "using 1024x768"},
        {"pads = off", "pads = both", "using off"},
        {"volume = 30", "volume = loud", "using 30"},
        {"captions = off", "captions = maybe", "using off"},
        {"computer = easy", "computer = 3", "using easy"},
        {"left.jump = Space", "left.jump = Hyperjump", "using Space"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        const Settings good = parse(std::string(c.good) + "\n", &warnings);
        ASSERT_TRUE(warnings.empty()) << c.good << "\n" << joined(warnings);
        const Settings both = parse(std::string(c.good) + "\n" + c.bad + "\n", &warnings);
        // Equal to the good line read alone, so the bad line changed no other written setting
        // either.
        EXPECT_EQ(settingsText(both), settingsText(good)) << c.bad;
        ASSERT_EQ(warnings.size(), 1u) << c.bad << "\n" << joined(warnings);
        const std::string& warning = warnings[0];
        // rfind from position 0 can only match at the very start, which makes this a "starts with"
        // check; the line below does the same for the end.
        EXPECT_EQ(warning.rfind("settings.ini line 2: ", 0), 0u) << warning;
        EXPECT_EQ(warning.substr(warning.size() - std::strlen(c.used)), c.used) << warning;
    }
}

TEST(Settings, AByteOrderMarkIsNoPartOfTheFirstSetting)
{
    std::vector<std::string> warnings;
    // If the three bytes were taken as part of the name, the first line would be an unknown
    // setting: a warning, and the screen still full.
    Settings s = parse("\xEF\xBB\xBFscreen = window\nvolume = 20\n", &warnings);
    EXPECT_TRUE(warnings.empty()) << joined(warnings);
    EXPECT_FALSE(s.fullScreen);
    EXPECT_EQ(s.volume, 20);

    // Written back, the mark stays where the player's editor put it.
    ScratchFolder folder;
    const std::string path = folder.path + "/settings.ini";
    writeText(path, "\xEF\xBB\xBFscreen = window\nvolume = 20\n");
    s.fullScreen = true;
    ASSERT_TRUE(writeSettings(path, s));
    EXPECT_EQ(readText(path), "\xEF\xBB\xBFscreen = fullscreen\nvolume = 20\n");
}

TEST(Settings, AFileOfJunkIsToldByItsFirstTwentyWarnings)
{
    std::string junk;
    for (int i = 0; i < 1000; i++) {
        junk += "junk line\n";
    }
    std::vector<std::string> warnings;
    parse(junk, &warnings);
    // Twenty warnings and one line for the rest: 1000 - 20 = 980.
    ASSERT_EQ(warnings.size(), 21u);
    EXPECT_EQ(warnings[19], "settings.ini line 20: \"junk line\" is not a setting (name = value); ignored");
    EXPECT_EQ(warnings[20], "settings.ini: and 980 more");

    // A 10 MB file: its first 64 KB are read, and told in as few lines.
    ScratchFolder folder;
    const std::string path = folder.path + "/settings.ini";
    std::string big;
    // junk is 10,000 bytes, so the loop stops at 1049 copies, 10,490,000 bytes.
    while (big.size() < 10 * 1024 * 1024) {
        big += junk;
    }
    writeText(path, big);
    ::testing::internal::CaptureStderr();
    readSettings(path);
    const std::string told = ::testing::internal::GetCapturedStderr();
    // The 21 lines are all of stderr: the one about the length and the closing "and more" count
    // among them. The first 64 KB hold over 6500 junk lines, so there is plenty to cut.
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 21) << told.substr(0, 2000);
    EXPECT_NE(told.find("longer than 64 KB"), std::string::npos) << told.substr(0, 2000);
    EXPECT_NE(told.find(" more\n"), std::string::npos);
}

// A file that is there but can't be read whole gives the defaults for this
// run, and a setting changed in the game (Alt+Enter) is not saved over it.
TEST(Settings, AFileThatCantBeReadIsNeverWrittenOver)
{
    // Opening a pipe that nobody writes to can wait forever; SIGALRM then ends the test program
    // instead of letting it hang.
    alarm(60); // should a read block after all
    struct Case {
        const char* what;
        // make puts the obstacle at the path, stillThere tells afterwards that it is the same kind
        // of thing with nothing written over it. make returns void because ASSERT can only be used
        // in such a function.
        std::function<void(const std::string&)> make;
        std::function<bool(const std::string&)> stillThere;
    };
    std::string big = "volume = 30\n";
    // Runs until the size is past 65536, so the file is over the limit by less than one comment
    // line.
    while (big.size() <= 64 * 1024) {
        big += "# a long comment to make the file long, as no game would write it\n";
    }
    const Case cases[] = {
        {"a named pipe",
         [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         [](const std::string& path) {
             // lstat looks at the name itself and doesn't open it, so the check can't block on the
             // pipe.
             struct stat info {};
             return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
         }},
        {"a folder",
         [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
         [](const std::string& path) { return std::filesystem::is_directory(path); }},
        {"longer than 64 KB", [&](const std::string& path) { writeText(path, big); },
         [&](const std::string& path) { return readText(path) == big; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const std::string path = folder.path + "/settings.ini";
        c.make(path);
        ::testing::internal::CaptureStderr();
        Settings s = readSettings(path);
        // Something has to differ from what was read; a write with nothing to change succeeds
        // without touching the file and would not show the refusal.
        s.fullScreen = !s.fullScreen;
        EXPECT_FALSE(writeSettings(path, s));
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(told.find("so as not to write over it"), std::string::npos) << told;
        EXPECT_TRUE(c.stillThere(path));
        // The refused write left no temporary file behind either.
        EXPECT_EQ(listing(folder.path), "settings.ini\n");
    }
    // Cancels the alarm, which would otherwise go off during a later test in the same process.
    alarm(0);
}

TEST(Settings, AFileThePlayerCantReadIsNeverWrittenOver)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "running as root, who reads a file of mode 0000 all the same";
    }
    ScratchFolder folder;
    const std::string path = folder.path + "/settings.ini";
    writeText(path, "screen = window\nvolume = 30\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    ::testing::internal::CaptureStderr();
    Settings s = readSettings(path);
    // The file says window, so full screen here can only come from the defaults.
    EXPECT_TRUE(s.fullScreen); // the defaults for this run
    s.fullScreen = false;
    EXPECT_FALSE(writeSettings(path, s));
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("using the default settings"), std::string::npos) << told;
    // The permissions have to come back before readText, which would otherwise give "" for a file
    // it can't open.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(readText(path), "screen = window\nvolume = 30\n");
}

// Alt+Enter changes one line: comments, unknown and bad lines, the lines'
// endings, a symlink to the player's dotfiles and the file's permissions
// all stay.
TEST(Settings, AWriteChangesOnlyTheLinesOfWhatChanged)
{
    ScratchFolder folder;
    const std::string dotfiles = folder.path + "/dotfiles";
    const std::string config = folder.path + "/config";
    ASSERT_EQ(mkdir(dotfiles.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    const std::string target = dotfiles + "/kalvoro.ini";
    const std::string path = config + "/settings.ini";
    // A relative link is resolved from the folder it lies in, so from config this leads to
    // dotfiles/kalvoro.ini. The link may be made before its target exists.
    ASSERT_EQ(symlink("../dotfiles/kalvoro.ini", path.c_str()), 0);
    const std::string mine = "# my settings\r\n"
                             "screen = fullscreen\r\n"
                             "shader = crt        ; from a newer game\n"
                             "volume = loud\n"
                             "; the left side plays with the arrows' neighbours\n"
                             "left.jump = Space";
    writeText(target, mine);
    // Differs from the 0644 a new file gets, so the check below can tell kept permissions from
    // fresh ones.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);

    Settings s = readSettings(path);
    s.fullScreen = false;
    s.captions = false; // a setting the file has no line for
    ASSERT_TRUE(writeSettings(path, s));
    // The screen line keeps its \r\n. The last line had no newline and gets one, so that the added
    // captions line doesn't run into it. "volume = loud" stays because the volume in s is still
    // what that line left in force.
    EXPECT_EQ(readText(path), "# my settings\r\n"
                              "screen = window\r\n"
                              "shader = crt        ; from a newer game\n"
                              "volume = loud\n"
                              "; the left side plays with the arrows' neighbours\n"
                              "left.jump = Space\n"
                              "captions = off\n");
    struct stat info {};
    // lstat reports on the link itself, stat below on the file it leads to.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(listing(dotfiles), "kalvoro.ini\n");
    EXPECT_EQ(listing(config), "settings.ini\n");

    // Nothing changed: nothing written.
    const std::string before = readText(path);
    ASSERT_TRUE(writeSettings(path, readSettings(path)));
    EXPECT_EQ(readText(path), before);

    // Only what changed in the game: a line the player edited meanwhile stays.
    const Settings was = readSettings(path);
    // was still has volume 100, as "loud" was refused, while the file now says 30. Only the
    // difference between was and now is written, the screen line, so the old 100 doesn't go over
    // the player's 30.
    writeText(target, readText(target) + "volume = 30\n");
    Settings now = was;
    now.fullScreen = true;
    ASSERT_TRUE(writeSettingChanges(path, was, now));
    EXPECT_NE(readText(path).find("screen = fullscreen\r\n"), std::string::npos) << readText(path);
    EXPECT_NE(readText(path).find("volume = 30\n"), std::string::npos) << readText(path);

    // A new file is the player's to read and edit: 0644.
    const std::string fresh = folder.path + "/new/settings.ini";
    ASSERT_TRUE(writeSettings(fresh, s));
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// While the game runs: a resize is written once it has ended, at its last
// size and no smaller than the game opens; Alt+Enter's choice at once.
TEST(Settings, AResizedWindowIsKeptOnceTheResizeEnds)
{
    ScratchFolder folder;
    const std::string path = folder.path + "/settings.ini";
    writeText(path, "screen = window\nwindow = 800x600\n# mine\n");
    {
        // The keeper lives in a block of its own because its destruction is part of the test: a
        // size still waiting is written then.
        SettingsKeeper keeper(path, readSettings(path), 1000);
        // A drag: many sizes in a row. Nothing is written while it goes on.
        for (int i = 0; i <= 30; i++) {
            keeper.windowResized(700 + i, 500);
        }
        EXPECT_EQ(readText(path), "screen = window\nwindow = 800x600\n# mine\n");
        // The last drag size is 700 + 30 = 730. No further call is made on the keeper, so it
        // writes by itself once the sizes stop coming.
        EXPECT_TRUE(fileComesToHold(path, "window = 730x500\n")) << readText(path);
        EXPECT_EQ(readText(path), "screen = window\nwindow = 730x500\n# mine\n");

        // A window manager that lets the window go smaller than the game opens.
        keeper.windowResized(200, 100);
        // Width and height are raised to the least the settings file accepts, 320 and 240. Written
        // as 200x100, the line would be refused with a warning at the next start, which the parse
        // below rules out.
        EXPECT_TRUE(fileComesToHold(path, "window = 320x240\n")) << readText(path);
        std::vector<std::string> warnings;
        parseSettings(readText(path), "settings.ini", &warnings);
        EXPECT_TRUE(warnings.empty()) << joined(warnings);

        keeper.screenChanged(true);
        // Read straight after the call with no polling: the screen choice is in the file by the
        // time screenChanged returns.
        EXPECT_EQ(readText(path), "screen = fullscreen\nwindow = 320x240\n# mine\n");

        // A size still waiting when the game ends is written as it ends.
        keeper.windowResized(1000, 700);
    }
    // No polling here either: the keeper is gone, so the write has to be finished before its
    // destructor returns.
    EXPECT_EQ(readText(path), "screen = fullscreen\nwindow = 1000x700\n# mine\n");
}
