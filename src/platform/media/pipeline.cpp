#include "platform/media/pipeline.h"

#include "platform/media/soundtrack.h"

#include <QFile>
#include <QFileInfo>

namespace platform {
namespace {

// playbin's GstPlayFlags. Its default also asks for subtitles,
// deinterlacing, colour balance and software volume, whose elements cost
// start-up time and memory and which no file here needs.
constexpr guint kVideo = 0x1;
constexpr guint kAudio = 0x2;
// The name of the application message that marks the start of a play.
constexpr const char* kPlayMark = "motion-demo-play";
// The most a sound may decode to (some six minutes of CD sound): what is
// longer is no cue, and is refused rather than held in memory.
constexpr qsizetype kMaxDecodedBytes = qsizetype{64} << 20;

GstClockTime ClockTimeLeft(Deadline deadline)
{
    return static_cast<GstClockTime>(TimeLeft(deadline).count()) * GST_MSECOND;
}

// Only the messages somebody reads are queued: the end, errors and the play
// marks. Every other message would wake the GUI thread for nothing.
GstBusSyncReply KeepWhatIsRead(GstBus*, GstMessage* message, gpointer)
{
    constexpr auto read = GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION;
    if ((GST_MESSAGE_TYPE(message) & read) != 0)
        return GST_BUS_PASS;
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// What a decoding sink collects, on the decoder's streaming thread.
struct Capture
{
    std::mutex mutex;
    Pcm pcm;
    bool tooLong = false;

    GstFlowReturn add(GstAppSink* sink)
    {
        const gst::SamplePtr sample(gst_app_sink_pull_sample(sink));
        GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
        GstAudioInfo info;
        if (!buffer || !gst_audio_info_from_caps(&info, gst_sample_get_caps(sample.get())))
            return GST_FLOW_OK;
        const std::lock_guard lock(mutex);
        pcm.rate = GST_AUDIO_INFO_RATE(&info);
        pcm.channels = GST_AUDIO_INFO_CHANNELS(&info);
        GstMapInfo map{};
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            pcm.bytes.append(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
            gst_buffer_unmap(buffer, &map);
        }
        if (pcm.bytes.size() <= kMaxDecodedBytes)
            return GST_FLOW_OK;
        // The decoding stops here, and the open fails.
        tooLong = true;
        pcm.bytes.clear();
        return GST_FLOW_EOS;
    }
};

// Takes every decoded buffer as fast as the decoder makes them, as signed
// 16-bit samples at the file's own rate and channels.
gst::ElementPtr MakeCaptureSink(const std::shared_ptr<Capture>& capture)
{
    gst::ElementPtr sink = gst::MakeElement("appsink");
    const gst::CapsPtr caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, GST_AUDIO_NE(S16),
                                                "layout", G_TYPE_STRING, "interleaved", nullptr));
    g_object_set(sink.get(), "caps", caps.get(), "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appSink, gpointer shared) {
        return gst::SharedOf<Capture>(shared).add(appSink);
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, gst::NewShared(capture),
                               &gst::ForgetShared<Capture>);
    return sink;
}

// The appsink hands frames over one at a time and keeps only the newest, so
// a GUI thread that falls behind skips frames instead of queueing them.
gst::ElementPtr MakeVideoSink(const std::shared_ptr<FrameMailbox>& mailbox)
{
    gst::ElementPtr sink = gst::MakeElement("appsink");
    // Laid out in memory as QImage::Format_RGB32 expects on this machine.
    const char* const format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "BGRx" : "xRGB";
    const gst::CapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, nullptr));
    // Not waiting on EOS: the end of the clip must not depend on the GUI
    // thread having taken its last frame.
    g_object_set(sink.get(), "caps", caps.get(), "max-buffers", 1u, "drop", TRUE, "wait-on-eos", FALSE,
                 nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink*, gpointer shared) {
        gst::SharedOf<FrameMailbox>(shared).announce();
        return GST_FLOW_OK;
    };
    callbacks.new_preroll = callbacks.new_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, gst::NewShared(mailbox),
                               &gst::ForgetShared<FrameMailbox>);
    return sink;
}

} // namespace

