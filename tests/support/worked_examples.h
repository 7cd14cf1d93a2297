#pragma once

// Where the square goes in the cases every test level checks against: the
// position rules, the windows, the monkey. Literal values, worked out by
// hand from the rules on the design field, kept in one place so that a
// change of a rule is one edit here. The end-to-end tests read the same
// values from tests/e2e/worked_examples.py.

namespace worked {

struct Xy
{
    int x = 0;
    int y = 0;
};

// The field as laid out, and the centre where the square starts.
inline constexpr int FieldWidth = 433;
inline constexpr int FieldHeight = 233;
inline constexpr Xy Start{216, 116};

// An arrow key held from the start: where the square stops, and how many
// presses move it (the next press is refused, with the wall sound).
struct KeyStop
{
    Xy at;
    int moves = 0;
};
inline constexpr KeyStop LeftStop{{6, 116}, 42};
inline constexpr KeyStop RightStop{{426, 116}, 42};
inline constexpr KeyStop UpStop{{216, 6}, 22};
inline constexpr KeyStop DownStop{{216, 226}, 22};

// A press at SeekTarget from the start: the square arrives at SeekArrival
// after SeekMoves moving ticks; the tick after them stops seeking.
inline constexpr Xy SeekTarget{300, 116};
inline constexpr Xy SeekArrival{296, 116};
inline constexpr int SeekMoves = 16;

// The walk's first ticks from the start (the generator is never seeded): the
// step drawn and where the square lands. The first sixteen touch no wall;
// the seventeenth is the first push back, from the top wall, with its sound.
struct WalkTick
{
    int dx = 0;
    int dy = 0;
    Xy lands;
};
inline constexpr WalkTick FirstWalk[] = {
    {-25, -24, {191, 92}}, {18, -15, {209, 77}}, {-12, 8, {197, 85}},  {-10, -17, {187, 68}},
    {-7, -4, {180, 64}},   {-21, -2, {159, 62}}, {-22, 17, {137, 79}}, {-23, -11, {114, 68}},
    {20, -7, {134, 61}},   {13, -9, {147, 52}},  {9, 17, {156, 69}},   {10, -10, {166, 59}},
    {-17, -9, {149, 50}},  {-2, -13, {147, 37}}, {16, -12, {163, 25}}, {-1, -18, {162, 7}},
};
inline constexpr WalkTick FirstPush{18, -11, {180, 5}};

} // namespace worked
