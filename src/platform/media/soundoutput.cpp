#include "platform/media/soundoutput.h"

#include "platform/media/mediaerror.h"

namespace platform {

gst::ElementPtr MakeSoundOutput(const QString& description)
{
    if (description.isEmpty())
        return gst::MakeElement("pulsesink");
    GError* rawError = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &rawError);
    gst::ErrorPtr error(rawError);
    gst::ElementPtr sink = gst::AdoptFloating(bin);
    if (error || !sink)
        throw MediaError(error ? error->message : "Unknown error code");
    return sink;
}

// A tenth and a second instead of pulsesink's hundredth and a fifth: a cue
// then wakes the program a few times rather than dozens (bench/cueprobe:
// about 0.8 ms less CPU per cue). A sound cut off is still cut at once, since
// the flush that starts the next one, or the cork that pauses it, applies to
// what is queued as well.
void TuneSoundOutput(GstBin*, GstBin*, GstElement* element, gpointer)
{
    if (GST_IS_AUDIO_BASE_SINK(element))
        g_object_set(element, "latency-time", gint64{100000}, "buffer-time", gint64{1000000}, nullptr);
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
