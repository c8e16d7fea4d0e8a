// The game installed like a Linux game, into a scratch prefix with
// `cmake --install`: the launcher in bin, the program under libexec, the data
// and serve recordings under share/kalvoro, a menu entry that validates and
// its icon. Then the launcher is started as a player with a fresh home would
// start it: the menu comes, a match plays, Esc and Esc quit with code 0, and
// the player's own folder ~/.local/share/kalvoro holds the data (linked) and
// the speed calibration the first match wrote, while the prefix stays as
// installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/rob_session.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool isExecutable(const fs::path& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

// Every regular file under root, as paths relative to it, with its size.
std::set<std::pair<std::string, uintmax_t>> filesUnder(const fs::path& root)
{
    std::set<std::pair<std::string, uintmax_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.insert({entry.path().lexically_relative(root).generic_string(), entry.file_size()});
        }
    }
    return files;
}

// One installation for the whole program, in a scratch folder that also
// holds the player's home and the folder the launcher is started from.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/kalvoro-install-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        scratch = pattern;
        prefix = scratch / "prefix";
        std::string command = std::string("\"") + KALVORO_CMAKE + "\" --install \"" + KALVORO_BINARY_DIR +
                              "\" --prefix \"" + prefix.string() + "\" > \"" +
                              (scratch / "install.log").string() + "\" 2>&1";
        installCode = std::system(command.c_str());
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    void SetUp() override { ASSERT_EQ(installCode, 0) << readText(scratch / "install.log"); }

    static fs::path scratch;
    static fs::path prefix;
    static int installCode;
};

fs::path Installed::scratch;
fs::path Installed::prefix;
int Installed::installCode = -1;

TEST_F(Installed, LaysTheGameOutAsALinuxGame)
{
    EXPECT_TRUE(isExecutable(prefix / "bin/kalvoro")) << "no launcher";
    EXPECT_TRUE(isExecutable(prefix / "libexec/kalvoro/kalvoro")) << "no program";

    fs::path source = KALVORO_SOURCE_DIR;
    ASSERT_TRUE(fs::is_directory(prefix / "share/kalvoro/data"));
    EXPECT_EQ(filesUnder(prefix / "share/kalvoro/data"), filesUnder(source / "data"));
    EXPECT_EQ(readText(prefix / "share/kalvoro/serves.bri"), readText(source / "serves.bri"));

    fs::path entry = prefix / "share/applications/kalvoro.desktop";
    std::string desktop = readText(entry);
    EXPECT_NE(desktop.find("Exec=\"" + (prefix / "bin/kalvoro").string() + "\""), std::string::npos)
        << desktop;
    EXPECT_NE(desktop.find("\nIcon=kalvoro\n"), std::string::npos) << desktop;
    if (std::system("command -v desktop-file-validate > /dev/null 2>&1") == 0) {
        std::string validate = "desktop-file-validate \"" + entry.string() + "\" > \"" +
                               (scratch / "validate.log").string() + "\" 2>&1";
        EXPECT_EQ(std::system(validate.c_str()), 0) << readText(scratch / "validate.log");
    } else {
        std::fprintf(stderr, "desktop-file-validate not installed: the entry is not validated\n");
    }

    std::string icon = readText(prefix / "share/icons/hicolor/scalable/apps/kalvoro.svg");
    EXPECT_NE(icon.find("<svg"), std::string::npos) << "no scalable icon named after the entry's Icon";
}

TEST_F(Installed, TheLauncherPlaysFromThePlayersOwnFolder)
{
    RobScreen screen;
    ASSERT_TRUE(screen.ready()) << "no X display or no menu picture";
    fs::path home = scratch / "home";
    fs::path startedIn = scratch / "desktop"; // where the player's menu starts programs
    fs::create_directories(home);
    fs::create_directories(startedIn);
    const std::vector<std::pair<std::string, std::string>> environment{
        {"HOME", home.string()},
        {"XDG_DATA_HOME", ""},
        {"KALVORO_NO_MESSAGE_BOX", "1"},
        {"SDL_AUDIODRIVER", "dummy"},
    };
    const std::string launcher = (prefix / "bin/kalvoro").string();
    fs::path own = home / ".local/share/kalvoro";

    // A first start: the menu, and Esc quits.
    {
        RobProcess game(launcher, startedIn.string(), (scratch / "first.txt").string(), environment);
        ASSERT_TRUE(screen.reachMenu(30000)) << "difference " << screen.lastDifference << "\n"
                                             << game.errorText();
        screen.press("Escape");
        EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
    }
    ASSERT_TRUE(fs::is_symlink(own / "data")) << "the player's folder has no link to the data";
    EXPECT_EQ(fs::canonical(own / "data"), fs::canonical(prefix / "share/kalvoro/data"));
    EXPECT_EQ(readText(own / "serves.bri"), readText(prefix / "share/kalvoro/serves.bri"));
    EXPECT_FALSE(fs::exists(own / "cpu.cfg")) << "cpu.cfg written before any match";

    // A second start: a match, back to the menu, out. The match measures the
    // machine's speed and writes "cpu.cfg" in the player's folder.
    {
        RobProcess game(launcher, startedIn.string(), (scratch / "second.txt").string(), environment);
        ASSERT_TRUE(screen.reachMenu(30000)) << "difference " << screen.lastDifference << "\n"
                                             << game.errorText();
        EXPECT_EQ(robPlayShortMatch(screen, game, "F2", 4000), "") << game.errorText();
        EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
    }
    EXPECT_TRUE(fs::is_regular_file(own / "cpu.cfg")) << "the match wrote no cpu.cfg in the player's folder";
    EXPECT_FALSE(fs::exists(prefix / "share/kalvoro/cpu.cfg")) << "cpu.cfg written into the installation";
    EXPECT_FALSE(fs::exists(prefix / "libexec/kalvoro/cpu.cfg")) << "cpu.cfg written into the installation";
    EXPECT_FALSE(fs::exists(startedIn / "cpu.cfg")) << "cpu.cfg written where the launcher was started";
}

} // namespace
