#include "platform/mediastream.h"

#include "platform/mediaplayer.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <mutex>
#include <vector>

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

// The desktop's default output, or the one the description names.
gst::ElementPtr MakeOutput(const QString& description)
{
    return description.isEmpty() ? MakeElement("autoaudiosink") : MakeAudioSink(description);
}

// Sound outputs are asked to take a tenth of a second at a time and to
// keep up to a second queued at the sound server, instead of a hundredth
// and a fifth: a cue then wakes the program a few times rather than dozens
// (bench/cueprobe: about 0.8 ms less CPU per cue). A sound cut off is
// still cut at once, since the flush that starts the next one, or the cork
// that pauses it, applies to what is queued as well.
void TuneSoundOutput(GstBin*, GstBin*, GstElement* element, gpointer)
{
    if (GST_IS_AUDIO_BASE_SINK(element))
        g_object_set(element, "latency-time", gint64{100000}, "buffer-time", gint64{1000000}, nullptr);
}

// Only the messages somebody reads are queued: the end, errors, and the
// decoder's own note that a sound is too long to keep. Every other message
// (a state change of each element, stream status, latency...) would wake
// the GUI thread for nothing.
GstBusSyncReply KeepWhatIsRead(GstBus*, GstMessage* message, gpointer)
{
    constexpr auto read = GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION;
    if ((GST_MESSAGE_TYPE(message) & read) != 0)
        return GST_BUS_PASS;
    // A dropped message is the handler's to free.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// Callbacks hold a shared_ptr of their own, freed when the element is.
template <typename T> void ForgetShared(gpointer shared)
{
    delete static_cast<std::shared_ptr<T>*>(shared);
}

template <typename T> T& SharedOf(gpointer shared)
{
    return **static_cast<std::shared_ptr<T>*>(shared);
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
    SharedOf<FrameMailbox>(mailbox).newSample();
    return GST_FLOW_OK;
}

GstFlowReturn OnNewPreroll(GstAppSink*, gpointer mailbox)
{
    SharedOf<FrameMailbox>(mailbox).newPreroll();
    return GST_FLOW_OK;
}

} // namespace

// A short sound, decoded once and fed to its output from memory: a cue then
// costs no file reading, parsing or decoding, only what the output needs.
struct DecodedSound
{
    GstAudioInfo info{};
    gst::BufferPtr samples; // read-only, shared by the chunks handed out

    gsize size() const { return gst_buffer_get_size(samples.get()); }
    GstClockTime timeOf(gsize byte) const
    {
        return gst_util_uint64_scale_int(byte / GST_AUDIO_INFO_BPF(&info), GST_SECOND,
                                         GST_AUDIO_INFO_RATE(&info));
    }
    void rewind() { next = 0; }

    // The output's streaming thread asks for the next chunk; a chunk shares
    // the decoded memory rather than copying it.
    void feed(GstAppSrc* source)
    {
        const gsize at = next;
        if (at >= size()) {
            gst_app_src_end_of_stream(source);
            return;
        }
        const gsize chunkBytes =
            gsize(GST_AUDIO_INFO_RATE(&info) / kChunksPerSecond) * GST_AUDIO_INFO_BPF(&info);
        const gsize length = std::min(std::max(chunkBytes, gsize(GST_AUDIO_INFO_BPF(&info))), size() - at);
        GstBuffer* chunk = gst_buffer_copy_region(samples.get(), GST_BUFFER_COPY_MEMORY, at, length);
        GST_BUFFER_PTS(chunk) = timeOf(at);
        GST_BUFFER_DURATION(chunk) = timeOf(at + length) - timeOf(at);
        next = at + length;
        gst_app_src_push_buffer(source, chunk);
    }
    // A flushing seek (playing from the top again) lands here, on the
    // seeking thread while the streaming thread waits.
    void seek(guint64 time)
    {
        const guint64 frame = gst_util_uint64_scale_int(time, GST_AUDIO_INFO_RATE(&info), GST_SECOND);
        next = std::min<guint64>(frame * GST_AUDIO_INFO_BPF(&info), size());
    }

private:
    // A few buffers per second: each buffer costs a pass through every
    // element and a wake-up of the streaming thread, so fewer is cheaper,
    // while a failing output still shows itself early in a cue.
    static constexpr int kChunksPerSecond = 4;
    std::atomic<gsize> next{0};
};

