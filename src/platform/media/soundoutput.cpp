#include "platform/media/soundoutput.h"

#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

// How often a lost server is knocked on while it restarts.
constexpr auto kReconnectInterval = 50ms;

// A tenth and a second instead of pulsesink's hundredth and a fifth: a cue
// then wakes the program a few times rather than dozens. A sound cut off is
// still cut at once, since the flush that starts the next one, or the cork
// that pauses it, applies to what is queued as well.
void Tune(const GValue* value, gpointer)
{
    auto* element = static_cast<GstElement*>(g_value_get_object(value));
    if (GST_IS_AUDIO_BASE_SINK(element))
        g_object_set(element, "latency-time", gint64{100000}, "buffer-time", gint64{1000000}, nullptr);
}

void TuneAll(GstElement* output)
{
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GST_TYPE_ELEMENT);
    g_value_set_object(&value, output);
    Tune(&value, nullptr);
    g_value_unset(&value);
    if (GST_IS_BIN(output)) {
        GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(output));
        gst_iterator_foreach(elements, &Tune, nullptr);
        gst_iterator_free(elements);
    }
}

} // namespace

SoundServer::SoundServer(QString description, std::shared_ptr<const std::atomic<int>> heldUpLanes)
    : description_(std::move(description)), heldUpLanes_(std::move(heldUpLanes))
{
}

gst::ElementPtr SoundServer::makeOutput(const QString& timeoutText) const
{
    if (heldUpLanes_ && heldUpLanes_->load() > 0)
        Fail<TimeoutError>(timeoutText);
    gst::ElementPtr output;
    if (description_.isEmpty()) {
        output = gst::MakeElement("pulsesink");
    } else {
        GError* rawError = nullptr;
        output = gst::AdoptFloating(
            gst_parse_bin_from_description(description_.toUtf8().constData(), TRUE, &rawError));
        gst::ErrorPtr error(rawError);
        if (error || !output)
            Fail(gst::TextOf(error.get()));
    }
    TuneAll(output.get());
    return output;
}

bool SoundServer::connect(GstElement* output, GstBus* bus, Deadline deadline)
{
    for (;;) {
        if (gst_element_set_state(output, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
            reached();
            return true;
        }
        gst_element_set_state(output, GST_STATE_NULL);
        if (state_ != State::Lost)
            return false;
        if (TimeLeft(deadline) < kReconnectInterval) {
            state_ = State::Unknown; // gone: from now on, fail at once
            return false;
        }
        // Not this play's failure yet: the next knock may get through.
        while (gst::MessagePtr refused{gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)}) {
        }
        std::this_thread::sleep_for(kReconnectInterval);
    }
}

void SoundServer::lost()
{
    State connected = State::Connected;
    state_.compare_exchange_strong(connected, State::Lost);
}

bool IsSoundOutputFailure(GstMessage* errorMessage)
{
    GError* rawError = nullptr;
    gst_message_parse_error(errorMessage, &rawError, nullptr);
    gst::ErrorPtr error(rawError);
    return error && error->domain == GST_RESOURCE_ERROR &&
           GST_IS_AUDIO_BASE_SINK(GST_MESSAGE_SRC(errorMessage));
}

QString NoSoundOutputText(const QString& cause)
{
    return QStringLiteral("No sound output is available: %1").arg(cause);
}

} // namespace platform
