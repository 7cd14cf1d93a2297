// walkplan: what the main window's square does, on a field WIDTH x HEIGHT,
// after a press on it at X, Y (field coordinates) followed, once it has arrived, by "&Go Auto" in a
// fresh program, worked out with the program's own movement rules. The walk's
// random generator is never seeded, so the first walk of a run is always the
// same, and the benchmark can say how many wall sounds fall into the part of
// the walk it measures.
//
// Usage: walkplan WIDTH HEIGHT X Y TICKS
// Prints "seek_ticks N" (ticks until the seek stops), "arrived X Y" (where
// the square's centre is then), and for every walk tick T (1 .. TICKS)
// "at T X Y" (the centre after it) and, when it plays the wall sound,
// "wall T C" (C times: twice in a corner).

#include "motion/rules.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: walkplan WIDTH HEIGHT X Y TICKS\n");
        return 2;
    }
    const rules::FieldSize field{std::atoi(argv[1]), std::atoi(argv[2])};
    const rules::Point target{std::atoi(argv[3]), std::atoi(argv[4])};
    const int ticks = std::atoi(argv[5]);

    rules::Point at = rules::Centre(field);
    int seekTicks = 1;
    for (rules::SeekOutcome o = rules::SeekTick(at, target); !o.arrived; o = rules::SeekTick(at, target)) {
        at = o.to;
        ++seekTicks;
    }
    std::printf("seek_ticks %d\narrived %d %d\n", seekTicks, at.x, at.y);

    rules::WalkRandom random;
    for (int tick = 1; tick <= ticks; ++tick) {
        int sounds = 0;
        for (const rules::WalkStage& stage : rules::WalkStages(at, rules::NextWalkStep(random), field)) {
            at = stage.at;
            sounds += stage.pushedBack ? 1 : 0;
        }
        std::printf("at %d %d %d\n", tick, at.x, at.y);
        if (sounds > 0)
            std::printf("wall %d %d\n", tick, sounds);
    }
    return 0;
}
