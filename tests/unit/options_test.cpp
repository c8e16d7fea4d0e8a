// The command line: what each option sets, and the lines the game refuses.
#include <gtest/gtest.h>

#include <vector>

#include "app/options.h"

namespace {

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
    ASSERT_TRUE(parse({"--host", "9000", "--window"}, o, error));
    EXPECT_EQ(o.port, 9000);
    EXPECT_EQ(o.window, WindowChoice::Window);
    ASSERT_TRUE(parse({"--join", "127.0.0.1:7641"}, o, error));
    EXPECT_EQ(o.joinAddress, "127.0.0.1");
    EXPECT_EQ(o.port, 7641);
    ASSERT_TRUE(parse({"--join", "friend.example"}, o, error));
    EXPECT_EQ(o.joinAddress, "friend.example");
    EXPECT_EQ(o.port, 7640);
    ASSERT_TRUE(parse({"--host", "--lobby", "lobby.example.org:7641"}, o, error));
    EXPECT_TRUE(o.host);
    EXPECT_EQ(o.lobby, "lobby.example.org:7641");
    Options byCode;
    ASSERT_TRUE(parse({"--join-code=kq7-m2zp"}, byCode, error));
    EXPECT_EQ(byCode.joinCode, "kq7-m2zp");
    EXPECT_EQ(byCode.lobby, "");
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
        {{"--join-code", "KQ7-M2ZP", "--host"}, "cannot be combined"},
        {{"--join-code"}, "--join-code needs the code"},
        {{"--host", "--lobby"}, "--lobby needs the lobby's address"},
        {{"--lobby", "lobby.example.org"}, "--lobby goes with --host or --join-code"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse(c.words, o, error)) << c.words[0];
        EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
    }
}

// A port that is no port is told as such, not as an unknown option, and
// on --host's own line.
TEST(Options, ABadPortSaysSo)
{
    struct Case {
        std::vector<const char*> words;
        const char* error;
    };
    const Case cases[] = {
        {{"--host", "0"}, "--host 0: the port must be a number from 1 to 65535"},
        {{"--host", "abc"}, "--host abc: the port must be a number from 1 to 65535"},
        {{"--host", "70000"}, "--host 70000: the port must be a number from 1 to 65535"},
        {{"--host=0"}, "--host 0: the port must be a number from 1 to 65535"},
        {{"--host="}, "--host : the port must be a number from 1 to 65535"},
        {{"--join=1.2.3.4:0"}, "--join 1.2.3.4:0: the port must be a number from 1 to 65535"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse(c.words, o, error)) << c.words[0];
        EXPECT_EQ(error, c.error);
    }
}

// GNU's spellings: --name=value for every option that takes a value, and
// "--" at the end of the options.
TEST(Options, GnuSpellingsAreTaken)
{
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--replay=replays/a=b.kvr", "--verify"}, o, error)) << error;
    EXPECT_EQ(o.replayFile, "replays/a=b.kvr");
    EXPECT_TRUE(o.verify);
    ASSERT_TRUE(parse({"--host=9000", "--window"}, o, error)) << error;
    EXPECT_TRUE(o.host);
    EXPECT_EQ(o.port, 9000);
    ASSERT_TRUE(parse({"--join=127.0.0.1:7641"}, o, error)) << error;
    EXPECT_EQ(o.joinAddress, "127.0.0.1");
    EXPECT_EQ(o.port, 7641);
    ASSERT_TRUE(parse({"--window", "--"}, o, error)) << error;
    EXPECT_EQ(o.window, WindowChoice::Window);
    ASSERT_TRUE(parse({"--computer=Hard"}, o, error)) << error;
    EXPECT_EQ(o.computer, ComputerLevel::Hard);
    // --host still takes no port when the next word is an option.
    ASSERT_TRUE(parse({"--host", "--no-captions"}, o, error)) << error;
    EXPECT_EQ(o.port, 7640);
    EXPECT_FALSE(o.captions);

    struct Case {
        std::vector<const char*> words;
        const char* error;
    };
    const Case refused[] = {
        {{"--window=yes"}, "--window takes no value"},
        {{"--replay="}, "--replay needs the replay file"},
        {{"--", "--window"}, "unexpected --window after --: the game takes no file names but --replay's"},
        {{"--bogus=1"}, "unknown option --bogus=1"},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(parse(c.words, o, error)) << c.words[0];
        EXPECT_EQ(error, c.error);
    }
}
