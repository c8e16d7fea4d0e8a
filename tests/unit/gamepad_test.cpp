// The gamepads, driven with SDL's virtual pads through the keyboard's
// snapshot (the headless keyboard: its update adds the pads' keys as the
// game's does), and through the real menu and match loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "input/gamepad.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "tests/support/app_loops.h"
#include "tests/support/virtual_pad.h"

namespace {

// SDL's joysticks and the game's pads for one test; every pad made by the
// test is pulled out at its end.
class Gamepads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sdl.ready) << SDL_GetError();
        setPadAssignment(PadAssignment{});
        setPadMode(padMenuMode);
        openGamepads();
        ASSERT_TRUE(gamepadsOpen());
    }
    void TearDown() override
    {
        pads.clear();
        setPadMode(padMenuMode);
        keyboard.update(); // lets go of the pulled-out pads
        closeGamepads();
        setPadAssignment(PadAssignment{});
    }

    // A pad plugged in; seen: the game has taken it in (a keyboard update).
    VirtualPad& plugIn(bool seen = true)
    {
        pads.push_back(std::make_unique<VirtualPad>());
        EXPECT_TRUE(pads.back()->plugged()) << SDL_GetError();
        if (seen) {
            keyboard.update();
        }
        return *pads.back();
    }

    // The keys down in the snapshot, by name, in scan-code order.
    std::string keysDown()
    {
        keyboard.update();
        std::string names;
        const std::pair<int, const char*> known[] = {
            {DIK_ESCAPE, "Esc"}, {DIK_W, "W"},   {DIK_P, "P"},         {DIK_A, "A"},
            {DIK_D, "D"},        {DIK_F1, "F1"}, {DIK_F2, "F2"},       {DIK_UP, "Up"},
            {DIK_LEFT, "Left"},  {DIK_RIGHT, "Right"}, {DIK_DOWN, "Down"}, {DIK_RETURN, "Return"},
        };
        for (const auto& [key, name] : known) {
            if (keyboard.isDown(key)) {
                names += names.empty() ? "" : " ";
                names += name;
            }
        }
        for (int key = 0; key < 256; ++key) {
            bool isKnown = false;
            for (const auto& entry : known) {
                isKnown = isKnown || entry.first == key;
            }
            if (!isKnown && keyboard.isDown(key)) {
                names += " other:" + std::to_string(key);
            }
        }
        return names;
    }

    PadSubsystem sdl;
    Keyboard keyboard{nullptr};
    std::vector<std::unique_ptr<VirtualPad>> pads;
};

// A walk through a two-player match with two pads and the keyboard.
TEST_F(Gamepads, TwoPadsPlayBothSidesBesideTheKeyboard)
{
    VirtualPad& first = plugIn();
    VirtualPad& second = plugIn();
    EXPECT_EQ(keysDown(), "");
    EXPECT_EQ(gamepadCount(), 2);

    setPadMode(2);
    // The first pad plays the right side, the second the left.
    first.stickX(-20000);
    second.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(keysDown(), "W Left");

    // The keyboard's own keys stay down beside the pads'.
    keyboard.injectKey(DIK_D, true);
    first.stickX(0);
    first.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    EXPECT_EQ(keysDown(), "W D Right");
    keyboard.injectKey(DIK_D, false);
    first.release();
    second.release();
    EXPECT_EQ(keysDown(), "");
}

// One row per control: which pad (0 first, 1 second) presses what, and the
// keys that shows in the snapshot.
struct ControlCase {
    const char* name;
    PadOrder order;
    int mode;
    int padCount;
    int pad;
    int button;   // an SDL_GameControllerButton, or -1 for the stick
    int16_t stick;
    const char* keys;
};

class Controls : public Gamepads, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(Controls, SetTheKeysOfTheirSide)
{
    const ControlCase& c = GetParam();
    setPadAssignment(PadAssignment{c.order});
    for (int i = 0; i < c.padCount; ++i) {
        plugIn();
    }
    EXPECT_EQ(keysDown(), "");
    setPadMode(c.mode);
    VirtualPad& pad = *pads[c.pad];
    if (c.button >= 0) {
        pad.button(static_cast<SDL_GameControllerButton>(c.button), true);
    } else {
        pad.stickX(c.stick);
    }
    EXPECT_EQ(keysDown(), c.keys);
    pad.release();
    EXPECT_EQ(keysDown(), "");
}

const int stick = -1;
const PadOrder autoOrder = PadOrder::Auto;
const PadOrder swapped = PadOrder::Swapped;

