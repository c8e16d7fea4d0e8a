#pragma once
// The match view: turns a match and the events of its last frame into what
// the player sees and hears. It places the moving models and the camera,
// switches slow motion's fog, morphs the score digit in the scene's vertex
// buffer during a point display, plays the sound effects, and draws the
// frame with the words over it. It reads the match and never changes it.
#include <cstdint>
#include <vector>

#include "game/game.h"

class Scene;
struct TextOverlay;

// The sound samples by GameSample, as the view loads them.
extern const char* const gameSampleFiles[gameSampleCount];

class MatchView {
public:
    // Opens the sound layer and loads the six samples (a sample that fails
    // to load keeps its place and plays nothing). Raises nothing.
    explicit MatchView(Scene& scene);
    ~MatchView();
    MatchView(const MatchView&) = delete;
    MatchView& operator=(const MatchView&) = delete;

    // Carries out the events the match's last startMatch or frameStep left.
    // May raise Error "Error in locking VertexBuffer!" when a point display
    // begins and the vertex buffer can't be locked.
    void apply(const Game& game);
    // Gives back a point display's buffers and lock if one is open (a match
    // left during its display); the next display starts afresh.
    void abandon();
    // Draws and presents the frame the match stands at, with the words.
    void draw(const Game& game, const TextOverlay* overlay) const;

    Scene& scene;
    std::vector<int> samples; // sound layer handles, by GameSample

private:
    void playSound(const GameEvent& event);
    void beginMorph(const GameEvent& event);
    void stepMorph(const GameEvent& event);
    void place(const MatchPose& pose);

    // The morph of a point display: per corner of the digit-0 topology that
    // all ten digit models share, the step each frame moves it by.
    std::vector<double> morphDx, morphDy, morphDz;
    int digitFaceCount = 0;
    float* digitVertices = nullptr; // the locked vertex buffer during a display
    bool locked = false;
};

// Scene objects the match moves, by index.
constexpr int ballObject = 3;
constexpr int ballShadowObject = 4;
constexpr int firstPlayerShadowObject = 5; // 5 and 6: the shadows of players 0 and 1
