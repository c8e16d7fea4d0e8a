// `kalvoro --replay FILE --verify`, the real program without a window: the
// pinned replays, recorded with this game's rules, still end in their
// recorded state (a change that alters play fails here, with code 1), and a
// damaged, foreign or unreadable file, or one whose match can't start here,
// ends with code 2; each with a message that says what is wrong.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/app_program.h"

namespace {

struct Verified {
    int exitCode;
    std::string errors;
    std::string output;
};

// Runs the check in a copy of the game folder, as a player would.
Verified verify(AppGameFolder& folder, const std::string& replay)
{
    AppGameProcess program(KALVORO_BINARY_DIR "/kalvoro", folder.path, folder.path + "/stderr.txt",
                           {{"DISPLAY", ""}}, {"--replay", replay, "--verify"});
    Verified result{program.waitExit(60000), program.errorText(), ""};
    return result;
}

std::string pinned(const char* name) { return std::string(KALVORO_SOURCE_DIR "/tests/fixtures/replays/") + name; }

std::vector<char> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

TEST(ReplayVerify, ThePinnedReplaysStillPlayAsRecorded)
{
    AppGameFolder folder;
    for (const char* name : {"computer.kvr", "two_players.kvr", "first_run.kvr"}) {
        const Verified result = verify(folder, pinned(name));
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.errors;
        // Verifying writes nothing: no calibration of its own, no replay.
        EXPECT_FALSE(folder.has("cpu.cfg")) << name;
        EXPECT_FALSE(folder.has("replays")) << name;
    }
}

TEST(ReplayVerify, OtherPlayEndsWithCode1AndDamagedOrForeignFilesWithCode2)
{
    AppGameFolder folder;
    const std::vector<char> good = readAll(pinned("two_players.kvr"));
    ASSERT_GT(good.size(), 10000u);

    struct Case {
        const char* name;
        std::function<std::vector<char>(std::vector<char>)> damage;
        int exitCode;
        const char* messagePart;
    };
    const Case cases[] = {
        // A frame in the middle lasts a little longer than it did.
        {"a changed frame",
         [](std::vector<char> b) {
             for (size_t i = b.size() / 2; i < b.size(); i++) {
                 // A frame item whose elapsed fits in one byte: tag, keys, keys, ms.
                 if (b[i] == 1 && (b[i + 3] & 0x80) == 0 && b[i + 3] > 10 && b[i + 3] < 40 &&
                     (b[i + 4] == 1 || b[i + 4] == 3)) {
                     b[i + 3] = static_cast<char>(b[i + 3] + 5);
                     break;
                 }
             }
             return b;
         },
         1, "went another way than recorded"},
        {"cut short", [](std::vector<char> b) { b.resize(b.size() / 2); return b; }, 2,
         "no final state to compare"},
        {"something after the end", [](std::vector<char> b) { b.push_back(1); return b; }, 2, "after the end"},
        {"another format version", [](std::vector<char> b) { b[4] = 9; return b; }, 2, "format version 9"},
        {"not a replay", [](std::vector<char>) { return std::vector<char>(5000, 'x'); }, 2,
         "not a Kalvoro replay"},
    };
    for (const Case& c : cases) {
        const std::string path = folder.path + "/damaged.kvr";
        writeAll(path, c.damage(good));
        const Verified result = verify(folder, path);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        EXPECT_NE(result.errors.find(c.messagePart), std::string::npos) << c.name << ": " << result.errors;
    }

    // The serve recordings are part of what the match read: without them
    // the match can't start here.
    folder.remove("serves.bri");
    const Verified noServes = verify(folder, pinned("computer.kvr"));
    EXPECT_EQ(noServes.exitCode, 2);
    EXPECT_NE(noServes.errors.find("serve recordings"), std::string::npos) << noServes.errors;

    const Verified missing = verify(folder, folder.path + "/nothing.kvr");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.errors.find("can't open"), std::string::npos) << missing.errors;
}
