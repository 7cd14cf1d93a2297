/*
 * Works out the square's next position for the random walk, the arrow keys and target seeking,
 * from plain values passed in. The walk yields a list of stages to be applied in order, the other
 * two a single outcome. The only state carried between calls is the seed in the caller's
 * WalkRandom.
 */
#include "motion/rules.h"

#include <cstdlib>

namespace rules {

Point Centre(FieldSize field)
{
    return {field.width / 2, field.height / 2};
}

int WalkRandom::Random(int range)
{
    WalkSeed = WalkSeed * 134775813u + 1u; // 0x08088405; wraps modulo 2^32
    // The high half of the 64-bit product scales the seed from 0 .. 2^32 - 1 down to 0 .. range -
    // 1.
    return int((std::uint64_t(WalkSeed) * std::uint64_t(std::uint32_t(range))) >> 32);
}

Step NextWalkStep(WalkRandom& random)
{
    constexpr int range = 50;
    constexpr int offset = 25;
    // From seed 0 the first two draws are 0 and 1, so the first step is (-25, -24).
    const int dx = random.Random(range) - offset;
    const int dy = random.Random(range) - offset;
    return {dx, dy};
}

namespace {

// Moves one coordinate and pushes it back inside margin .. extent - margin,
// low wall first, recording each stage.
void walkAxis(std::vector<WalkStage>& stages, Point at, int Point::*axis, int step, int extent)
{
    at.*axis += step;
    stages.push_back({at, false});
    if (at.*axis < WalkMargin) {
        at.*axis = WalkMargin;
        stages.push_back({at, true});
    }
    if (at.*axis > extent - WalkMargin) {
        at.*axis = extent - WalkMargin;
        stages.push_back({at, true});
    }
}

} // namespace

std::vector<WalkStage> WalkStages(Point from, Step step, FieldSize field)
{
    std::vector<WalkStage> stages;
    // At most three stages per axis: the move and a push from either wall.
    stages.reserve(6);
    walkAxis(stages, from, &Point::x, step.dx, field.width);
    // Starts from the last stage, so the across push back is kept.
    walkAxis(stages, stages.back().at, &Point::y, step.dy, field.height);
    return stages;
}

KeyOutcome KeyMove(Point from, int virtualKey, FieldSize field)
{
    const auto move = [&](bool allowed, int dx, int dy) {
        return allowed ? KeyOutcome{KeyOutcome::Moved, {from.x + dx, from.y + dy}}
                       : KeyOutcome{KeyOutcome::Refused, from};
    };
    switch (virtualKey) {
    case key::Escape:
        return {KeyOutcome::GiveBack, from};
    case key::Left:
        // From x = 11 the square goes to 6; from 10 it is refused.
        return move(from.x > KeyMargin, -KeyStep, 0);
    case key::Up:
        return move(from.y > KeyMargin, 0, -KeyStep);
    case key::Right:
        return move(from.x < field.width - KeyMargin, KeyStep, 0);
    case key::Down:
        return move(from.y < field.height - KeyMargin, 0, KeyStep);
    default:
        return {KeyOutcome::Ignored, from};
    }
}

namespace {

int seekAxis(int from, int target)
{
    // An axis already within reach rests while the other catches up; without this it would step
    // back and forth around the target.
    if (std::abs(from - target) <= SeekReach)
        return from;
    return from < target ? from + SeekStep : from - SeekStep;
}

} // namespace

SeekOutcome SeekTick(Point from, Point target)
{
    const bool arrived = std::abs(from.x - target.x) <= SeekReach && std::abs(from.y - target.y) <= SeekReach;
    return {arrived, {seekAxis(from.x, target.x), seekAxis(from.y, target.y)}};
}

} // namespace rules
