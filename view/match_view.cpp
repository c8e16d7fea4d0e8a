/*
 * Turns a match's events and pose into sound, fog, moved models and a morphing score digit, and
 * hands the scene the scores to draw. Events are carried out in list order, then the fog and the
 * pose are updated if their flags are set. A point display spans several calls: its beginning
 * computes per-corner steps and locks the vertex buffer, later steps add to the vertices in place,
 * and its end unlocks. The lock flag, buffer pointer and step arrays carry that state between
 * calls. The scene is held by reference and must outlive the view, whose destructor may still
 * unlock its buffer.
 */
#include "view/view.h"

#include <algorithm>

#include "core/error.h"
#include "platform/sound.h"
#include "scene/scene.h"

const char* const gameSampleFiles[gameSampleCount] = {
    "data\\sound\\head_03.wav",  "data\\sound\\head_04.wav",  "data\\sound\\head_05.wav",
    "data\\sound\\floor_01.wav", "data\\sound\\floor_02.wav", "data\\sound\\cong.wav",
};

namespace {

constexpr double shadowHeight = 0.1;

// The white fog of slow motion, set (or switched off) every frame.
void setFog(Scene& scene, bool on)
{
    // Render states persist on the device, so switching off needs only the enable flag; the colour
    // and range are written again at the next switch-on.
    Device& device = scene.device;
    if (on) {
        device.setRenderState(D3DRS_FOGENABLE, 1);
        device.setRenderState(D3DRS_FOGCOLOR, 0x00FFFFFFu);
        device.setRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        // Render states are 32-bit words, so the float distances go in as bit patterns. Linear fog
        // starts at 10 and is complete at 600; at distance 305 it is half strength.
        device.setRenderState(D3DRS_FOGSTART, floatBits(10.0f));
        device.setRenderState(D3DRS_FOGEND, floatBits(600.0f));
    } else {
        device.setRenderState(D3DRS_FOGENABLE, 0);
    }
}

int cornerIndex(const Face& face, int corner)
{
    return corner == 0 ? face.a : corner == 1 ? face.b : face.c;
}

int cornerIndex(const TexFace& face, int corner)
{
    return corner == 0 ? face.a : corner == 1 ? face.b : face.c;
}

// Writes the corners of a digit model into the morph region, with the
// texture coordinates its material gives them. Faces the model does not have
// become degenerate triangles at the origin, which draw nothing.
void fillMorphRegion(const Scene& scene, const SceneObject& digit, int faceCount, SceneVertex* region)
{
    for (int f = 0; f < faceCount; f++) {
        for (int c = 0; c < 3; c++) {
            // Vertices are unindexed, three per face: corner 1 of face 2 is vertex 7.
            SceneVertex& vertex = region[3 * f + c];
            // Zeroing comes before the face check, so a skipped face overwrites what an earlier
            // digit left here.
            vertex.x = vertex.y = vertex.z = 0;
            vertex.u = vertex.v = 0;
            if (f >= digit.numFaces) {
                continue;
            }
            const Face& face = digit.faces[f];
            const Vec3f& p = digit.positions[cornerIndex(face, c)];
            vertex.x = p.x;
            vertex.y = p.y;
            vertex.z = p.z;
            const Material& material = scene.materials[face.material];
            // Texture faces run parallel to the model's faces but index their own vertex list. A
            // missing face or an index out of range leaves the coordinates at 0.
            if (f < static_cast<int>(material.texFaces.size())) {
                const int t = cornerIndex(material.texFaces[f], c);
                if (t >= 0 && t < static_cast<int>(material.texVertices.size())) {
                    vertex.u = material.texVertices[t].u;
                    vertex.v = material.texVertices[t].v;
                }
            }
        }
    }
}

} // namespace

MatchView::MatchView(Scene& s) : scene(s)
{
    soundInit(44100, 32, 0);
    for (const char* path : gameSampleFiles) {
        // A failed load keeps its place (handle 0), so the indices never move.
        samples.push_back(soundSampleLoad(-1, path, SOUND_LOOP_OFF, 0));
    }
}