// What the decoding sink collects, on the decoder's streaming thread.
struct SoundCapture
{
    GstFlowReturn add(GstAppSink* sink)
    {
        gst::SamplePtr sample(gst_app_sink_pull_sample(sink));
        GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
        if (buffer == nullptr)
            return GST_FLOW_OK;
        const std::lock_guard lock(mutex);
        if (tooLong)
            return GST_FLOW_EOS;
        if (!hasInfo)
            hasInfo = gst_audio_info_from_caps(&info, gst_sample_get_caps(sample.get())) != FALSE;
        GstMapInfo map{};
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            bytes.insert(bytes.end(), map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        if (bytes.size() <= MediaStream::kMaxDecodedBytes)
            return GST_FLOW_OK;
        // Too long to keep: the decoding stops, and the stream plays the file.
        tooLong = true;
        bytes = {};
        gst_element_post_message(
            GST_ELEMENT(sink),
            gst_message_new_application(GST_OBJECT(sink), gst_structure_new_empty("too-long")));
        return GST_FLOW_EOS;
    }

    // The sound decoded so far, or nothing when it was too long or empty.
    std::shared_ptr<DecodedSound> take()
    {
        const std::lock_guard lock(mutex);
        if (tooLong || !hasInfo || bytes.empty())
            return nullptr;
        auto sound = std::make_shared<DecodedSound>();
        sound->info = info;
        auto* kept = new std::vector<guint8>(std::move(bytes));
        sound->samples.reset(gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, kept->data(), kept->size(), 0, kept->size(), kept,
            [](gpointer data) { delete static_cast<std::vector<guint8>*>(data); }));
        return sound;
    }

    std::mutex mutex;
    GstAudioInfo info{};
    bool hasInfo = false;
    bool tooLong = false;
    std::vector<guint8> bytes;
};

namespace {

// Takes every decoded buffer, as fast as the decoder makes them: in the
// output's own sample format, at the file's rate and channels.
gst::ElementPtr MakeCaptureSink(const std::shared_ptr<SoundCapture>& capture)
{
    gst::ElementPtr sink = MakeElement("appsink");
    gst::CapsPtr caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, GST_AUDIO_NE(S16), "layout",
                                          G_TYPE_STRING, "interleaved", nullptr));
    g_object_set(sink.get(), "caps", caps.get(), "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appSink, gpointer shared) {
        return SharedOf<SoundCapture>(shared).add(appSink);
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks,
                               new std::shared_ptr<SoundCapture>(capture), &ForgetShared<SoundCapture>);
    return sink;
}

