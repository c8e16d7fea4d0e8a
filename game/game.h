#pragma once
// The match: two players, the ball, the scores and the match state machine,
// the computer's serve recordings and the speed calibration in force. A Game
// is one plain value: copy it to keep a moment of the match (snapshot), copy
// it back to return there (restore), and step it frame by frame with the two
// sides' keys and the elapsed milliseconds. Stepping touches nothing outside
// the value (no device, no sound, no clock, no file) and never waits: what
// the rest of the program should show or play comes out as the frame's
// events (see GameEvents), for the match view to draw and sound.
//
// Units: world units with the net at x = 0, player 0 on the negative side,
// the floor at y = 0, z along the net (0 in play). Game time runs in ticks of
// 32 ms: velocities are units per tick and timeFactor is the number of ticks
// a frame stands for. Players' values are floats and the ball's doubles;
// arithmetic is done in double precision.
#include <cstdint>
#include <memory>
#include <vector>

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

// The serve recordings as read from "serves.bri", 17 ms a row, before they
// are resampled to the machine's frame time. A damaged recording keeps its
// place, empty: the computer draws serves by index.
struct ServeRows {
    std::vector<std::vector<ServeStep>> recordings;
    int64_t maxRows = 1 << 28; // the most rows a resampled recording may have here
};

// ---- one frame of input ----

// The keys of a frame, one bit each: the movement keys held, and F9's press
// (slow motion toggles at the end of this frame). P and Esc are held bits
// that replays keep for the record; the match never reads them.
enum FrameKey : uint16_t {
    KeyLeftLeft = 1 << 0,   // left side: A
    KeyLeftRight = 1 << 1,  // left side: D
    KeyLeftJump = 1 << 2,   // left side: W
    KeyRightLeft = 1 << 3,  // right side: Left
    KeyRightRight = 1 << 4, // right side: Right
    KeyRightJump = 1 << 5,  // right side: Up
    KeyPause = 1 << 6,      // P held
    KeySlowMotion = 1 << 7, // F9 press completed: slow motion toggles this frame
    KeyEscape = 1 << 8,     // Esc held
};
constexpr uint16_t leftSideKeys = KeyLeftLeft | KeyLeftRight | KeyLeftJump;
constexpr uint16_t rightSideKeys = KeyRightLeft | KeyRightRight | KeyRightJump;
constexpr uint16_t allFrameKeys = 0x1FF;

struct FrameInput {
    int32_t elapsedMs = 0; // the frame's length
    uint16_t keys = 0;     // FrameKey bits
};

// ---- what a frame leaves for the view ----

// Sound samples by the match's own numbering.
enum GameSample : int32_t {
    SampleHead03 = 0,
    SampleHead04 = 1,
    SampleHead05 = 2,
    SampleFloor01 = 3,
    SampleFloor02 = 4,
    SampleCong = 5,
};
constexpr int gameSampleCount = 6;

struct GameEvent {
    enum Kind : int32_t {
        Sound = 1,          // play sample; volume and pan set unless plain
        Point = 2,          // side won a point for reason
        DisplayBegun = 3,   // side's units digit morphs from digit to toDigit over frames
        DisplayStepped = 4, // the morph's step `frame` of `frames`
        DisplayEnded = 5,   // the morph is over (or abandoned): its buffers go
        Calibrated = 6,     // the speed measurement ended: frames and speedFactor
        MatchOver = 7,      // the match has just ended: its last frame stays up a second
    };
    Kind kind = Sound;
    int32_t sample = 0;
    int32_t volume = 0;     // Sound: 0 .. 255 and more (the layer plays more as 255)
    int32_t pan = 0;        // Sound: 0 (left) .. 255 (right)
    bool plain = false;     // Sound: the layer's own volume, pan and frequency
    bool slowed = false;    // Sound: a third of its frequency (slow motion)
    int32_t side = 0;       // Point, DisplayBegun
    PointReason reason = PointReason::None;
    int32_t digit = 0;      // DisplayBegun: the digit shown at the start
    int32_t toDigit = 0;    // DisplayBegun: the digit the morph ends on
    int32_t frame = 0;      // DisplayStepped
    int32_t frames = 0;     // DisplayBegun, DisplayStepped, Calibrated
    double speedFactor = 0; // Calibrated
};

// Where the moving models and the camera stand after a frame's movement (the
// positions the frame's collisions start from, as the models are placed).
struct MatchPose {
    double ball[3] = {0, 0, 0};
    double ballSpin[3] = {0, 0, 0}; // added to the ball model's angles
    float players[2][3] = {{0, 0, 0}, {0, 0, 0}};
    float cameraX = 0;              // the camera's sideways pan
    float cameraPitch = 0, cameraYaw = 0;
};

