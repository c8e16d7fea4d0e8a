// Kalvoro's entry point: reads the settings, builds every long-lived object
// in a fixed order, loads and places the models, points the camera, then
// runs the menu until the player quits. Any failure on the way is shown in a
// message box captioned by the stage that failed and ends the program with
// exit code 1.
#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/options.h"
#include "app/screen_picture.h"
#include "app/startup.h"
#include "graphics/renderer_trial.h"
#include "input/gamepad.h"
#include "input/keyboard.h"
#include "platform/sound.h"
#include "platform/window.h"
#include "scene/scene.h"
#include "settings/settings.h"
#include "view/view.h"

int main(int argc, char** argv)
{
    Options options;
    std::string optionError;
    if (!parseOptions(argc, argv, options, optionError)) {
        std::fprintf(stderr, "kalvoro: %s\n\n%s", optionError.c_str(), usageText().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kalvoro %s\n", gameVersion);
        return 0;
    }
    if (options.verify) {
        return verifyReplay(options.replayFile);
    }
    // A replay to watch is read before any window opens: a file that is no
    // replay ends the program with its message and code 1.
    Replay replay;
    if (!options.replayFile.empty()) {
        std::string error;
        if (!readReplayFile(options.replayFile, replay, error)) {
            std::fprintf(stderr, "kalvoro: %s\n", error.c_str());
            return 1;
        }
    }

    // The settings file, with each bad line told on standard error. The
    // command line's --window or --fullscreen is for this run only;
    // Alt+Enter's choice is kept in the file.
    const std::string settingsPath = settingsFilePath();
    Settings settings = readSettings(settingsPath);
    bool fullScreen = settings.fullScreen;
    if (options.window != WindowChoice::Default) {
        fullScreen = options.window == WindowChoice::FullScreen;
    }

    // Start-up runs on this thread alone until SDL has started its video and
    // sound, either of which may fork a helper process; the environment the
    // libraries read is set before anything starts.
    const char* const windowClass = "Ruskala";
    Window::prepareEnvironment(windowClass);
    Window window = runStage("Window", nullptr, [&] {
        return Window("Kalvoro", windowClass, settings.windowWidth, settings.windowHeight, fullScreen,
                      timeTrialLayer);
    });
    window.drawingSettingWidth = settings.drawingWidth;
    window.drawingSettingHeight = settings.drawingHeight;
    // Alt+Enter's choice and a resized window's size go to the file as they come.
    SettingsKeeper keeper(settingsPath, settings);
    keeper.watchWindow(window.sdlWindow);
    window.onScreenChange = [&keeper, &window] { keeper.screenChanged(window.fullScreen); };
    int drawingWidth = 0;
    int drawingHeight = 0;
    window.drawingSize(&drawingWidth, &drawingHeight);
    Scene scene = runStage("Scene", &window, [&] { return Scene(&window, drawingWidth, drawingHeight); });
    soundSetMasterVolume(settings.volume);
    Game game = runStage("Game", &window, [] { return loadGame(); });
    MatchView view(scene); // the sound layer and its samples
    prefetchStartupTextures(); // the first threads of our own: reading the textures ahead
    keepLibrariesForLeakReport();
    ScreenPicture splash = runStage("ScreenPicture", &window, [&scene] {
        ScreenPicture picture(scene.device, splashPictureFile);
        picture.draw(); // stays on screen while the models load
        return picture;
    });
    Keyboard keyboard = runStage("Keyboard", &window, [&window] { return Keyboard(&window); });
    keyboard.bindKeys(settings.keys);
    setPadAssignment(PadAssignment{settings.pads});

    runStage("addObject", &window, [&scene] { loadGameModels(scene); });
    runStage("sceneReady", &window, [&scene] { placeGameScene(scene); });
    // The splash stays on screen until the first frame after it; its
    // 800 x 600 texture is not needed for that.
    splash.release();

    runStage("match", &window, [&] {
        // Words over the picture unless the settings or --no-captions say no.
        App app(scene, keyboard, game, view, options.captions && settings.captions);
        app.settings = settings;
        app.keeper = &keeper;
        // The computer's level: --computer for this run, else the settings'.
        app.computerLevel = options.computerChosen ? options.computer : settings.computer;
        ScreenCall first;
        if (!options.replayFile.empty()) {
            first.screen = Screen::WatchReplay;
            first.replay = &replay;
        } else if (options.host || !options.joinAddress.empty() || !options.joinCode.empty()) {
            // --host / --join / --join-code: the network match first, then the menu.
            first.screen = options.host ? Screen::Host : Screen::Join;
            first.network = NetworkStart{options.host, options.joinAddress, options.port};
            // By code: --host with --lobby, or --join-code at --lobby or the settings' lobby.
            if (!options.joinCode.empty() || !options.lobby.empty()) {
                first.network.byCode = true;
                first.network.lobby = options.lobby.empty() ? settings.lobby : options.lobby;
                first.network.code = options.joinCode;
            }
        }
        app.run(first);
    });

    // A window resized on the way is opened at that size the next time.
    keeper.windowResized(window.windowWidth, window.windowHeight);

    // Shutdown: the keyboard first, then the objects in reverse order of
    // construction (splash, the view and its sound, Scene, window) as they go
    // out of scope.
    keyboard.release();
    return 0;
}
