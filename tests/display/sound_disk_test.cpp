// The game's sound on the real program: kalvoro runs under Xvfb with SDL's
// disk audio driver, which writes everything the mixer plays to a file. A
// two-player match is started with F2 and left alone: the ball drops after
// the automatic serve and lands, which plays bounce and point sounds. Esc
// leaves the match and Esc again quits; the file must then hold sound.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string makeTempDir()
{
    char pattern[] = "/tmp/kalvoro-sound-disk-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "";
}

int run(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs on the test's X screen: starts the game, presses F2 until the match is under
// way (the first serve writes "cpu.cfg"), waits for the point, quits with Esc.
const char* const session = R"(#!/bin/bash
cd "$1" || exit 10
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$1/out.raw" timeout 150 "$2" >game.log 2>&1 &
game=$!
window=$(timeout 60 xdotool search --sync --name '^Kalvoro$' | head -1)
[ -n "$window" ] || { kill $game; exit 11; }
xdotool windowfocus --sync "$window" 2>/dev/null
# The game polls the keys once a frame, so a press is held long enough for
# a slow software-rendered frame to see it down and then up.
press() { xdotool keydown "$1"; sleep 0.5; xdotool keyup "$1"; sleep 0.5; }
for i in $(seq 60); do
    [ -f cpu.cfg ] && break
    kill -0 $game 2>/dev/null || break
    press F2
done
[ -f cpu.cfg ] || { kill $game; exit 12; }
echo "match under way after $i presses" >>session.log
sleep 14
# Esc leaves the match, Esc again quits; pressed on until the game has gone.
for i in $(seq 10); do
    kill -0 $game 2>/dev/null || break
    press Escape
    sleep 1
done
wait $game
echo $? >exit.txt
)";

} // namespace

TEST(SoundDisk, PointIsHeardInTheRecordedAudio)
{
    std::string binary = KALVORO_BINARY_DIR "/kalvoro";
    std::string source = KALVORO_SOURCE_DIR;
    ASSERT_EQ(run("test -x '" + binary + "'"), 0) << "build the kalvoro target first";
    std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(run("cp -r '" + source + "/data' '" + dir + "/'"), 0);
    run("test -f '" + source + "/serves.bri' && cp '" + source + "/serves.bri' '" + dir + "/'");
    {
        std::ofstream script(dir + "/session.sh");
        script << session;
    }

    int result = run("bash '" + dir + "/session.sh' '" + dir + "' '" + binary + "' >'" + dir + "/session.txt' 2>&1");
    ASSERT_EQ(result, 0) << "session " << result << " in " << dir << "\n" << readText(dir + "/game.log") << readText(dir + "/session.txt");
    EXPECT_EQ(readText(dir + "/exit.txt"), "0\n") << "Esc in the menu ends the program normally\n"
                                                   << readText(dir + "/game.log");

    // The disk driver writes the mixer's own frames: 32-bit float stereo.
    std::ifstream in(dir + "/out.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    ASSERT_GT(out.size(), 2u * 44100 * 10) << "more than ten seconds were played";
    float peak = 0;
    size_t sounding = 0;
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(v));
        sounding += std::fabs(v) > 1e-3f;
    }
    EXPECT_GT(peak, 0.05f) << "the match made no sound: " << dir;
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(sounding, 2000u) << "more than a click was heard";
    EXPECT_EQ(run("rm -rf '" + dir + "'"), 0);
}
