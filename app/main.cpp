// Kalvoro's entry point: builds every long-lived object in a fixed order,
// loads and places the models, points the camera, then runs the menu until
// the player quits. Any failure on the way is shown in a message box
// captioned by the stage that failed and ends the program with exit code 1.
#include "app/loops.h"
#include "app/screen_picture.h"
#include "game/game.h"
#include "input/keyboard.h"
#include "platform/window.h"
#include "scene/scene.h"

namespace {

// The models in load order; the rest of the game names them by this index.
const char* const modelFiles[17] = {
    "data\\mesh\\ukkeli.ase", // 0: figure of player 0
    "data\\mesh\\ukkeli.ase", // 1: figure of player 1
    "data\\mesh\\sali.ase",   // 2: the hall
    "data\\mesh\\vpallo.ase", // 3: the ball
    "data\\mesh\\p_varjo.ase", // 4: the ball's shadow
    "data\\mesh\\varjo2.ase", // 5: shadow of player 0
    "data\\mesh\\varjo2.ase", // 6: shadow of player 1
    "data\\mesh\\num_0.ase",  // 7 + d: score digit d
    "data\\mesh\\num_1.ase",
    "data\\mesh\\num_2.ase",
    "data\\mesh\\num_3.ase",
    "data\\mesh\\num_4.ase",
    "data\\mesh\\num_5.ase",
    "data\\mesh\\num_6.ase",
    "data\\mesh\\num_7.ase",
    "data\\mesh\\num_8.ase",
    "data\\mesh\\num_9.ase",
};

// Stands the figures, the hall and the shadows upright (the models lie on
// their backs in the files), turns player 0 to face the net, and places the
// camera behind and above the court.
void placeScene(Scene& scene)
{
    const double pi = 3.1415926535;
    const double minusHalfPi = -3.1415926535 / 2;
    scene.objects[2].rotate(minusHalfPi, 0, 0);  // hall
    scene.objects[0].rotate(minusHalfPi, pi, 0); // figure of player 0
    scene.objects[1].rotate(minusHalfPi, 0, 0);  // figure of player 1
    scene.objects[4].rotate(minusHalfPi, 0, 0);  // ball's shadow
    scene.objects[5].rotate(minusHalfPi, pi, 0); // shadow of player 0
    scene.objects[6].rotate(minusHalfPi, 0, 0);  // shadow of player 1
    scene.camera.translate(0, -120, 270);
    scene.camera.setRotation(-0.2f, 0, 0);
    scene.sceneReady(7);
}

} // namespace

int main()
{
    Window window = runStage("Window", nullptr,
                             [] { return Window("Kalvoro", "Ruskala", 800, 600); });
    Scene scene = runStage("Scene", &window, [&window] { return Scene(&window, 800, 600); });
    Game game = runStage("Game", &window, [&scene] { return Game(scene); });
    [[maybe_unused]] ScreenPicture splash = runStage("ScreenPicture", &window, [&scene] {
        ScreenPicture picture(scene.device, "data\\texture\\kalvoro.jpg");
        picture.draw(); // stays on screen while the models load
        return picture;
    });
    Keyboard keyboard = runStage("Keyboard", &window, [&window] { return Keyboard(&window); });

    runStage("addObject", &window, [&scene] {
        for (const char* file : modelFiles) {
            scene.addObject(file);
        }
    });
    runStage("sceneReady", &window, [&scene] { placeScene(scene); });

    runStage("match", &window, [&] {
        while (menuLoop(game, scene, keyboard)) {
        }
    });

    // Shutdown: the keyboard first, then the objects in reverse order of
    // construction (splash, Game, Scene, window) as they go out of scope.
    keyboard.release();
    return 0;
}
