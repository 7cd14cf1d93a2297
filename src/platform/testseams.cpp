#include "platform/testseams.h"

#include "platform/media/mediaplayer.h"
#include "platform/media/mediastream.h"
#include "platform/media/track.h"
#include "platform/paintbox.h"
#include "platform/timer.h"

namespace platform {

bool TestSeams::hasUnreadMessages(const MediaPlayer& player)
{
    return player.current_ && gst_bus_have_pending(player.current_->stream().media->bus());
}

void TestSeams::endGrace(MediaPlayer& player)
{
    if (player.current_) {
        player.current_->grace_.stop();
        player.current_->releaseIfIdle();
    }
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
