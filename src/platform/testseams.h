#pragma once

#include "platform/errorboundary.h"

#include <QImage>
#include <QString>
#include <chrono>

namespace platform {

class MediaService;
class PaintBox;
class Timer;

// Everything the tests and the benchmark may reach inside the platform, in
// one place. The program itself never calls these: each replaces something a
// window otherwise gets from the desktop (the error box,
// the clock's ticks, the screen) or lets a test read what only the screen
// would show. What a paint box puts on the screen, tests see in its paint
// events, as Qt delivers them.
struct TestSeams
{
    // Runs the timer's handler now, as if its period had elapsed.
    static void tick(Timer& timer);

    // The paint box's picture as it stands, one pixel per logical pixel.
    static QImage picture(const PaintBox& box);

    // How many event handlers are running at this moment: a handler that
    // raises another window's event directly (showing it, closing it) nests.
    static int runningHandlers();

    // Replaces what showing an error does (tests capture reports instead of
    // blocking on a modal box; nullptr restores the real box). Returns the
    // previous reporter.
    static ErrorBoundary::Reporter setErrorReporter(ErrorBoundary::Reporter reporter);

    // Starts preparing a file as MediaService::prepare() does, to be done by
    // `deadline` rather than within the open timeout.
    static void prepare(MediaService& media, const QString& fileName,
                        std::chrono::steady_clock::time_point deadline);
    // Waits until every file the media service is preparing is open or has
    // failed (at most its open timeout each), as an open soon after would.
    // Returns how many failed.
    static int awaitPreparations(MediaService& media);
    // How many tracks the media service holds, lent or free, including ones
    // let go but not yet deleted.
    static int tracksHeld(const MediaService& media);
};

} // namespace platform