gst::ElementPtr MakeSoundSource(const std::shared_ptr<DecodedSound>& sound)
{
    gst::ElementPtr source = MakeElement("appsrc");
    gst::CapsPtr caps(gst_audio_info_to_caps(&sound->info));
    // Seekable, so a flushing seek starts the sound over like any file's.
    g_object_set(source.get(), "caps", caps.get(), "format", GST_FORMAT_TIME, "stream-type",
                 GST_APP_STREAM_TYPE_SEEKABLE, "duration", sound->timeOf(sound->size()), nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = [](GstAppSrc* appSource, guint, gpointer shared) {
        SharedOf<DecodedSound>(shared).feed(appSource);
    };
    callbacks.seek_data = [](GstAppSrc*, guint64 time, gpointer shared) -> gboolean {
        SharedOf<DecodedSound>(shared).seek(time);
        return TRUE;
    };
    gst_app_src_set_callbacks(GST_APP_SRC(source.get()), &callbacks, new std::shared_ptr<DecodedSound>(sound),
                              &ForgetShared<DecodedSound>);
    return source;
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

// A playbin whose sound goes to `audioSink` and whose pictures go to the
// frame mailbox.
void MediaStream::buildPlaybin(gst::ElementPtr audioSink)
{
    pipeline_ = MakeElement("playbin");
    GError* rawError = nullptr;
    gst::StringPtr uri(gst_filename_to_uri(QFile::encodeName(path_).constData(), &rawError));
    gst::ErrorPtr error(rawError);
    if (!uri)
        Fail(error ? QString::fromUtf8(error->message) : QStringLiteral("Unknown error code"));
    g_object_set(pipeline_.get(), "uri", uri.get(), "flags", kPlayFlags, nullptr);
    g_object_set(pipeline_.get(), "audio-sink", audioSink.get(), nullptr);

    gst::ElementPtr videoSink = MakeVideoSink();
    g_object_set(pipeline_.get(), "video-sink", videoSink.get(), nullptr);
    videoSink_.reset(GST_APP_SINK(videoSink.release()));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &OnNewSample;
    callbacks.new_preroll = &OnNewPreroll;
    // The sink keeps the mailbox alive for as long as it may call back.
    gst_app_sink_set_callbacks(videoSink_.get(), &callbacks, new std::shared_ptr<FrameMailbox>(mailbox_),
                               &ForgetShared<FrameMailbox>);
    configurePipeline();
}

// appsrc ! audioconvert ! audioresample ! output, fed from memory.
void MediaStream::buildMemoryOutput(std::shared_ptr<DecodedSound> sound)
{
    pipeline_ = MakeElement("pipeline");
    gst::ElementPtr source = MakeSoundSource(sound);
    gst::ElementPtr convert = MakeElement("audioconvert");
    gst::ElementPtr resample = MakeElement("audioresample");
    gst::ElementPtr output = MakeOutput(audioOutput_);
    GstBin* bin = GST_BIN(pipeline_.get());
    gst_bin_add_many(bin, source.get(), convert.get(), resample.get(), output.get(), nullptr);
    if (!gst_element_link_many(source.get(), convert.get(), resample.get(), output.get(), nullptr))
        Fail(QStringLiteral("The sound output cannot take \"%1\".").arg(QDir::toNativeSeparators(path_)));
    sound_ = std::move(sound);
    videoSink_.reset();
    hasVideo_ = false;
    hasAudio_ = true;
    configurePipeline();
}

void MediaStream::configurePipeline()
{
    g_signal_connect(pipeline_.get(), "deep-element-added", G_CALLBACK(&TuneSoundOutput), nullptr);
    bus_.reset(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus_.get(), &KeepWhatIsRead, nullptr, nullptr);
}

void MediaStream::open(Deadline deadline)
{
    gst::EnsureInitialized(); // also before any player exists (prepare())
    auto capture = std::make_shared<SoundCapture>();
    buildPlaybin(MakeCaptureSink(capture));
    preroll(deadline);
    if (!hasAudio_)
        return; // a clip without sound, or nothing to play at all
    if (!hasVideo_) {
        if (auto sound = decode(capture, deadline)) {
            tearDown();
            buildMemoryOutput(std::move(sound));
            preroll(deadline);
            return;
        }
    }
    // A clip with sound, or a sound too long to keep: played from the file.
    tearDown();
    buildPlaybin(MakeOutput(audioOutput_));
    preroll(deadline);
}

// Runs the prerolled playbin to the end of its sound as fast as it decodes,
// into `capture`. Returns nothing when the sound is too long to keep.
std::shared_ptr<DecodedSound> MediaStream::decode(const std::shared_ptr<SoundCapture>& capture,
                                                  Deadline deadline)
{
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        Fail(firstErrorText(deadline));
    const auto ends =
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION);
    gst::MessagePtr end(gst_bus_timed_pop_filtered(bus_.get(), TimeLeft(deadline), ends));
    if (!end)
        Fail(timeoutText());
    if (GST_MESSAGE_TYPE(end.get()) == GST_MESSAGE_ERROR)
        Fail(ErrorText(end.get()));
    return capture->take();
}

void MediaStream::preroll(Deadline deadline)
{
    released_ = false;
    if (sound_)
        sound_->rewind();
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        Fail(firstErrorText(deadline));
    waitForPreroll(deadline);
    if (sound_)
        return;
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
