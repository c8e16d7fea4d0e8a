// Every file the game reads at start-up, taken away in turn from a copy of
// its data: the real program either plays without it (the sounds, the serve
// recordings and the speed calibration are optional: the menu comes, F2 plays
// a match, Esc and Esc quit with code 0), or it reports the one failure a
// player would be shown and ends with code 1. It never crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/rob_session.h"

namespace {

struct MissingFile {
    const char* file;    // taken from the game's folder
    const char* message; // the one report on standard error, "caption: text"
};

// The stage captions a failure report can carry.
const char* const captions[] = {"Window", "Scene", "Game", "ScreenPicture", "Keyboard",
                                "addObject", "sceneReady", "match"};

#define MODEL(name) MissingFile{"data/mesh/" name ".ase", "addObject: Can't find file data\\mesh\\" name ".ase"}
#define TEXTURE(name) \
    MissingFile{"data/texture/" name ".jpg", "addObject: Can't find texturefile data\\texture\\" name ".jpg"}
// Both pictures give the same text.
#define PICTURE(name) MissingFile{"data/texture/" name ".jpg", "ScreenPicture: Error in kalvoro.jpg loading!"}

const MissingFile fatalFiles[] = {
    MODEL("ukkeli"),   MODEL("sali"),     MODEL("vpallo"),   MODEL("p_varjo"),  MODEL("varjo2"),
    MODEL("num_0"),    MODEL("num_1"),    MODEL("num_2"),    MODEL("num_3"),    MODEL("num_4"),
    MODEL("num_5"),    MODEL("num_6"),    MODEL("num_7"),    MODEL("num_8"),    MODEL("num_9"),
    TEXTURE("ukkeli"), TEXTURE("backwall"), TEXTURE("ceiling"), TEXTURE("floor"), TEXTURE("net"),
    TEXTURE("post"),   TEXTURE("wall"),   TEXTURE("vpallo"), TEXTURE("p_varjo"), TEXTURE("varjo2"),
    TEXTURE("numerot"), TEXTURE("ukkeli2"), PICTURE("kalvoro"), PICTURE("menu"),
};

#undef MODEL
#undef TEXTURE
#undef PICTURE

struct OptionalFile {
    const char* file;     // taken from the game's folder
    const char* matchKey; // the match that would use it
    int playMs;           // how long the match runs with nobody at the keys
    bool writtenBack;     // the game writes it afresh
};

// A match with nobody at the keys opens with the ball flying to the server;
// the automatic serve comes some 4 s later and the ball falls on the server
// or the floor, so by 9 s header, floor and point sounds have been due. The
// computer plays its recorded serves in F1 matches; the speed is measured
// (and "cpu.cfg" written) in the first ten frames after the opening flight.
// The captions' font is first wanted at that first point: without it the
// point goes by with no words.
const OptionalFile optionalFiles[] = {
    {"data/sound/head_03.wav", "F2", 9000, false},  {"data/sound/head_04.wav", "F2", 9000, false},
    {"data/sound/head_05.wav", "F2", 9000, false},  {"data/sound/floor_01.wav", "F2", 9000, false},
    {"data/sound/floor_02.wav", "F2", 9000, false}, {"data/sound/cong.wav", "F2", 9000, false},
    {"serves.bri", "F1", 9000, false},              {"cpu.cfg", "F2", 4000, true},
    {"data/texture/font.pgm", "F2", 9000, false},
};

template <class Row>
std::string caseName(const ::testing::TestParamInfo<Row>& info)
{
    std::string name = info.param.file;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// The lines of standard error that are failure reports.
std::vector<std::string> reports(const std::string& errorText)
{
    std::vector<std::string> found;
    std::istringstream lines(errorText);
    std::string line;
    while (std::getline(lines, line)) {
        for (const char* caption : captions) {
            if (line.rfind(std::string(caption) + ": ", 0) == 0) {
                found.push_back(line);
            }
        }
    }
    return found;
}

// The game's folder: a copy of the data with the serve recordings and a
// speed calibration from an earlier run, so that only the file under test is
// missing.
template <class Row>
class MissingStartupFile : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        std::ofstream(folder.path + "/cpu.cfg") << "40\n0.5\n";
        ASSERT_TRUE(folder.has(this->GetParam().file)) << "nothing to take away";
        folder.remove(this->GetParam().file);
    }

    AppGameFolder folder;
    const std::vector<std::pair<std::string, std::string>> environment{{"SDL_AUDIODRIVER", "dummy"}};
};

class WithoutAFileTheGameStops : public MissingStartupFile<MissingFile> {};
class WithoutAFileTheGamePlays : public MissingStartupFile<OptionalFile> {};

TEST_P(WithoutAFileTheGameStops, ReportingItOnceWithCode1)
{
    AppGameProcess game(folder.path, environment);
    int code = game.waitExit(60000);
    EXPECT_EQ(code, 1) << (code > 128 ? "ended by a signal" : "") << "\n" << game.errorText();
    std::vector<std::string> seen = reports(game.errorText());
    ASSERT_EQ(seen.size(), 1u) << game.errorText();
    EXPECT_EQ(seen[0], GetParam().message);
}

TEST_P(WithoutAFileTheGamePlays, AMatchAndQuitsWithCode0)
{
    RobScreen screen;
    ASSERT_TRUE(screen.ready()) << "no X display or no menu picture";
    AppGameProcess game(folder.path, environment);
    ASSERT_TRUE(screen.reachMenu(30000)) << "difference " << screen.lastDifference << "\n" << game.errorText();
    std::string fault = robPlayShortMatch(screen, game, GetParam().matchKey, GetParam().playMs);
    EXPECT_EQ(fault, "") << game.errorText();
    int code = game.waitExit(10000);
    EXPECT_EQ(code, 0) << (code > 128 ? "ended by a signal" : "") << "\n" << game.errorText();
    EXPECT_TRUE(reports(game.errorText()).empty()) << game.errorText();
    EXPECT_EQ(folder.has(GetParam().file), GetParam().writtenBack);
}

INSTANTIATE_TEST_SUITE_P(Missing, WithoutAFileTheGameStops, ::testing::ValuesIn(fatalFiles),
                         caseName<MissingFile>);
INSTANTIATE_TEST_SUITE_P(Missing, WithoutAFileTheGamePlays, ::testing::ValuesIn(optionalFiles),
                         caseName<OptionalFile>);

// A file added to the game's data must get a row in one of the tables above.
TEST(MissingStartupFiles, TheTablesNameEveryFileOfTheGame)
{
    std::set<std::string> shipped{"serves.bri", "cpu.cfg"};
    std::filesystem::path source = KALVORO_SOURCE_DIR;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source / "data")) {
        if (entry.is_regular_file()) {
            shipped.insert(entry.path().lexically_relative(source).generic_string());
        }
    }
    std::set<std::string> tabled;
    for (const MissingFile& row : fatalFiles) {
        tabled.insert(row.file);
    }
    for (const OptionalFile& row : optionalFiles) {
        tabled.insert(row.file);
    }
    EXPECT_EQ(tabled, shipped);
}

} // namespace