void FrameMailbox::setListener(std::function<void()> notify)
{
    const std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
    if (notify_ && pending_)
        notify_();
}

void FrameMailbox::announce()
{
    if (pending_.exchange(true))
        return;
    // Under the lock, so the listener cannot go away while it is told.
    const std::lock_guard lock(mutex_);
    if (notify_)
        notify_();
}

// What the media thread works on. The GUI thread reads it only once the open
// is done (the completion orders the two), and then only what never changes.
struct Pipeline::State
{
    QString path;
    gst::ElementPtr pipeline;
    gst::AppSinkPtr videoSink;
    gst::BusPtr bus;
    std::shared_ptr<FrameMailbox> mailbox = std::make_shared<FrameMailbox>();
    std::shared_ptr<const Pcm> sound;
    bool hasVideo = false;

    void build(guint flags, gst::ElementPtr audioSink);
    void preroll(Deadline deadline);
    void decode(const std::shared_ptr<Capture>& capture, Deadline deadline);
    void open(Deadline deadline);
    void tearDown();
};

void Pipeline::State::build(guint flags, gst::ElementPtr audioSink)
{
    tearDown();
    pipeline = gst::MakeElement("playbin");
    GError* rawError = nullptr;
    const gst::StringPtr uri(gst_filename_to_uri(QFile::encodeName(path).constData(), &rawError));
    const gst::ErrorPtr error(rawError);
    if (!uri)
        Fail(gst::TextOf(error.get()));
    gst::ElementPtr video = MakeVideoSink(mailbox);
    g_object_set(pipeline.get(), "uri", uri.get(), "flags", flags, "video-sink", video.get(), nullptr);
    if (audioSink)
        g_object_set(pipeline.get(), "audio-sink", audioSink.get(), nullptr);
    videoSink.reset(GST_APP_SINK(video.release()));
    bus.reset(gst_element_get_bus(pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), &KeepWhatIsRead, nullptr, nullptr);
}

// To its first frame, paused. A failed state change posts its error a moment
// after it returns, so the error is waited for, within the bound; the first
// one names the cause.
void Pipeline::State::preroll(Deadline deadline)
{
    const GstStateChangeReturn result = gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
    if (result != GST_STATE_CHANGE_FAILURE &&
        gst_element_get_state(pipeline.get(), nullptr, nullptr, ClockTimeLeft(deadline)) ==
            GST_STATE_CHANGE_SUCCESS)
        return;
    if (result != GST_STATE_CHANGE_FAILURE && TimeLeft(deadline).count() == 0)
        Fail<TimeoutError>(TimeoutText(path));
    const gst::MessagePtr message(
        gst_bus_timed_pop_filtered(bus.get(), ClockTimeLeft(deadline), GST_MESSAGE_ERROR));
    Fail(message ? gst::ErrorText(message.get()) : gst::TextOf(nullptr));
}

// Runs the prerolled pipeline to the end of its sound as fast as it decodes.
void Pipeline::State::decode(const std::shared_ptr<Capture>& capture, Deadline deadline)
{
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    const auto ends = GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    const gst::MessagePtr end(gst_bus_timed_pop_filtered(bus.get(), ClockTimeLeft(deadline), ends));
    if (!end)
        Fail<TimeoutError>(TimeoutText(path));
    if (GST_MESSAGE_TYPE(end.get()) == GST_MESSAGE_ERROR)
        Fail(gst::ErrorText(end.get()));
    const std::lock_guard lock(capture->mutex);
    if (capture->tooLong)
        Fail(QStringLiteral("\"%1\" is too long a sound to play (over %2 MiB decoded).")
                 .arg(QFileInfo(path).fileName())
                 .arg(kMaxDecodedBytes >> 20));
    // No sample at all: a moment of silence, so that it plays and ends as
    // any sound does.
    if (capture->pcm.bytes.isEmpty())
        capture->pcm = Pcm{8000, 1, QByteArray(2, '\0')};
    sound = std::make_shared<const Pcm>(std::move(capture->pcm));
}

