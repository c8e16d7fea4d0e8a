// Kalvoro's entry point: builds every long-lived object in a fixed order,
// loads and places the models, points the camera, then runs the menu until
// the player quits. Any failure on the way is shown in a message box
// captioned by the stage that failed and ends the program with exit code 1.
#include <cstdio>
#include <string>

#include "app/loops.h"
#include "app/net_loops.h"
#include "app/options.h"
#include "app/screen_picture.h"
#include "app/startup.h"
#include "game/game.h"
#include "input/keyboard.h"
#include "platform/window.h"
#include "scene/scene.h"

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

    const char* const windowClass = "Ruskala";
    Window::prepareEnvironment(windowClass); // before any thread can read it
    prefetchStartupTextures();
    Window window = runStage("Window", nullptr,
                             [=] { return Window("Kalvoro", windowClass, 800, 600); });
    Scene scene = runStage("Scene", &window, [&window] { return Scene(&window, 800, 600); });
    Game game = runStage("Game", &window, [&scene] { return Game(scene); });
    [[maybe_unused]] ScreenPicture splash = runStage("ScreenPicture", &window, [&scene] {
        ScreenPicture picture(scene.device, splashPictureFile);
        picture.draw(); // stays on screen while the models load
        return picture;
    });
    Keyboard keyboard = runStage("Keyboard", &window, [&window] { return Keyboard(&window); });

    runStage("addObject", &window, [&scene] { loadGameModels(scene); });
    runStage("sceneReady", &window, [&scene] { placeGameScene(scene); });

    runStage("match", &window, [&] {
        // --host / --join: the network match first, then the menu.
        if (options.host || !options.joinAddress.empty()) {
            networkMatchLoop(NetworkStart{options.host, options.joinAddress, options.port}, game, scene, keyboard);
        }
        while (menuLoop(game, scene, keyboard)) {
        }
    });

    // Shutdown: the keyboard first, then the objects in reverse order of
    // construction (splash, Game, Scene, window) as they go out of scope.
    keyboard.release();
    return 0;
}
