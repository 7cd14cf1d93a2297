#include "platform/testseams.h"

#include "platform/mediaplayer.h"
#include "platform/paintbox.h"
#include "platform/timer.h"

namespace platform {

void TestSeams::setAudioOutput(const QString& sinkDescription)
{
    MediaPlayer::setAudioOutput(sinkDescription);
}

void TestSeams::setOpenTimeout(std::chrono::milliseconds timeout)
{
    MediaPlayer::setOpenTimeout(timeout);
}

void TestSeams::tick(Timer& timer)
{
    timer.tick();
}

QImage TestSeams::picture(const PaintBox& box)
{
    return box.picture();
}

ErrorBoundary::Reporter TestSeams::setErrorReporter(ErrorBoundary::Reporter reporter)
{
    return ErrorBoundary::setReporter(std::move(reporter));
}

} // namespace platform
