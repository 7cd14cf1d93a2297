#include "platform/testseams.h"

#include "platform/media/mediaplayer.h"
#include "platform/media/mediastream.h"
#include "platform/media/track.h"
#include "platform/paintbox.h"
#include "platform/timer.h"

#include <vector>

namespace platform {

bool TestSeams::hasUnreadMessages(const MediaPlayer& player, bool end)
{
    if (!player.current_)
        return false;
    GstBus* bus = player.current_->stream().media->bus();
    if (!end)
        return gst_bus_have_pending(bus);
    // Read and put back in their order.
    std::vector<gst::MessagePtr> unread;
    while (gst::MessagePtr message{gst_bus_pop(bus)})
        unread.push_back(std::move(message));
    bool ended = false;
    for (gst::MessagePtr& message : unread) {
        ended = ended || GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS;
        gst_bus_post(bus, message.release());
    }
    return ended;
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