MatchView::~MatchView()
{
    // The buffer must be unlocked here if the match was left during a point display.
    abandon();
    soundStop(SOUND_ALL_CHANNELS);
    soundClose(); // also frees the samples
}

void MatchView::apply(const GameEvents& events)
{
    for (const GameEvent& event : events) {
        switch (event.kind) {
        case GameEvent::Sound:
            playSound(event);
            break;
        case GameEvent::DisplayBegun:
            beginMorph(event);
            break;
        case GameEvent::DisplayStepped:
            stepMorph(event);
            break;
        case GameEvent::DisplayEnded:
            abandon();
            break;
        case GameEvent::Point:
        case GameEvent::Calibrated:
        case GameEvent::MatchOver:
            break; // the runner's and the captions' business
        }
    }
    // Fog is touched only when a step took place, and then it is set either way, so it also goes
    // off once slow motion ends.
    if (events.stepped) {
        setFog(scene, events.fog);
    }
    if (events.moved) {
        place(events.pose);
    }
}

void MatchView::playSound(const GameEvent& event)
{
    const int sample = samples[static_cast<size_t>(event.sample)];
    const int channel = soundPlay(SOUND_FREE_CHANNEL, sample);
    // A plain sound keeps the volume, pan and frequency the channel started with.
    if (event.plain) {
        return;
    }
    soundSetVolume(channel, event.volume);
    soundSetPan(channel, event.pan);
    if (event.slowed) {
        // Dividing the channel's current frequency, not a fixed one, slows each sample to a third
        // of its own rate.
        soundSetFrequency(channel, soundGetFrequency(channel) / 3);
    }
}

void MatchView::beginMorph(const GameEvent& event)
{
    abandon(); // a display left open gives its lock back first
    const int length = event.frames;
    // Should a model have fewer faces, only the faces both models have move.
    const SceneObject* digits = &scene.objects[scene.runObjectCount];
    // Digit 0 fixes the face count for the whole display; faces beyond it in another digit are not
    // drawn into the region.
    const int n = digits[0].numFaces;
    digitFaceCount = n;
    // Steps start at zero, so corners outside the common faces, or a display of no length, stay
    // where they are filled in.
    morphDx.assign(3 * static_cast<size_t>(n), 0.0);
    morphDy.assign(3 * static_cast<size_t>(n), 0.0);
    morphDz.assign(3 * static_cast<size_t>(n), 0.0);
    const SceneObject& from = digits[event.digit];
    const SceneObject& to = digits[event.toDigit];
    if (length > 0) {
        const int common = std::min({n, from.numFaces, to.numFaces});
        for (int f = 0; f < common; f++) {
            for (int c = 0; c < 3; c++) {
                const int j = 3 * f + c;
                const Vec3f& a = from.positions[cornerIndex(from.faces[f], c)];
                const Vec3f& b = to.positions[cornerIndex(to.faces[f], c)];
                // This is the average move per frame; stepMorph weights it. From x = 0 to x = 8
                // over 40 frames the step is 0.2.
                morphDx[j] = (static_cast<double>(b.x) - a.x) / length;
                morphDy[j] = (static_cast<double>(b.y) - a.y) / length;
                morphDz[j] = (static_cast<double>(b.z) - a.z) / length;
            }
        }
    }

    uint8_t* data = nullptr;
    // The lock stays held after this method returns, until abandon() releases it. If locking
    // fails, the flag is still false, so abandon() will not unlock a buffer that was never locked.
    if (scene.device.lockVertexBuffer(scene.vertexBuffer, 0, 0, &data, 0) < 0) {
        throw Error("Error in locking VertexBuffer!");
    }
    digitVertices = reinterpret_cast<float*>(data);
    locked = true;
    // The digit's corners lie behind the scene's own totalFaces * 3 vertices; stepMorph finds the
    // same place counted in floats.
    SceneVertex* region = reinterpret_cast<SceneVertex*>(data) + 3 * static_cast<size_t>(scene.totalFaces);
    // With no frames to morph over, the target digit is written at once.
    fillMorphRegion(scene, length > 0 ? from : to, n, region);
}