// The frame's output. No allocation: at most maxGameEvents events a frame
// (a frame makes a handful at most; more would be dropped).
constexpr int maxGameEvents = 24;
struct GameEvents {
    int count = 0;
    GameEvent list[maxGameEvents];
    bool stepped = false; // left by a frame (not by a match's start)
    bool fog = false;     // slow motion's white fog over this frame
    bool moved = false;   // the movement ran: pose holds where to place the models
    MatchPose pose;

    void clear()
    {
        count = 0;
        stepped = false;
        moved = false;
    }
    void add(const GameEvent& event)
    {
        if (count < maxGameEvents) {
            list[count++] = event;
        }
    }
    const GameEvent* begin() const { return list; }
    const GameEvent* end() const { return list + count; }
};

// The match's own random numbers: the same 15-bit sequence on every platform.
struct MatchRandom {
    uint32_t state = 1; // advanced by every draw
    int raw15();        // 0 .. 32767
    int below(int n);   // floor(raw * n / 32768); a draw even for n = 0
    double sign(double x); // -x or x, even odds
};

// What the calibration says at start-up ("cpu.cfg" and how it was found).
struct CalibrationValues {
    int displayFrames = 0;  // line 1, read like atoi
    double speedFactor = 0; // line 2, read like atof; 0 when it holds no number
};

constexpr uint32_t unsetMeasureTime = 0xFFFFFFFFu;

// How well the computer plays. Normal is the opponent as it was designed;
// Easy and Hard differ from it only in how they play (how soon they see the
// ball's new course, how well they place themselves under it, where they aim
// and how often they misjudge), never in the physics: they move and jump as
// any player does.
enum class ComputerLevel : int32_t { Easy = 0, Normal = 1, Hard = 2 };
constexpr int computerLevelCount = 3;

// "easy", "normal", "hard", as the settings and the command line write them.
const char* computerLevelName(ComputerLevel level);
// The level of a name written that way; false for any other text.
bool computerLevelFromName(const char* name, ComputerLevel* level);

// What a computer player keeps from frame to frame besides the match's own
// fields. Normal keeps nothing here (it plays from the match as it stands);
// the other levels keep what they last made of the ball. Positions are in the
// player's own side's terms: x as it is for the left side, mirrored (-x) for
// the right, so its own side is always x < 0 and its back wall at -100.
struct ComputerMind {
    ComputerLevel level = ComputerLevel::Normal;
    double lookTicks = 0;    // ticks until it sees the ball's new course
    double targetX = 0;      // where it last chose to stand
    double aimOffset = 0;    // how far off the ball's course it stands on this one
    double seenVx = 0, seenVy = 0; // the ball's velocity a frame ago: a jump in it is a new course
    bool ballWasHere = false; // the ball was on its side a frame ago
    bool jumpMissed = false; // it misjudged this course and will not jump at the ball
    // A right-side computer's own serve replay and landing prediction (the
    // left one's are the match's replaying and predictedLandingX).
    bool replaying = false;
    double landingX = 0;
};

class Game {
public:
    // A run of the game with no calibration file and no serve recordings.
    Game() = default;
    // A run that found the calibration (or not: null) and read the serve
    // recordings (null: none), resampled here for the calibration.
    Game(const CalibrationValues* calibration, std::shared_ptr<const ServeRows> serveRows);

    // The whole value, and back: the match as it stands, to return to later.
    Game snapshot() const { return *this; }
    void restore(const Game& moment) { *this = moment; }

    // Starts a match of mode (1: against the computer at level, 2: two
    // players) with the match's random numbers seeded from seed.
    void startMatch(int mode, uint32_t seed, ComputerLevel level = ComputerLevel::Normal);
    void startMatchSeeded(int mode, uint32_t seed, ComputerLevel level = ComputerLevel::Normal)
    {
        startMatch(mode, seed, level);
    }
    // A computer on the right side too, at level, from the next frame to the
    // end of the run: matches between levels, which benchmarks play. The
    // right side's keys are then not read. The game's own matches never have one.
    void letComputerPlayRight(ComputerLevel level);
    // One frame. clockMs is the clock reading, taken only by the speed
    // measurement of an uncalibrated run (see measureSpeed).
    void frameStep(const FrameInput& input, uint32_t clockMs = 0);
    void frameStep(int elapsedMs, uint16_t keys = 0, uint32_t clockMs = 0)
    {
        frameStep(FrameInput{elapsedMs, keys}, clockMs);
    }
    void beginPointDisplay();
    void pointDisplayStep();
    void endPointDisplay();
    // Score digit morph and ball flight of a point display.
    void setUpPointDisplay(bool award);
    // Ends a display left unfinished (a match abandoned during it).
    void abandonPointDisplay();

