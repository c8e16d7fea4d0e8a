// The installed launcher (packaging/kalvoro.in) in front of a stand-in game
// that writes down where it was started and with what: a file named by a
// relative path on the command line is still the player's file once the
// launcher has changed folder, and the launcher works without HOME. Every
// run gets its own home and data folders under a scratch folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write)
{
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

const fs::perms executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;

// An installation laid out as `cmake --install` lays it out, with a
// stand-in for the game.
class Installation : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kalvoro-launcher-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
        fs::create_directories(scratch / "bin");
        fs::create_directories(scratch / "libexec/kalvoro");
        fs::create_directories(scratch / "share/kalvoro/data");
        fs::create_directories(scratch / "tools");
        fs::create_directories(scratch / "home");
        fs::create_directories(scratch / "started in");
        std::string launcher = readText(KALVORO_SOURCE_DIR "/packaging/kalvoro.in");
        ASSERT_FALSE(launcher.empty());
        replace(launcher, "@KALVORO_REL_SHARE@", "../share/kalvoro");
        replace(launcher, "@KALVORO_REL_GAME@", "../libexec/kalvoro/kalvoro");
        writeText(scratch / "bin/kalvoro", launcher, executable);
        writeText(scratch / "libexec/kalvoro/kalvoro",
                  "#!/bin/sh\n"
                  "{ pwd; printf 'HOME=%s\\n' \"${HOME-unset}\"; for a do printf 'arg=%s\\n' \"$a\"; done; } "
                  "> \"$KALVORO_TEST_OUT\"\n",
                  executable);
        // A password database that knows the player's home, for a start
        // without HOME.
        writeText(scratch / "tools/getent",
                  "#!/bin/sh\necho \"player:x:$(id -u):$(id -g)::" + (scratch / "home").string() + ":/bin/sh\"\n",
                  executable);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    static void replace(std::string& text, const std::string& from, const std::string& to)
    {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }

    // Runs the launcher from "started in" with only the environment given
    // (and PATH); its exit code, what the game wrote down in *seen.
    int launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
               std::string* seen)
    {
        const fs::path out = scratch / "seen.txt";
        fs::remove(out);
        std::string command = "cd " + quoted((scratch / "started in").string()) + " && env -i PATH=" +
                              quoted((scratch / "tools").string() + ":/usr/bin:/bin") +
                              " KALVORO_TEST_OUT=" + quoted(out.string());
        for (const auto& [name, value] : environment) {
            command += " " + name + "=" + quoted(value);
        }
        command += " " + quoted((scratch / "bin/kalvoro").string());
        for (const std::string& arg : args) {
            command += " " + quoted(arg);
        }
        command += " 2>" + quoted((scratch / "errors.txt").string());
        const int status = std::system(command.c_str());
        *seen = readText(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string errors() const { return readText(scratch / "errors.txt"); }

    fs::path scratch;
};

} // namespace

TEST_F(Installation, AFileOnTheCommandLineIsThePlayersFromWhereTheyStarted)
{
    const std::string from = (scratch / "started in").string();
    const std::string play = (scratch / "data home/kalvoro").string();
    struct Case {
        std::vector<std::string> args;
        std::string seen; // the game's arguments, one "arg=" a line
    };
    const Case cases[] = {
        {{"--replay", "r.kvr", "--verify"}, "arg=--replay\narg=" + from + "/r.kvr\narg=--verify\n"},
        {{"--replay=replays/my match.kvr"}, "arg=--replay=" + from + "/replays/my match.kvr\n"},
        {{"--replay", "/somewhere/r.kvr"}, "arg=--replay\narg=/somewhere/r.kvr\n"},
        {{"--window", "--join", "friend:7641"}, "arg=--window\narg=--join\narg=friend:7641\n"},
        {{"--", "r.kvr"}, "arg=--\narg=r.kvr\n"},
    };
    for (const Case& c : cases) {
        std::string seen;
        ASSERT_EQ(launch(c.args, {{"HOME", (scratch / "home").string()}, {"XDG_DATA_HOME", scratch / "data home"}}, &seen), 0)
            << errors();
        EXPECT_EQ(seen, play + "\nHOME=" + (scratch / "home").string() + "\n" + c.seen) << c.args[0];
    }
    EXPECT_TRUE(fs::is_symlink(play + "/data"));
}

TEST_F(Installation, TheLauncherWorksWithoutHome)
{
    const std::string home = (scratch / "home").string();
    std::string seen;
    // HOME from the password database: the game gets it too, for its settings.
    ASSERT_EQ(launch({"--window"}, {}, &seen), 0) << errors();
    EXPECT_EQ(seen, home + "/.local/share/kalvoro\nHOME=" + home + "\narg=--window\n");

    // A relative XDG_DATA_HOME is no place, as the XDG base directories say.
    ASSERT_EQ(launch({}, {{"HOME", home}, {"XDG_DATA_HOME", "relative"}}, &seen), 0) << errors();
    EXPECT_EQ(seen, home + "/.local/share/kalvoro\nHOME=" + home + "\n");

    // No home anywhere: a message, no shell error.
    fs::remove(scratch / "tools/getent");
    writeText(scratch / "tools/getent", "#!/bin/sh\nexit 2\n", executable);
    EXPECT_EQ(launch({}, {}, &seen), 1);
    EXPECT_EQ(seen, "");
    EXPECT_EQ(errors(), "kalvoro: no HOME or XDG_DATA_HOME to keep the game's files in\n");
}