void Pipeline::State::open(Deadline deadline)
{
    gst::EnsureInitialized(); // also before any player exists
    auto capture = std::make_shared<Capture>();
    build(kVideo | kAudio, MakeCaptureSink(capture));
    preroll(deadline);
    gint audioStreams = 0;
    gint videoStreams = 0;
    g_object_get(pipeline.get(), "n-audio", &audioStreams, "n-video", &videoStreams, nullptr);
    hasVideo = videoStreams > 0;
    if (audioStreams == 0)
        return; // a clip without sound
    if (hasVideo) {
        // Decoded apart, so the picture does not pace it.
        build(kAudio, MakeCaptureSink(capture));
        preroll(deadline);
    }
    decode(capture, deadline);
    if (!hasVideo) {
        tearDown();
        pipeline.reset();
        return;
    }
    // The picture plays alone; the sound plays from memory beside it.
    build(kVideo, nullptr);
    preroll(deadline);
}

// Joins the streaming threads: no callback runs after this returns.
void Pipeline::State::tearDown()
{
    if (pipeline)
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

Pipeline::Pipeline(QString path, std::unique_ptr<Workers::Thread> thread)
    : state_(std::make_shared<State>()), thread_(std::move(thread))
{
    state_->path = std::move(path);
}

Pipeline::~Pipeline()
{
    thread_->post([state = state_] { state->tearDown(); });
}

std::shared_ptr<Completion> Pipeline::open(Deadline deadline)
{
    auto done = std::make_shared<Completion>();
    thread_->post([state = state_, done, deadline] {
        try {
            state->open(deadline);
            done->finish();
        } catch (const MediaError& error) {
            done->fail(error);
        }
    });
    return done;
}

std::shared_ptr<const Pcm> Pipeline::sound() const
{
    return state_->sound;
}

bool Pipeline::hasVideo() const
{
    return state_->hasVideo;
}

gint64 Pipeline::position() const
{
    gint64 position = -1;
    return gst_element_query_position(state_->pipeline.get(), GST_FORMAT_TIME, &position) ? position : -1;
}

GstBus* Pipeline::bus() const
{
    return state_->bus.get();
}

GstAppSink* Pipeline::videoSink() const
{
    return state_->videoSink.get();
}

FrameMailbox& Pipeline::mailbox() const
{
    return *state_->mailbox;
}

std::optional<quint64> Pipeline::playMark(GstMessage* message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_APPLICATION)
        return std::nullopt;
    const GstStructure* mark = gst_message_get_structure(message);
    guint64 generation = 0;
    if (!mark || !gst_structure_has_name(mark, kPlayMark) ||
        !gst_structure_get_uint64(mark, "generation", &generation))
        return std::nullopt;
    return generation;
}

void Pipeline::play(quint64 generation, bool fromStart)
{
    thread_->post([state = state_, generation, fromStart] {
        GstElement* pipeline = state->pipeline.get();
        // Flushing drops what the sink still holds of the play cut off, and
        // whatever the streaming thread was about to say of it; the mark
        // comes after that.
        if (fromStart)
            gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
        GstStructure* mark =
            gst_structure_new(kPlayMark, "generation", G_TYPE_UINT64, guint64{generation}, nullptr);
        gst_bus_post(state->bus.get(), gst_message_new_application(GST_OBJECT(pipeline), mark));
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    });
}

void Pipeline::pause()
{
    thread_->post([state = state_] { gst_element_set_state(state->pipeline.get(), GST_STATE_PAUSED); });
}

} // namespace platform
