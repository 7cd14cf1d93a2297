#include "platform/mediastream.h"

#include "platform/mediaplayer.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace platform {
namespace {

// playbin's GstPlayFlags: video, audio and software volume. Its default also
// asks for subtitles, deinterlacing and colour balance, whose elements cost
// start-up time and memory and which no file here needs.
constexpr guint kPlayFlags = 0x1 | 0x2 | 0x10;

[[noreturn]] void Fail(const QString& message)
{
    throw MediaError(message.toStdString());
}

GstClockTime TimeLeft(MediaStream::Deadline deadline)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<GstClockTime>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)) * GST_MSECOND;
}

gst::ElementPtr MakeElement(const char* factory)
{
    gst::ElementPtr element = gst::AdoptFloating(gst_element_factory_make(factory, nullptr));
    if (!element)
        Fail(QStringLiteral("The GStreamer element \"%1\" is not installed.").arg(QLatin1String(factory)));
    return element;
}

gst::ElementPtr MakeAudioSink(const QString& description)
{
    GError* rawError = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &rawError);
    gst::ErrorPtr error(rawError);
    gst::ElementPtr sink = gst::AdoptFloating(bin);
    if (error || !sink)
        Fail(error ? QString::fromUtf8(error->message) : QStringLiteral("Unknown error code"));
    return sink;
}

// The appsink hands frames over one at a time and keeps only the newest, so
// a GUI thread that falls behind skips frames instead of queueing them.
gst::ElementPtr MakeVideoSink()
{
    gst::ElementPtr sink = MakeElement("appsink");
    // Laid out in memory as QImage::Format_RGB32 expects on this machine.
    const char* const format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "BGRx" : "xRGB";
    gst::CapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, nullptr));
    // Not waiting on EOS: the end of the clip must not depend on the GUI
    // thread having taken its last frame.
    g_object_set(sink.get(), "caps", caps.get(), "max-buffers", 1u, "drop", TRUE, "wait-on-eos", FALSE,
                 nullptr);
    return sink;
}

GstFlowReturn OnNewSample(GstAppSink*, gpointer mailbox)
{
    (*static_cast<std::shared_ptr<FrameMailbox>*>(mailbox))->newSample();
    return GST_FLOW_OK;
}

GstFlowReturn OnNewPreroll(GstAppSink*, gpointer mailbox)
{
    (*static_cast<std::shared_ptr<FrameMailbox>*>(mailbox))->newPreroll();
    return GST_FLOW_OK;
}

void ForgetMailbox(gpointer mailbox)
{
    delete static_cast<std::shared_ptr<FrameMailbox>*>(mailbox);
}

} // namespace

QString ErrorText(GstMessage* errorMessage)
{
    GError* rawError = nullptr;
    gst_message_parse_error(errorMessage, &rawError, nullptr);
    gst::ErrorPtr error(rawError);
    return error ? QString::fromUtf8(error->message) : QStringLiteral("Unknown error code");
}

void FrameMailbox::setListener(std::function<void()> notify)
{
    const std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
    if (notify_ && (sample_ || preroll_))
        notify_();
}

void FrameMailbox::announce(std::atomic<bool>& pending)
{
    if (pending.exchange(true))
        return;
    // Under the lock, so the listener cannot go away while it is told.
    const std::lock_guard lock(mutex_);
    if (notify_)
        notify_();
}

MediaStream::MediaStream(QString path, QString audioOutput)
    : path_(std::move(path)), audioOutput_(std::move(audioOutput))
{
}

// Torn down by then (tearDown() runs before the last reference goes), so
// releasing the objects waits on nothing.
MediaStream::~MediaStream() = default;

QString MediaStream::timeoutText(const QString& path)
{
    return QStringLiteral("Timed out opening \"%1\".").arg(QDir::toNativeSeparators(path));
}

void MediaStream::build()
{
    gst::EnsureInitialized();
    pipeline_ = MakeElement("playbin");
    GError* rawError = nullptr;
    gst::StringPtr uri(gst_filename_to_uri(QFile::encodeName(path_).constData(), &rawError));
    gst::ErrorPtr error(rawError);
    if (!uri)
        Fail(error ? QString::fromUtf8(error->message) : QStringLiteral("Unknown error code"));
    g_object_set(pipeline_.get(), "uri", uri.get(), "flags", kPlayFlags, nullptr);

    if (!audioOutput_.isEmpty())
        g_object_set(pipeline_.get(), "audio-sink", MakeAudioSink(audioOutput_).get(), nullptr);

    gst::ElementPtr videoSink = MakeVideoSink();
    g_object_set(pipeline_.get(), "video-sink", videoSink.get(), nullptr);
    videoSink_.reset(GST_APP_SINK(videoSink.release()));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &OnNewSample;
    callbacks.new_preroll = &OnNewPreroll;
    // The sink keeps the mailbox alive for as long as it may call back.
    gst_app_sink_set_callbacks(videoSink_.get(), &callbacks, new std::shared_ptr<FrameMailbox>(mailbox_),
                               &ForgetMailbox);
    bus_.reset(gst_element_get_bus(pipeline_.get()));
}

void MediaStream::open(Deadline deadline)
{
    build();
    preroll(deadline);
}

void MediaStream::preroll(Deadline deadline)
{
    released_ = false;
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        Fail(firstErrorText(deadline));
    waitForPreroll(deadline);
    gint videoStreams = 0;
    gint audioStreams = 0;
    g_object_get(pipeline_.get(), "n-video", &videoStreams, "n-audio", &audioStreams, nullptr);
    hasVideo_ = videoStreams > 0;
    hasAudio_ = audioStreams > 0;
}

void MediaStream::waitForPreroll(Deadline deadline)
{
    const GstStateChangeReturn result =
        gst_element_get_state(pipeline_.get(), nullptr, nullptr, TimeLeft(deadline));
    if (result == GST_STATE_CHANGE_FAILURE)
        Fail(firstErrorText(deadline));
    if (result == GST_STATE_CHANGE_ASYNC)
        Fail(timeoutText());
}

// A streaming thread can fail the state change a moment before its error
// message reaches the bus, so the message is waited for, within the bound.
QString MediaStream::firstErrorText(Deadline deadline)
{
    gst::MessagePtr message(gst_bus_timed_pop_filtered(bus_.get(), TimeLeft(deadline), GST_MESSAGE_ERROR));
    return message ? ErrorText(message.get()) : QStringLiteral("Unknown error code");
}

void MediaStream::play(bool fromStart)
{
    // A released pipeline starts from the top anyway, and one that has
    // played to its end needs the seek to play again. Flushing drops what
    // the output still holds of the sound cut off.
    if (fromStart && !released_)
        gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
    released_ = false;
    // A failure from here on shows up on the bus.
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
}

void MediaStream::pause(Deadline deadline)
{
    hold();
    gst_element_get_state(pipeline_.get(), nullptr, nullptr, TimeLeft(deadline));
}

void MediaStream::hold()
{
    if (!released_)
        gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
}

// A paused output keeps its sound-server stream, which wakes the program
// several times a second; READY lets it go and keeps everything else.
void MediaStream::release()
{
    if (pipeline_ && !released_)
        gst_element_set_state(pipeline_.get(), GST_STATE_READY);
    released_ = true;
}

// Joins the streaming threads: no callback runs after this returns.
void MediaStream::tearDown()
{
    if (pipeline_)
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    released_ = true;
}

} // namespace platform
