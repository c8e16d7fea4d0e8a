#pragma once
// The start-up stages that fill the scene: the seventeen models in their
// fixed order (the rest of the game names models by this index), and their
// placing: figures, hall and shadows stood upright, the camera behind and
// above the court, and the scene made ready for drawing.
class Scene;

constexpr int gameModelCount = 17;
extern const char* const gameModelFiles[gameModelCount];

// The right side's figure is the same model in another shirt: its texture
// in place of figureTexture.
extern const char* const figureTexture;
extern const char* const secondShirtTexture;

// The two pictures: the splash shown while the models load, and the menu.
extern const char* const splashPictureFile;
extern const char* const menuPictureFile;

// Starts reading the start-up's textures ahead on worker threads, in the
// order they are needed: the models' textures, then the menu. Each file is
// still opened, checked and reported at its own stage; only the decoding has
// been done by then. Call once SDL has started (the window and the Game's
// sound are open) and every environment variable is set: from here on other
// threads run. The splash, needed at once, is read by its own stage.
void prefetchStartupTextures();

// The "addObject" stage: loads every model, and dresses the right side's
// figure in its shirt. Raises Error.
void loadGameModels(Scene& scene);

// The "sceneReady" stage: turns six models, places the camera and builds the
// scene's vertex buffer. Raises Error.
void placeGameScene(Scene& scene);

// In the sanitizer build only: keeps every shared library loaded so far in
// memory to the end of the process (the GL driver is otherwise unloaded when
// its display closes), so that the leak report at exit can name the library
// each leak came from and the suppressions, which name only system
// libraries, can match. Does nothing in other builds.
void keepLibrariesForLeakReport();
