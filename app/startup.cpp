#include "app/startup.h"

#include <malloc.h>

#include "graphics/texture_file.h"
#include "platform/files.h"
#include "platform/window.h"
#include "scene/ase_reader.h"
#include "scene/scene.h"

const char* const splashPictureFile = "data\\texture\\kalvoro.jpg";
const char* const menuPictureFile = "data\\texture\\menu.jpg";

const char* const figureTexture = "data\\texture\\ukkeli.jpg";
const char* const secondShirtTexture = "data\\texture\\ukkeli2.jpg";

const char* const gameModelFiles[gameModelCount] = {
    "data\\mesh\\ukkeli.ase",  // 0: figure of player 0
    "data\\mesh\\ukkeli.ase",  // 1: figure of player 1
    "data\\mesh\\sali.ase",    // 2: the hall
    "data\\mesh\\vpallo.ase",  // 3: the ball
    "data\\mesh\\p_varjo.ase", // 4: the ball's shadow
    "data\\mesh\\varjo2.ase",  // 5: shadow of player 0
    "data\\mesh\\varjo2.ase",  // 6: shadow of player 1
    "data\\mesh\\num_0.ase",   // 7 + d: score digit d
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

namespace {

// The models name their textures: a look ahead through the model files
// finds them. A file that fails to read here ends the look (addObject will
// report it); the right figure's shirt and the menu picture are still read
// ahead.
void lookAhead()
{
    for (const char* file : gameModelFiles) {
        if (readingAheadStopped()) {
            return;
        }
        try {
            for (const Material& material : readAseMaterials(file)) {
                prefetchTextureFile(hostPath(material.textureName), true);
                if (material.hasLightmap) {
                    prefetchTextureFile(hostPath(material.lightmapName), true);
                }
            }
        } catch (...) {
            break; // whatever went wrong, addObject meets it again and reports it
        }
    }
    prefetchTextureFile(hostPath(secondShirtTexture), true);
    prefetchTextureFile(hostPath(menuPictureFile), false);
}

} // namespace

void prefetchStartupTextures()
{
    // Large blocks (decoded pictures and their mipmaps) are mapped and given
    // back one by one: with pictures decoded while others are uploaded and
    // freed, a threshold that grows with each freed block would put the later
    // ones on the heap, and the peak memory of start-up would be about 5 MB
    // higher.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Fixing that threshold also fixes the heap's trim threshold at 128 kB,
    // and the software renderer frees 1 to 4 MB of the heap's top after
    // every frame and takes it back in the next: the heap shrank and grew
    // each frame, and every page came back as a fresh zeroed fault (about a
    // tenth of a match's processor time at 800 x 600). Freed memory is kept
    // up to 16 MB instead; the peak stays what the frame itself needs.
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    if (!runReadingAhead(lookAhead)) {
        // Without a thread to spare the models' textures are read in turn.
        prefetchTextureFile(hostPath(menuPictureFile), false);
    }
}

void loadGameModels(Scene& scene)
{
    for (const char* file : gameModelFiles) {
        scene.addObject(file);
    }
    scene.swapTexture(1, figureTexture, secondShirtTexture);
}

// The models lie on their backs in the files; player 0's figure and shadow
// are also turned round to face the net.
void placeGameScene(Scene& scene)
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
    scene.roomObject = 2;
    scene.sceneReady(7);
}

#if defined(__SANITIZE_ADDRESS__)
void keepLibrariesForLeakReport() { keepLoadedLibraries(); }
#else
void keepLibrariesForLeakReport() {}
#endif