void MatchView::stepMorph(const GameEvent& event)
{
    // A step without an open display has no buffer to write to and is ignored.
    if (!locked) {
        return;
    }
    const int n = event.frame;
    const int length = event.frames;
    // The weights rise from 0 to 2 over the first half and fall back over the
    // second; over an even length they add up to exactly the length.
    double w;
    // For a length of 40 the weight is 1 at frame 10, 2 at frame 20, 1 at frame 30 and 0 at frame
    // 40. Over frames 1 to 40 the weights add up to 40, so a step of 0.2 moves a corner by 8 in
    // total, exactly onto the target digit.
    if (n <= length / 2.0) {
        w = 4.0 * n / length;
    } else {
        w = 2 - 4.0 * (n - length / 2) / length;
    }
    float* region = digitVertices + static_cast<size_t>(scene.totalFaces) * 3 * 8;
    const int cornerCount = digitFaceCount * 3;
    for (int j = 0; j < cornerCount; j++) {
        float* vertex = region + static_cast<size_t>(j) * 8; // 32-byte vertices
        // Positions accumulate in the buffer itself, so a frame applied twice or left out would
        // shift the final shape. Only the first three floats change; the texture coordinates stay
        // those of the starting digit.
        vertex[0] = static_cast<float>(vertex[0] + w * morphDx[j]);
        vertex[1] = static_cast<float>(vertex[1] + w * morphDy[j]);
        vertex[2] = static_cast<float>(vertex[2] + w * morphDz[j]);
    }
}

// Can be called at any time and repeatedly: the flag guards the unlock, and the rest merely
// empties what may already be empty.
void MatchView::abandon()
{
    if (locked) {
        scene.device.unlockVertexBuffer(scene.vertexBuffer);
        locked = false;
    }
    digitVertices = nullptr;
    // Swapping with an empty vector releases the memory, which clear() would not promise.
    std::vector<double>().swap(morphDx);
    std::vector<double>().swap(morphDy);
    std::vector<double>().swap(morphDz);
}

void MatchView::place(const MatchPose& pose)
{
    for (int p = 0; p < 2; p++) {
        scene.objects[p].setPosition(pose.players[p][0], pose.players[p][1], pose.players[p][2]);
    }
    SceneObject& ballModel = scene.objects[ballObject];
    ballModel.setPosition(pose.ball[0], pose.ball[1], pose.ball[2]);
    ballModel.rotate(pose.ballSpin[0], pose.ballSpin[1], pose.ballSpin[2]);
    // Shadows take the sideways position of what casts them but keep a fixed height, so they stay
    // down when the ball or a player rises. The ball's shadow also follows its depth, while the
    // players' stay at depth 0.
    scene.objects[ballShadowObject].setPosition(pose.ball[0], shadowHeight, pose.ball[2]);
    for (int p = 0; p < 2; p++) {
        scene.objects[firstPlayerShadowObject + p].setPosition(pose.players[p][0], shadowHeight, 0);
    }
    // The camera pans sideways, then tilts with the ball's height and turns
    // with its side.
    Transform& camera = scene.camera;
    // Only the sideways component is written; the camera's height and distance remain as they
    // were.
    camera.position[0] = pose.cameraX;
    camera.setRotation(pose.cameraPitch, pose.cameraYaw, 0);
}

void MatchView::draw(const Game& game, const TextOverlay* overlay) const
{
    // A winner is passed only during a point display; at other times -1 stands for none.
    scene.drawFrame(game.players[0].score, game.players[1].score,
                    game.state == PointDisplay ? game.pointWinner : -1, overlay);
}