    // ---- player control and movement ----
    void physicsStep(uint16_t keys);
    void controlPlayers(uint16_t keys);
    void jump(int player);
    void followBall();

    // ---- computer opponent (player 0 in mode 1) ----
    // The computer's step for the player of side (0: the left one of mode 1,
    // 1: a right-side computer), at the level of computers[side].
    void computerStep(int side = 0);
    void playServeRow(int side = 0); // row frameCounter of serves[serveIndex]

    // ---- collisions, bounces, heading ----
    void collide();
    void bounce(BounceKind kind);
    void bounceOffNetEdge(int cx, int cy);
    void addSpin(double ax, double ay, double az);
    // The point to winner, for reason; nothing during a point display.
    void awardPoint(int winner, PointReason reason = PointReason::None);
    void headBall(int player);

    // ---- sound effects (as events) ----
    void playHeaderSound(double relativeSpeed);
    void playBounceSound(BounceKind kind);
    void playPointSound();

    // ---- serve recordings and speed calibration ----
    // Resamples the serve recordings for the speed factor in force.
    void loadServes();
    // frameStep's speed measurement, while not calibrated: the clock at the
    // first serve's first frame and ten frames later.
    void measureSpeed(uint32_t clockMs);
    // The serve recordings as resampled now (empty when none).
    const std::vector<ServeRecording>& serves() const;
    // Puts recordings in place of the resampled ones (until loadServes).
    void setServes(std::vector<ServeRecording> recordings);

    Player players[2];
    Ball ball;
    MatchState state = GameOver;
    double ballStepX = 0, ballStepY = 0; // the display's glide on the winner's side
    double pathStartX = 0, pathStartY = 0; // the display's flight over the net starts here
    int ballSide = 0;
    int displayFrame = 0;
    bool displayTripled = false;    // this display's length was tripled by slow motion
    bool displayOpen = false;       // a display was set up and has not ended
    int pointWinner = 0;
    PointReason lastPointReason = PointReason::None; // of the last point awarded; the match never reads it
    double timeFactor = 0;
    int mode = 2;
    int hitCooldown = 0;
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
    // Whether a finished speed measurement should be kept in "cpu.cfg"; off
    // for a replayed or network match, whose measurement is not this run's.
    bool writesCalibration = true;
    uint32_t measureStart = unsetMeasureTime; // the speed measurement's clock readings
    uint32_t measureEnd = unsetMeasureTime;
    MatchRandom random;
    // The computer players: [0] the left side's in mode 1, [1] the right
    // side's where rightComputer says so.
    ComputerMind computers[2];
    bool rightComputer = false;
    ComputerLevel rightComputerLevel = ComputerLevel::Normal; // kept from match to match
    float cameraX = 0;       // the camera's sideways pan, and its last step
    float cameraPanStep = 0;
    std::shared_ptr<const ServeRows> serveRows;                 // as read
    std::shared_ptr<const std::vector<ServeRecording>> resampled; // for speedFactor
    GameEvents events; // what the last startMatch or frameStep left for the view
};

// A hash of everything the match is: both players, the ball, the scores, the
// state, the display and frame counters, the calibration, slow motion and the
// random numbers' state, and the computers' levels and minds where they are
// not the one Normal computer of the left side (so such matches hash as they
// always have). Two runs that agree in it agree in play.
uint64_t matchStateHash(const Game& game);

// A hash of the serve recordings' rows.
uint64_t serveRecordingsHash(const std::vector<ServeRecording>& serves);

// Stretches or shrinks rows recorded at 17 ms per row to frames of
// speedFactor x 34 ms: with m = speedFactor / 0.5, trunc(h / m) new rows,
// new row k being read row floor(s) with s a running double sum that starts
// at 0 and grows by m. A speedFactor of 0 (frame time unknown) gives an
// empty recording, as does one below 1/340, which the game's measurement
// never gives (more than 170 new rows for each read row: a damaged
// calibration), or one that would give more rows than maxRows.
ServeRecording resampleServe(const std::vector<ServeStep>& readRows, double speedFactor,
                             int64_t maxRows);
// Every recording resampled; a dropped one stays an empty recording.
std::vector<ServeRecording> resampleServes(const ServeRows& rows, double speedFactor);

// pi and pi/2 as the match computes with them, in double precision.
constexpr double gamePi = 3.1415926535;
constexpr double gameHalfPi = 1.57079632675;

int signOf(double x); // +1, -1, and 0 for 0

// Where the ball is at step i of a point display of length frames that flies
// it over the net from (x0, y0) on ballSide to the other side's serve spot.
void ballPathAt(int i, int length, double x0, double y0, int ballSide, double* x, double* y);
