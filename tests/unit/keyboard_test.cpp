// The keyboard's press tracking, on the injected keyboard (no window): a
// press is reported once, when a query sees the key up after a query saw it
// down; the tracking of a key moves only when that key is queried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "input/keyboard.h"
#include "input/scancodes.h"

namespace {

// One step of a sequence: the key's state in the next snapshot, and what the
// queries made with that snapshot return ('T' true, 'F' false), in order.
// An empty query string means the key is not queried in that frame.
struct Frame {
    bool down;
    const char* queries;
};

struct PressCase {
    const char* name;
    std::vector<Frame> frames;
};

class PressTracking : public ::testing::TestWithParam<PressCase> {};

TEST_P(PressTracking, ReportsEachCompletedPressOnceOnRelease)
{
    Keyboard keyboard(nullptr);
    const PressCase& c = GetParam();
    int frameIndex = 0;
    for (const Frame& frame : c.frames) {
        keyboard.injectKey(DIK_F1, frame.down);
        keyboard.update();
        EXPECT_EQ(keyboard.isDown(DIK_F1), frame.down) << "frame " << frameIndex;
        std::string seen;
        for (const char* q = frame.queries; *q != '\0'; ++q) {
            seen += keyboard.wasPressed(DIK_F1) ? 'T' : 'F';
        }
        EXPECT_EQ(seen, frame.queries) << "frame " << frameIndex;
        ++frameIndex;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keyboard, PressTracking,
    ::testing::Values(
        PressCase{"PressThenRelease", {{false, "F"}, {true, "F"}, {false, "T"}, {false, "F"}}},
        PressCase{"HeldManyFramesReportsOnlyOnRelease",
                  {{true, "F"}, {true, "F"}, {true, "F"}, {true, "F"}, {false, "T"}, {false, "F"}}},
        PressCase{"SecondQueryOfTheSameSnapshotIsFalse", {{true, "F"}, {false, "TFF"}}},
        // The press and release fell between two updates: no snapshot shows it.
        PressCase{"PressBetweenUpdatesIsNeverSeen", {{false, "F"}, {false, "F"}}},
        // Down and up again without being queried while down: nothing to report.
        PressCase{"NotQueriedWhileDownNeverReports", {{true, ""}, {true, ""}, {false, "F"}, {false, "F"}}},
        // Queried while down once, then not queried for a while: reported late, once.
        PressCase{"ReportedAtTheNextQueryAfterRelease",
                  {{true, "F"}, {false, ""}, {false, ""}, {false, "T"}, {false, "F"}}},
        PressCase{"TwoPressesTwoReports",
                  {{true, "F"}, {false, "T"}, {true, "F"}, {true, "F"}, {false, "T"}}},
        // Held since before construction: seen down by a query, then up.
        PressCase{"HeldAtStartReportsAfterARelease", {{true, "FF"}, {false, "T"}}}),
    [](const ::testing::TestParamInfo<PressCase>& info) { return std::string(info.param.name); });

TEST(Keyboard, KeysAreTrackedIndependently)
{
    Keyboard keyboard(nullptr);
    keyboard.injectKey(DIK_F1, true);
    keyboard.injectKey(DIK_F2, true);
    keyboard.update();
    EXPECT_FALSE(keyboard.wasPressed(DIK_F1));
    EXPECT_FALSE(keyboard.wasPressed(DIK_F2));
    keyboard.injectKey(DIK_F1, false);
    keyboard.update();
    EXPECT_TRUE(keyboard.wasPressed(DIK_F1));
    EXPECT_FALSE(keyboard.wasPressed(DIK_F2));
    EXPECT_TRUE(keyboard.isDown(DIK_F2));
    EXPECT_FALSE(keyboard.isDown(DIK_F1));
}

TEST(Keyboard, SnapshotChangesOnlyAtUpdate)
{
    Keyboard keyboard(nullptr);
    keyboard.injectKey(DIK_LEFT, true);
    EXPECT_FALSE(keyboard.isDown(DIK_LEFT));
    keyboard.update();
    EXPECT_TRUE(keyboard.isDown(DIK_LEFT));
    EXPECT_EQ(keyboard.snapshot[DIK_LEFT], 0x80);

    uint8_t states[256] = {};
    states[DIK_W] = 0x80;
    states[DIK_UP] = 0x81; // only bit 7 counts
    states[DIK_A] = 0x7F;
    keyboard.injectSnapshot(states);
    keyboard.update();
    EXPECT_TRUE(keyboard.isDown(DIK_W));
    EXPECT_TRUE(keyboard.isDown(DIK_UP));
    EXPECT_FALSE(keyboard.isDown(DIK_A));
    EXPECT_FALSE(keyboard.isDown(DIK_LEFT));

    keyboard.injectClear();
    keyboard.update();
    for (int key = 0; key < 256; ++key) {
        EXPECT_FALSE(keyboard.isDown(key)) << key;
    }
}

TEST(Keyboard, StartsWithEveryKeyUpAndReported)
{
    Keyboard keyboard(nullptr);
    for (int key = 0; key < 256; ++key) {
        EXPECT_EQ(keyboard.snapshot[key], 0);
        EXPECT_EQ(keyboard.pressState[key], Keyboard::Reported);
    }
    EXPECT_FALSE(keyboard.wasPressed(DIK_ESCAPE));
    EXPECT_EQ(keyboard.pressState[DIK_ESCAPE], Keyboard::Idle);
}

TEST(Keyboard, UpdateAfterReleaseRaisesAndReleaseTwiceIsHarmless)
{
    Keyboard keyboard(nullptr);
    keyboard.update();
    keyboard.release();
    keyboard.release();
    try {
        keyboard.update();
        FAIL() << "update on a released keyboard must raise";
    } catch (const Error& error) {
        EXPECT_STREQ(error.message, "Error in KeybDevice->GetDeviceState");
    }
}

} // namespace

// Losing the window's focus completes no press. SDL lets go of every key when
// the focus goes (the injected keys go up with it here); a key that was down
// then is a press only when pressed anew with the window in front.
TEST(Keyboard, LosingTheFocusCompletesNoPress)
{
    struct Step {
        bool focused;
        bool escDown; // the key as SDL has it
        const char* queries;
        bool seenDown; // isDown after the update
    };
    struct FocusCase {
        const char* name;
        std::vector<Step> steps;
    };
    const FocusCase cases[] = {
        {"HeldWhileSwitchingAway",
         {{true, true, "F", true}, {false, false, "F", false}, {false, false, "F", false},
          {true, false, "F", false}, {true, true, "F", true}, {true, false, "T", false}}},
        // Back in front with the key still held: it reads up until let go.
        {"StillHeldWhenTheFocusComesBack",
         {{true, true, "F", true}, {false, false, "F", false}, {true, true, "F", false},
          {true, true, "F", false}, {true, false, "F", false}, {true, true, "F", true},
          {true, false, "T", false}}},
        // Let go while away and pressed again only in front: that press counts.
        {"PressedAnewAfterComingBack",
         {{true, true, "", true}, {false, false, "", false}, {true, false, "F", false},
          {true, true, "F", true}, {true, false, "T", false}}},
        // Down at the loss but never queried: nothing to report either.
        {"NotQueriedBeforeTheLoss",
         {{true, true, "", true}, {false, false, "F", false}, {true, false, "F", false}}},
    };
    for (const FocusCase& c : cases) {
        Keyboard keyboard(nullptr);
        int index = 0;
        for (const Step& step : c.steps) {
            keyboard.injectFocus(step.focused);
            keyboard.injectKey(DIK_ESCAPE, step.escDown);
            keyboard.update();
            EXPECT_EQ(keyboard.isDown(DIK_ESCAPE), step.seenDown) << c.name << " step " << index;
            std::string seen;
            for (const char* q = step.queries; *q != '\0'; ++q) {
                seen += keyboard.wasPressed(DIK_ESCAPE) ? 'T' : 'F';
            }
            EXPECT_EQ(seen, step.queries) << c.name << " step " << index;
            ++index;
        }
    }
}

TEST(Keyboard, AFocusLossLeavesKeysThatWereUpAlone)
{
    Keyboard keyboard(nullptr);
    keyboard.injectKey(DIK_LEFT, true);
    keyboard.update();
    keyboard.injectFocus(false);
    keyboard.injectClear();
    keyboard.update();
    keyboard.injectFocus(true);
    // P, up at the loss, works at once; Left, held through it, is held back.
    keyboard.injectKey(DIK_P, true);
    keyboard.injectKey(DIK_LEFT, true);
    keyboard.update();
    EXPECT_TRUE(keyboard.isDown(DIK_P));
    EXPECT_FALSE(keyboard.isDown(DIK_LEFT));
    EXPECT_FALSE(keyboard.wasPressed(DIK_P));
    keyboard.injectClear();
    keyboard.update();
    EXPECT_TRUE(keyboard.wasPressed(DIK_P));
    keyboard.injectKey(DIK_LEFT, true);
    keyboard.update();
    EXPECT_TRUE(keyboard.isDown(DIK_LEFT));
}