INSTANTIATE_TEST_SUITE_P(
    Gamepads, Controls,
    ::testing::Values(
        ControlCase{"MenuSouthIsReturn", autoOrder, 0, 1, 0, SDL_CONTROLLER_BUTTON_A, 0, "Return"},
        ControlCase{"MenuStartIsF2", autoOrder, 0, 1, 0, SDL_CONTROLLER_BUTTON_START, 0, "F2"},
        ControlCase{"MenuBackIsEsc", autoOrder, 0, 1, 0, SDL_CONTROLLER_BUTTON_BACK, 0, "Esc"},
        ControlCase{"MenuTakesAnyPad", autoOrder, 0, 2, 1, SDL_CONTROLLER_BUTTON_A, 0, "Return"},
        ControlCase{"MenuStickIsTheArrows", autoOrder, 0, 1, 0, stick, -32768, "Left"},
        ControlCase{"MenuDpadDownIsDown", autoOrder, 0, 1, 0, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0, "Down"},
        ControlCase{"ComputerMatchStickLeft", autoOrder, 1, 1, 0, stick, -32768, "Left"},
        ControlCase{"ComputerMatchStickRight", autoOrder, 1, 1, 0, stick, 32767, "Right"},
        ControlCase{"StickInsideTheDeadZone", autoOrder, 1, 1, 0, stick, 9000, ""},
        ControlCase{"ComputerMatchDpadLeft", autoOrder, 1, 1, 0, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0, "Left"},
        ControlCase{"ComputerMatchSouthJumps", autoOrder, 1, 1, 0, SDL_CONTROLLER_BUTTON_A, 0, "Up"},
        ControlCase{"StartIsP", autoOrder, 1, 1, 0, SDL_CONTROLLER_BUTTON_START, 0, "P"},
        ControlCase{"BackIsEsc", autoOrder, 2, 1, 0, SDL_CONTROLLER_BUTTON_BACK, 0, "Esc"},
        ControlCase{"OtherButtonsDoNothing", autoOrder, 2, 1, 0, SDL_CONTROLLER_BUTTON_X, 0, ""},
        ControlCase{"SecondPadIdleAgainstTheComputer", autoOrder, 1, 2, 1, SDL_CONTROLLER_BUTTON_A, 0, ""},
        ControlCase{"SecondPadPlaysTheLeftSide", autoOrder, 2, 2, 1, stick, 32767, "D"},
        ControlCase{"SecondPadJumpsWithW", autoOrder, 2, 2, 1, SDL_CONTROLLER_BUTTON_A, 0, "W"},
        ControlCase{"SecondPadPauses", autoOrder, 2, 2, 1, SDL_CONTROLLER_BUTTON_START, 0, "P"},
        ControlCase{"ThirdPadIdleInAMatch", autoOrder, 2, 3, 2, SDL_CONTROLLER_BUTTON_A, 0, ""},
        ControlCase{"SwappedFirstPadPlaysLeft", swapped, 2, 2, 0, stick, -32768, "A"},
        ControlCase{"SwappedSecondPadPlaysRight", swapped, 2, 2, 1, SDL_CONTROLLER_BUTTON_A, 0, "Up"},
        ControlCase{"SwappedAloneGivesTheKeyboardTheRight", swapped, 2, 1, 0, SDL_CONTROLLER_BUTTON_A, 0, "W"},
        ControlCase{"SwappedStillPlaysTheComputer", swapped, 1, 1, 0, SDL_CONTROLLER_BUTTON_A, 0, "Up"},
        ControlCase{"OffPlaysNothing", PadOrder::Off, 2, 1, 0, SDL_CONTROLLER_BUTTON_A, 0, ""},
        ControlCase{"OffNotInTheMenuEither", PadOrder::Off, 0, 1, 0, SDL_CONTROLLER_BUTTON_START, 0, ""}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

// The south button held as a match ends would press F1 in the menu and start
// the next match when let go; it counts there only from a fresh press.
TEST_F(Gamepads, ButtonsHeldAcrossMenuAndMatchCountOnlyWhenPressedAnew)
{
    VirtualPad& pad = plugIn();
    setPadMode(1);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(keysDown(), "P Up");
    setPadMode(padMenuMode);
    EXPECT_EQ(keysDown(), "");
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(keysDown(), "");
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(keysDown(), "Return"); // pressed anew; Start is still held over

    // Into a match with the south button held: jumping follows the pad at
    // once, like a held Up key.
    setPadMode(2);
    EXPECT_EQ(keysDown(), "Up");
    pad.button(SDL_CONTROLLER_BUTTON_START, false);
    EXPECT_EQ(keysDown(), "Up");
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(keysDown(), "P Up");
}

TEST_F(Gamepads, APadPluggedInWithAButtonHeldCountsItOnceLetGo)
{
    setPadMode(1);
    EXPECT_EQ(keysDown(), "");
    // Made and held before the game's next look at SDL's list.
    VirtualPad& pad = plugIn(false);
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    pad.stickX(30000);
    SDL_JoystickUpdate();
    EXPECT_EQ(keysDown(), "Right");
    pad.button(SDL_CONTROLLER_BUTTON_START, false);
    EXPECT_EQ(keysDown(), "Right");
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(keysDown(), "P Right");
}

// Places: a pad pulled out keeps its side for the match, one plugged in
// takes the first free place, and between match and menu the places close up.
TEST_F(Gamepads, APulledOutPadPausesOnlyWhenItPlaysAndGetsItsSideBack)
{
    VirtualPad& first = plugIn();
    VirtualPad& second = plugIn();
    VirtualPad& third = plugIn();
    setPadMode(2);
    EXPECT_EQ(keysDown(), "");

    third.pullOut(); // watches, plays no side
    EXPECT_EQ(keysDown(), "");
    EXPECT_FALSE(gamepadPulledOut());
    EXPECT_EQ(gamepadCount(), 2);

    first.pullOut();
    second.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(keysDown(), "W"); // the second pad keeps the left side
    EXPECT_TRUE(gamepadPulledOut());
    EXPECT_FALSE(gamepadPulledOut()) << "reported once";

    // Plugged in again mid-match: the right side, at once.
    first.plugIn();
    first.stickX(-32768);
    EXPECT_EQ(keysDown(), "W Left");
    EXPECT_FALSE(gamepadPulledOut());

    // Against the computer the first pad there is plays, whatever its place.
    first.pullOut();
    EXPECT_EQ(keysDown(), "W");
    setPadMode(1);
    second.release();
    second.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    EXPECT_EQ(keysDown(), "Left");
    EXPECT_FALSE(gamepadPulledOut()) << "forgotten at the change of mode";
    second.pullOut();
    EXPECT_EQ(keysDown(), "");
    EXPECT_TRUE(gamepadPulledOut());

    // Pulled out in the menu: no pause waiting for the next match.
    VirtualPad& fourth = plugIn();
    setPadMode(padMenuMode);
    EXPECT_EQ(keysDown(), "");
    fourth.pullOut();
    EXPECT_EQ(keysDown(), "");
    setPadMode(2);
    EXPECT_EQ(keysDown(), "");
    EXPECT_FALSE(gamepadPulledOut());
    EXPECT_EQ(gamepadCount(), 0);
}

TEST_F(Gamepads, ThePlacesCloseUpBetweenMatchAndMenu)
{
    VirtualPad& first = plugIn();
    VirtualPad& second = plugIn();
    setPadMode(2);
    first.pullOut();
    EXPECT_EQ(keysDown(), "");
    setPadMode(padMenuMode);
    setPadMode(2);
    second.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(keysDown(), "Up") << "the only pad left is now the first";
}

TEST_F(Gamepads, TurningThePadsOffLetsGoOfThemWithoutAPause)
{
    VirtualPad& pad = plugIn();
    setPadMode(2);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(keysDown(), "Up");
    setPadAssignment(PadAssignment{PadOrder::Off});
    EXPECT_EQ(gamepadCount(), 0);
    EXPECT_EQ(keysDown(), "");
    pad.pullOut();
    EXPECT_EQ(keysDown(), "");
    EXPECT_FALSE(gamepadPulledOut());
    // On again: the pads plugged in now are taken in.
    setPadAssignment(PadAssignment{});
    VirtualPad& again = plugIn();
    again.button(SDL_CONTROLLER_BUTTON_A, true);
    SDL_JoystickUpdate();
    EXPECT_EQ(keysDown(), "Up");
}

// A window without the keyboard focus: SDL's dummy video driver gives its
// windows none. SDL then keeps the pad's state as it was when the focus
// went (a stick pushed stays pushed); the game takes none of it.
TEST_F(Gamepads, AwayFromTheWindowThePadsPressNothing)
{
    VirtualPad& pad = plugIn();
    setPadMode(2);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.stickX(-32768);
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(keysDown(), "P Up Left");

    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("away", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_GetKeyboardFocus(), nullptr);
    EXPECT_EQ(keysDown(), "");
    EXPECT_EQ(keysDown(), "");
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("SDL_VIDEODRIVER");

    // Back: moving and jumping follow the pad, Start held away counts anew.
    EXPECT_EQ(keysDown(), "Up Left");
    pad.button(SDL_CONTROLLER_BUTTON_START, false);
    EXPECT_EQ(keysDown(), "Up Left");
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(keysDown(), "P Up Left");
}

TEST(GamepadsClosed, AddNothingAndCloseTwiceIsHarmless)
{
    closeGamepads();
    closeGamepads();
    EXPECT_FALSE(gamepadsOpen());
    uint8_t snapshot[256] = {};
    snapshot[DIK_P] = 0x80;
    addGamepadKeys(snapshot);
    EXPECT_EQ(snapshot[DIK_P], 0x80);
    for (int key = 0; key < 256; ++key) {
        if (key != DIK_P) {
            EXPECT_EQ(snapshot[key], 0) << key;
        }
    }
    EXPECT_FALSE(gamepadPulledOut());
    EXPECT_EQ(gamepadCount(), 0);
}

// ---- the real loops, played with pads ----

// The loops of app_loops.h with pads: the script sets the pads at each
// snapshot, before the keyboard reads them.
class PadLoops : public Gamepads {
protected:
    AppLoops& loops = AppLoops::shared();
};

TEST_F(PadLoops, SouthStartsAComputerMatchWhereThePadMovesJumpsAndPauses)
{
    VirtualPad& pad = plugIn();
    float startX = 0;
    float movedX = 0;
    float highest = 0;
    int framesAtPause = -1;
    int framesAtResume = -1;
    loops.watch = [&](int pass) {
        pad.release();
        const Game& game = loops.game;
        if (pass == 0) {
            pad.button(SDL_CONTROLLER_BUTTON_A, true); // F1 in the menu
        } else if (pass == 3) {
            startX = game.players[1].x;
        } else if (pass >= 4 && pass < 24) {
            pad.stickX(-32768); // the right side runs left
        } else if (pass == 24) {
            movedX = game.players[1].x;
        } else if (pass >= 30 && pass < 34) {
            pad.button(SDL_CONTROLLER_BUTTON_A, true);
        } else if (pass >= 34 && pass < 60) {
            highest = std::max(highest, game.players[1].y);
        } else if (pass == 60) {
            pad.button(SDL_CONTROLLER_BUTTON_START, true);
        } else if (pass == 64) {
            framesAtPause = game.frameCounter;
        } else if (pass == 70) {
            EXPECT_EQ(game.frameCounter, framesAtPause) << "stepped while paused";
            pad.button(SDL_CONTROLLER_BUTTON_START, true);
        } else if (pass == 74) {
            framesAtResume = game.frameCounter;
        } else if (pass == 76 || pass == 80) {
            pad.button(SDL_CONTROLLER_BUTTON_BACK, true); // leave, then quit
        }
    };
    loops.runMenu(appSteps({}), 10);
    EXPECT_TRUE(loops.quitAsked) << "Back in the menu quits";
    EXPECT_EQ(loops.events.substr(0, 8), "M+.M+.1.") << loops.events;
    EXPECT_LT(movedX, startX - 20) << "the stick moved the player from " << startX;
    EXPECT_GT(highest, 20) << "the south button jumped";
    EXPECT_GT(framesAtPause, 0);
    EXPECT_GT(framesAtResume, framesAtPause) << "Start resumed";
}

TEST_F(PadLoops, PullingOutAPlayingPadMidMatchPausesAndPluggingItInPlaysOn)
{
    VirtualPad& first = plugIn();
    VirtualPad& second = plugIn();
    int framesAtPull = -1;
    int framesPaused = -1;
    int framesOn = -1;
    float leftStartX = 0;
    float leftMovedX = 0;
    loops.watch = [&](int pass) {
        first.release();
        second.release();
        const Game& game = loops.game;
        if (pass == 3) {
            leftStartX = game.players[0].x;
        } else if (pass >= 4 && pass < 20) {
            second.stickX(-32768); // the left side runs left
        } else if (pass == 20) {
            leftMovedX = game.players[0].x;
            framesAtPull = game.frameCounter;
            first.pullOut();
        } else if (pass == 30) {
            framesPaused = game.frameCounter;
            first.plugIn(); // taken in while paused
        } else if (pass == 34) {
            EXPECT_EQ(game.frameCounter, framesPaused) << "plugging in does not resume by itself";
            first.button(SDL_CONTROLLER_BUTTON_START, true);
        } else if (pass == 40) {
            framesOn = game.frameCounter;
        } else if (pass == 42) {
            second.button(SDL_CONTROLLER_BUTTON_BACK, true);
        }
    };
    loops.runMatch(2, appSteps({}));
    EXPECT_LT(leftMovedX, leftStartX - 10) << "the second pad moved the left side";
    // The pull is seen at the snapshot of pass 20; that pass still steps.
    EXPECT_LE(framesPaused, framesAtPull + 2) << "pulling out the pad paused the match";
    EXPECT_GT(framesOn, framesPaused) << "Start on the pad plugged in again resumed";
    EXPECT_EQ(gamepadCount(), 2);
}

} // namespace
