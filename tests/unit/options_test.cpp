// The command line: what each option sets, and the lines the game refuses.
#include <gtest/gtest.h>

#include <vector>

#include "app/options.h"

namespace {

// Runs parseOptions on short command lines and checks the fields it fills, or the reason it gives
// for refusing. Each test passes only the words after the program name; this helper puts a name in
// front, so an empty list still arrives as a count of 1. The list is taken by value, so the
// insertion leaves the caller's words, such as a row of a const table, as they were.
bool parse(std::vector<const char*> words, Options& options, std::string& error)
{
    words.insert(words.begin(), "kalvoro");
    return parseOptions(static_cast<int>(words.size()), words.data(), options, error);
}

} // namespace

TEST(Options, NoOptionsIsTheDefaultGame)
{
    Options options;
    std::string error;
    ASSERT_TRUE(parse({}, options, error));
    EXPECT_EQ(options.window, WindowChoice::Default);
    EXPECT_TRUE(options.captions);
    EXPECT_TRUE(options.replayFile.empty());
    EXPECT_FALSE(options.host);
    EXPECT_TRUE(options.joinAddress.empty());
    EXPECT_EQ(options.port, 7640);
    // Tells a level asked for on the command line from the one that merely stands by default.
    EXPECT_FALSE(options.computerChosen);
}

TEST(Options, TheComputersLevel)
{
    struct Case {
        const char* word;
        ComputerLevel level;
    };
    const Case cases[] = {
        {"easy", ComputerLevel::Easy},
        {"normal", ComputerLevel::Normal},
        {"hard", ComputerLevel::Hard},
        {"Hard", ComputerLevel::Hard},
        {"EASY", ComputerLevel::Easy},
    };
    for (const Case& c : cases) {
        // A fresh object for each row, so a computerChosen or level left by the row before can't
        // make this one pass.
        Options o;
        std::string error;
        ASSERT_TRUE(parse({"--window", "--computer", c.word}, o, error)) << c.word << ": " << error;
        EXPECT_TRUE(o.computerChosen) << c.word;
        EXPECT_EQ(o.computer, c.level) << c.word;
        EXPECT_EQ(o.window, WindowChoice::Window) << c.word;
    }
}

TEST(Options, EachOptionSetsItsField)
{
    // One object goes through all these lines, so values left from an earlier line must not count:
    // the port is 7641 after the first join, yet 7640 is expected when the next names none.
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--window", "--no-captions"}, o, error));
    EXPECT_EQ(o.window, WindowChoice::Window);
    EXPECT_FALSE(o.captions);
    ASSERT_TRUE(parse({"--fullscreen"}, o, error));
    EXPECT_EQ(o.window, WindowChoice::FullScreen);
    ASSERT_TRUE(parse({"--replay", "replays/last.kvr", "--verify"}, o, error));
    EXPECT_EQ(o.replayFile, "replays/last.kvr");
    EXPECT_TRUE(o.verify);
    ASSERT_TRUE(parse({"--host"}, o, error));
    EXPECT_TRUE(o.host);
    EXPECT_EQ(o.port, 7640);
    // The port after --host is optional, and a word following it is still read as an option of its
    // own.
    ASSERT_TRUE(parse({"--host", "9000", "--window"}, o, error));
    EXPECT_EQ(o.port, 9000);
    EXPECT_EQ(o.window, WindowChoice::Window);
    ASSERT_TRUE(parse({"--join", "127.0.0.1:7641"}, o, error));
    EXPECT_EQ(o.joinAddress, "127.0.0.1");
    EXPECT_EQ(o.port, 7641);
    ASSERT_TRUE(parse({"--join", "friend.example"}, o, error));
    EXPECT_EQ(o.joinAddress, "friend.example");
    EXPECT_EQ(o.port, 7640);
    ASSERT_TRUE(parse({"--help"}, o, error));
    EXPECT_TRUE(o.help);
    ASSERT_TRUE(parse({"--version"}, o, error));
    EXPECT_TRUE(o.version);
}

TEST(Options, RefusedCommandLinesSayWhy)
{
    struct Case {
        std::vector<const char*> words;
        const char* reasonPart;
    };
    // "hardest" shows that a level must match as a whole word, not by its beginning. The ports
    // cover zero, a number above 65535 and digits followed by letters.
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--computer"}, "--computer needs a level: easy, normal or hard"},
        {{"--computer", "expert"}, "--computer expert: the level must be easy, normal or hard"},
        {{"--computer", ""}, "the level must be easy, normal or hard"},
        {{"--computer", "hardest"}, "the level must be"},
        {{"--replay"}, "--replay needs"},
        {{"--verify"}, "--verify needs --replay"},
        {{"--join"}, "--join needs an address"},
        {{"--join", "1.2.3.4:0"}, "port must be"},
        {{"--join", "1.2.3.4:70000"}, "port must be"},
        {{"--join", "1.2.3.4:12ab"}, "port must be"},
        {{"--join", ":7640"}, "address before the port"},
        {{"--host", "--join", "1.2.3.4"}, "cannot be combined"},
        {{"--replay", "a.kvr", "--host"}, "cannot be combined"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse(c.words, o, error)) << c.words[0];
        // Only a part of the message is compared, so its other wording may change.
        EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
    }
}
