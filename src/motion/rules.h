#pragma once

// How the square moves: plain integer arithmetic on its centre and the field's
// size, apart from any drawing, timer or sound.

#include <cstdint>
#include <vector>

namespace rules {

struct Point
{
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct FieldSize
{
    int width = 0;
    int height = 0;
};

// The field's centre, where the square starts.
Point Centre(FieldSize field);

// ---- Random walk ---------------------------------------------------------

// The walk's random generator: a linear congruential generator over WalkSeed,
// which starts at 0 and is never seeded, so every run walks the same way.
class WalkRandom
{
public:
    std::uint32_t WalkSeed = 0;

    // An integer in 0 .. range - 1.
    int Random(int range);
};

struct Step
{
    int dx = 0;
    int dy = 0;
};

// One tick's step: two draws, across first; each in -25 .. +24.
Step NextWalkStep(WalkRandom& random);

// The walk holds the centre this far from every edge.
inline constexpr int WalkMargin = 5;

// A tick moves the square in stages: across, then pushed back from the left
// and then the right wall if it went past them, then down, then pushed back
// from the top and then the bottom wall. Each stage gives where the centre is
// after it; a push back is the moment the wall sound is due.
struct WalkStage
{
    Point at;
    bool pushedBack = false;
};

std::vector<WalkStage> WalkStages(Point from, Step step, FieldSize field);

// ---- Keyboard steering -----------------------------------------------------

namespace key {
inline constexpr int Escape = 27;
inline constexpr int Left = 37;
inline constexpr int Up = 38;
inline constexpr int Right = 39;
inline constexpr int Down = 40;
} // namespace key

inline constexpr int KeyStep = 5;
// A key move is refused when the centre is this close to the edge or closer.
inline constexpr int KeyMargin = 10;

struct KeyOutcome
{
    enum Kind
    {
        GiveBack, // Esc: the buttons come back
        Moved,
        Refused, // an arrow at the edge: the wall sound is due
        Ignored, // any other key
    };
    Kind kind = Ignored;
    Point to;
};

KeyOutcome KeyMove(Point from, int virtualKey, FieldSize field);

// ---- Target seeking -----------------------------------------------------

inline constexpr int SeekStep = 5;
// Seeking stops once the centre is within this distance on both axes.
inline constexpr int SeekReach = 5;

struct SeekOutcome
{
    bool arrived = false; // the tick that finds the square there stops seeking
    Point to;
};

// Arrival is judged before the tick's move, so the tick that stops seeking
// does not move the square.
SeekOutcome SeekTick(Point from, Point target);

} // namespace rules
