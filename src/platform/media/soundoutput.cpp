#include "platform/media/soundoutput.h"

#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

// How often a lost server is knocked on while it restarts.
constexpr auto kReconnectInterval = 50ms;

// Every element of `output` (itself included) that has the property.
template <typename Apply> void ForEachWith(GstElement* output, const char* property, Apply apply)
{
    const auto visit = [&](GstElement* element) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property) != nullptr)
            apply(element);
    };
    visit(output);
    if (!GST_IS_BIN(output))
        return;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(output));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        visit(static_cast<GstElement*>(g_value_get_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

// A tenth of a second a segment instead of pulsesink's hundredth: fewer,
// larger writes, and less CPU per cue (bench/README.md: on-CPU per wall
// sound). Three segments queued at the server: with a second queued, a cue
// played again at once on a kept PulseAudio stream would now and then never
// start, or never end. A sound
// cut off is still cut at once, since the flush that starts the next one, or
// the cork that pauses it, applies to what is queued as well.
void Tune(GstElement* output)
{
    ForEachWith(output, "buffer-time", [](GstElement* sink) {
        if (GST_IS_AUDIO_BASE_SINK(sink))
            g_object_set(sink, "latency-time", gint64{100000}, "buffer-time", gint64{300000}, nullptr);
    });
}

// pulsesink, telling the server who plays what: the stream properties the
// volume control shows and the server's policy and restore go by. Its media
// name comes as the stream's title, which pulsesink passes on (a name among
// the properties would be overwritten with "Playback Stream").
gst::ElementPtr MakePulseOutput(const SoundServer::Stream& stream)
{
    gst::ElementPtr sink = gst::MakeElement("pulsesink");
    gst::StructurePtr properties(gst_structure_new(
        "props", "media.role", G_TYPE_STRING, stream.role, "application.id", G_TYPE_STRING,
        MOTION_DEMO_APP_ID, "application.icon_name", G_TYPE_STRING, "motion-demo", nullptr));
    g_object_set(sink.get(), "stream-properties", properties.get(), nullptr);
    gst::ElementPtr title = gst::MakeElement("taginject");
    GValue name = G_VALUE_INIT;
    g_value_init(&name, G_TYPE_STRING);
    g_value_set_string(&name, stream.name.toUtf8().constData());
    gst::StringPtr quoted(gst_value_serialize(&name));
    g_value_unset(&name);
    g_object_set(title.get(), "tags", QByteArray("title=").append(quoted.get()).constData(), nullptr);

    gst::ElementPtr output = gst::AdoptFloating(gst_bin_new(nullptr));
    gst_bin_add_many(GST_BIN(output.get()), title.get(), sink.get(), nullptr);
    gst_element_link(title.get(), sink.get());
    GstPad* input = gst_element_get_static_pad(title.get(), "sink");
    gst_element_add_pad(output.get(), gst_ghost_pad_new("sink", input));
    gst_object_unref(input);
    return output;
}

} // namespace

SoundServer::SoundServer(QString description, std::shared_ptr<const std::atomic<int>> heldUpLanes)
    : description_(std::move(description)), heldUpLanes_(std::move(heldUpLanes))
{
}

gst::ElementPtr SoundServer::makeOutput(const Stream& stream, const QString& timeoutText) const
{
    if (isHeldUp())
        Fail<TimeoutError>(timeoutText);
    gst::ElementPtr output;
    if (description_.isEmpty()) {
        output = MakePulseOutput(stream);
    } else {
        GError* rawError = nullptr;
        output = gst::AdoptFloating(
            gst_parse_bin_from_description(description_.toUtf8().constData(), TRUE, &rawError));
        gst::ErrorPtr error(rawError);
        if (error || !output)
            Fail(gst::TextOf(error.get()));
    }
    Tune(output.get());
    return output;
}

QString SoundServer::deviceOf(GstElement* output)
{
    QString device;
    ForEachWith(output, "current-device", [&device](GstElement* sink) {
        gchar* name = nullptr;
        g_object_get(sink, "current-device", &name, nullptr);
        const gst::StringPtr owned(name);
        device = QString::fromUtf8(name);
    });
    return device;
}

std::optional<QString> SoundServer::connect(GstElement* output, GstBus* pipelineBus, Deadline deadline)
{
    // pulsesink goes back to the device it was on when it connects again:
    // told none, it gets the user's choice for the program, or the default.
    ForEachWith(output, "device", [](GstElement* sink) { g_object_set(sink, "device", nullptr, nullptr); });
    const bool outside = GST_OBJECT_PARENT(output) == nullptr;
    const gst::BusPtr ownBus(outside ? gst_bus_new() : nullptr);
    if (outside)
        gst_element_set_bus(output, ownBus.get());
    GstBus* bus = outside ? ownBus.get() : pipelineBus;
    std::optional<QString> failure;
    for (;;) {
        if (gst_element_set_state(output, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
            reached();
            failure.reset();
            break;
        }
        gst_element_set_state(output, GST_STATE_NULL);
        failure = gst::TextOf(nullptr);
        while (gst::MessagePtr refused{gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)})
            failure = gst::ErrorText(refused.get());
        if (state_ != State::Lost)
            break;
        if (TimeLeft(deadline) < kReconnectInterval) {
            state_ = State::Unknown; // gone: from now on, fail at once
            break;
        }
        std::this_thread::sleep_for(kReconnectInterval);
    }
    if (outside)
        gst_element_set_bus(output, nullptr);
    return failure;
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
