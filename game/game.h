#pragma once
// The match: two players, the ball, the scores and the match state machine,
// the sound samples, the computer's serve recordings and the speed
// calibration. One Game lives from start-up to shutdown and plays any number
// of matches; the match loop calls startMatch once and then frameStep once per
// frame with the elapsed milliseconds.
//
// Units: world units with the net at x = 0, player 0 on the negative side,
// the floor at y = 0, z along the net (0 in play). Game time runs in ticks of
// 32 ms: velocities are units per tick and timeFactor is the number of ticks
// a frame stands for. Players' values are floats and the ball's doubles;
// arithmetic is done in double precision.
#include <cstdint>
#include <vector>

class Scene;
class Keyboard;

enum MatchState : int32_t {
    Serving = 0,     // the ball hangs at the server's spot
    Rally = 1,       // the ball is in play
    PointScored = 2, // decided; play goes on for a short pause
    GameOver = 3,    // the match is over (also for a moment at match start)
    PointDisplay = 4 // the score digit morphs, the ball flies to the server
};

enum BounceKind : int32_t {
    SideWall = 0,
    NetBody = 1,
    NetTop = 2,    // rounded top edge, centre (0, 90)
    NetBottom = 3, // rounded lower edge, centre (0, 50)
    Floor = 4,
    Ceiling = 5
};

// Why the last point was awarded: read by the captions, never by the match.
enum class PointReason : int32_t {
    None = 0,        // no point yet in this run of the game
    Floor = 1,       // the ball came down on the loser's side
    FourTouches = 2, // the loser headed the ball a fourth time
    UnderNet = 3     // the ball passed under the net's lower edge
};

struct Player {
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0;
    int score = 0;
    int touches = 0;       // heading contacts of this side since the last reset
    bool onGround = true;  // stands and may jump
};

struct Ball {
    double x = 0, y = 0, z = 0;
    double vx = 0, vy = 0, vz = 0;
    double wx = 0, wy = 0, wz = 0; // spin, added to the ball model's angles each frame
    bool resting = false;          // lies on the floor
};

// One row of a recorded computer serve: the keys of player 0 in one frame.
struct ServeStep {
    int leftKey = 0, rightKey = 0, jumpKey = 0; // non-zero: held
};

struct ServeRecording {
    int rowCount = 0;
    std::vector<ServeStep> rows; // rowCount rows, after resampling
};

class Game {
public:
    // Reads "cpu.cfg" and "serves.bri", opens the sound layer and loads the
    // six samples. Raises nothing.
    explicit Game(Scene& scene);
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Starts a match seeded from the clock; startMatchSeeded takes the seed
    // (a replay or a network match starts from a known one).
    void startMatch(Scene& scene, int mode);
    void startMatchSeeded(Scene& scene, int mode, uint32_t seed);
    void frameStep(Scene& scene, Keyboard& keyboard, int elapsedMs);
    void beginPointDisplay(Scene& scene);
    void pointDisplayStep(Scene& scene);
    void endPointDisplay(Scene& scene);
    // Score digit morph and ball flight of a point display; may raise Error
    // "Error in locking VertexBuffer!".
    void setUpPointDisplay(Scene& scene, bool award);
    // Frees the display's arrays and unlocks the vertex buffer if a display
    // was left unfinished (a match abandoned with Esc during it).
    void abandonPointDisplay(Scene& scene);

    // ---- player control and movement ----
    void physicsStep(Scene& scene, Keyboard& keyboard);
    void controlPlayers(Scene& scene, Keyboard& keyboard);
    void jump(int player);
    void followBall(Scene& scene);

    // ---- computer opponent (player 0 in mode 1) ----
    void computerStep();
    void playServeRow(); // row frameCounter of serves[serveIndex]

    // ---- collisions, bounces, heading ----
    void collide();
    void bounce(BounceKind kind);
    void bounceOffNetEdge(int cx, int cy);
    void addSpin(double ax, double ay, double az);
    // The point to winner, for reason; nothing during a point display.
    void awardPoint(int winner, PointReason reason = PointReason::None);
    void headBall(int player);

    // ---- sound effects ----
    void playHeaderSound(double relativeSpeed);
    void playBounceSound(BounceKind kind);
    void playPointSound();

    // ---- serve recordings and speed calibration ----
    void loadServes();
    void readCalibration();
    void measureSpeed(); // frameStep's speed measurement, while not calibrated

    Player players[2];
    Ball ball;
    MatchState state = GameOver;
    std::vector<double> morphDx, morphDy, morphDz; // 3 per digit face, during a display
    std::vector<double> ballPathX, ballPathY;       // one per display frame
    double ballStepX = 0, ballStepY = 0;
    int ballSide = 0;
    int displayFrame = 0;
    int digitFaceCount = 0;
    float* digitVertices = nullptr; // the locked vertex buffer during a display
    bool displayOpen = false;       // a display's arrays and lock are held
    bool displayTripled = false;    // this display's length was tripled by slow motion
    int pointWinner = 0;
    PointReason lastPointReason = PointReason::None; // of the last point awarded; the match never reads it
    double timeFactor = 0;
    int mode = 2;
    int hitCooldown = 0;
    std::vector<int> samples; // head_03, head_04, head_05, floor_01, floor_02, cong
    std::vector<ServeRecording> serves;
    int frameCounter = 0;
    int serveIndex = 0;
    bool replaying = false;
    double speedFactor = 0; // measured frame time / 34 ms; 0 until known
    int displayFrames = 40;
    bool slowMotion = false;
    int pointFrames = 0;
    double predictedLandingX = 0;
    bool calibrationFileFound = false;
    bool calibrated = false;
    // Whether a finished speed measurement is written to "cpu.cfg"; off for a
    // replayed match, whose measurement happened on another run.
    bool writesCalibration = true;
};

// pi and pi/2 as the match computes with them, in double precision.
constexpr double gamePi = 3.1415926535;
constexpr double gameHalfPi = 1.57079632675;

// The match's own random numbers: the same 15-bit sequence on every platform.
void randomSeed(uint32_t seed);
int randomRaw15(); // 0 .. 32767
uint32_t randomStateNow(); // the generator's state, for the match's state hash
int randomBelow(int n);
double randomSign(double x);
int signOf(double x); // +1, -1, and 0 for 0
// Waits until the clock has moved on by at least ms.
void waitMilliseconds(unsigned ms);

// The two process-wide timestamps of the speed measurement; 0xFFFFFFFF = unset.
extern uint32_t measureStart;
extern uint32_t measureEnd;
