#include "platform/media/mediastream.h"

#include "platform/media/decodedsound.h"
#include "platform/media/mediaerror.h"
#include "platform/media/soundoutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace platform {
namespace {

// playbin's GstPlayFlags: video, audio and software volume. Its default also
// asks for subtitles, deinterlacing and colour balance, whose elements cost
// start-up time and memory and which no file here needs.
constexpr guint kPlayFlags = 0x1 | 0x2 | 0x10;

// The name of the application message that marks the start of a play.
constexpr const char* kPlayMark = "motion-demo-play";

GstClockTime ClockTimeLeft(Deadline deadline)
{
    return static_cast<GstClockTime>(TimeLeft(deadline).count()) * GST_MSECOND;
}

// Only the messages somebody reads are queued: the end, errors, the play
// marks and the decoder's own note that a sound is too long to keep. Every
// other message (a state change of each element, stream status, latency...)
// would wake the GUI thread for nothing.
GstBusSyncReply KeepWhatIsRead(GstBus*, GstMessage* message, gpointer)
{
    constexpr auto read = GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION;
    if ((GST_MESSAGE_TYPE(message) & read) != 0)
        return GST_BUS_PASS;
    // A dropped message is the handler's to free.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The appsink hands frames over one at a time and keeps only the newest, so
// a GUI thread that falls behind skips frames instead of queueing them.
gst::ElementPtr MakeVideoSink()
{
    gst::ElementPtr sink = gst::MakeElement("appsink");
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
    gst::SharedOf<FrameMailbox>(mailbox).newSample();
    return GST_FLOW_OK;
}

GstFlowReturn OnNewPreroll(GstAppSink*, gpointer mailbox)
{
    gst::SharedOf<FrameMailbox>(mailbox).newPreroll();
    return GST_FLOW_OK;
}

} // namespace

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

MediaStream::MediaStream(QString path, std::shared_ptr<SoundServer> server)
    : path_(std::move(path)), server_(std::move(server))
{
}

// A file seen for the first time may have sound: it is decoded (which needs
// no server), but while another output waits on a server that does not
// answer, this one would only wait too, so it fails at once instead.
gst::ElementPtr MediaStream::makeSoundOutput()
{
    // A clip's sound goes with its picture; any other sound is a cue.
    const SoundServer::Stream stream{QFileInfo(path_).fileName(), hasVideo_ ? "video" : "event"};
    gst::ElementPtr output = server_->makeOutput(stream, timeoutText());
    output_.reset(GST_ELEMENT(gst_object_ref(output.get())));
    return output;
}

// Torn down by then (tearDown() runs before the last reference goes), so
// releasing the objects waits on nothing.
MediaStream::~MediaStream() = default;

QString MediaStream::timeoutText(const QString& path)
{
    return QStringLiteral("Timed out opening \"%1\".").arg(QDir::toNativeSeparators(path));
}

std::optional<quint64> MediaStream::playMark(GstMessage* message)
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

// A playbin whose sound goes to `audioSink` and whose pictures go to the
// frame mailbox.
void MediaStream::buildPlaybin(gst::ElementPtr audioSink)
{
    pipeline_ = gst::MakeElement("playbin");
    GError* rawError = nullptr;
    gst::StringPtr uri(gst_filename_to_uri(QFile::encodeName(path_).constData(), &rawError));
    gst::ErrorPtr error(rawError);
    if (!uri)
        Fail(gst::TextOf(error.get()));
    g_object_set(pipeline_.get(), "uri", uri.get(), "flags", kPlayFlags, nullptr);
    g_object_set(pipeline_.get(), "audio-sink", audioSink.get(), nullptr);

    gst::ElementPtr videoSink = MakeVideoSink();
    g_object_set(pipeline_.get(), "video-sink", videoSink.get(), nullptr);
    videoSink_.reset(GST_APP_SINK(videoSink.release()));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &OnNewSample;
    callbacks.new_preroll = &OnNewPreroll;
    // The sink keeps the mailbox alive for as long as it may call back.
    gst_app_sink_set_callbacks(videoSink_.get(), &callbacks, gst::NewShared(mailbox_),
                               &gst::ForgetShared<FrameMailbox>);
    configurePipeline();
}

// appsrc ! audioconvert ! audioresample ! output, fed from memory.
void MediaStream::buildMemoryOutput(std::shared_ptr<DecodedSound> sound)
{
    pipeline_ = gst::MakeElement("pipeline");
    gst::ElementPtr source = MakeSoundSource(sound);
    gst::ElementPtr convert = gst::MakeElement("audioconvert");
    gst::ElementPtr resample = gst::MakeElement("audioresample");
    gst::ElementPtr output = makeSoundOutput();
    GstBin* bin = GST_BIN(pipeline_.get());
    gst_bin_add_many(bin, source.get(), convert.get(), resample.get(), output.get(), nullptr);
    if (!gst_element_link_many(source.get(), convert.get(), resample.get(), output.get(), nullptr))
        Fail(QStringLiteral("The sound output cannot take \"%1\".").arg(QDir::toNativeSeparators(path_)));
    sound_ = std::move(sound);
    fromMemory_ = true;
    videoSink_.reset();
    hasVideo_ = false;
    hasAudio_ = true;
    configurePipeline();
}

void MediaStream::configurePipeline()
{
    bus_.reset(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus_.get(), &KeepWhatIsRead, nullptr, nullptr);
}

void MediaStream::open(Deadline deadline)
{
    gst::EnsureInitialized(); // also before any player exists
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
            opened_ = true;
            return;
        }
    }
    // A clip with sound, or a sound too long to keep: played from the file.
    tearDown();
    buildPlaybin(makeSoundOutput());
    preroll(deadline);
    opened_ = true;
}

// Runs the prerolled playbin to the end of its sound as fast as it decodes,
// into `capture`. Returns nothing when the sound is too long to keep.
std::shared_ptr<DecodedSound> MediaStream::decode(const std::shared_ptr<SoundCapture>& capture,
                                                  Deadline deadline)
{
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        failWithFirstError(deadline);
    const auto ends =
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION);
    gst::MessagePtr end(gst_bus_timed_pop_filtered(bus_.get(), ClockTimeLeft(deadline), ends));
    if (!end)
        Fail<TimeoutError>(timeoutText());
    if (GST_MESSAGE_TYPE(end.get()) == GST_MESSAGE_ERROR)
        Fail(gst::ErrorText(end.get()));
    return capture->take();
}

// An output that let go of its server connects again first, waiting for a
// server that is restarting (SoundServer::connect()). Returns what it failed
// with.
std::optional<QString> MediaStream::connectOutput(Deadline deadline)
{
    if (!released_ || !output_)
        return std::nullopt;
    return server_->connect(output_.get(), bus_.get(), deadline);
}

void MediaStream::preroll(Deadline deadline)
{
    if (const std::optional<QString> failure = connectOutput(deadline))
        Fail<SoundOutputError>(NoSoundOutputText(*failure));
    released_ = false;
    if (sound_)
        sound_->rewind();
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        failWithFirstError(deadline);
    waitForPreroll(deadline);
    if (output_) {
        server_->reached();
        outputDevice_ = SoundServer::deviceOf(output_.get());
    }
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
        gst_element_get_state(pipeline_.get(), nullptr, nullptr, ClockTimeLeft(deadline));
    if (result == GST_STATE_CHANGE_FAILURE)
        failWithFirstError(deadline);
    if (result == GST_STATE_CHANGE_ASYNC)
        Fail<TimeoutError>(timeoutText());
}

// A streaming thread can fail the state change a moment before its error
// message reaches the bus, so the message is waited for, within the bound.
// The first error names the cause; the ones after it are echoes.
void MediaStream::failWithFirstError(Deadline deadline)
{
    gst::MessagePtr message(
        gst_bus_timed_pop_filtered(bus_.get(), ClockTimeLeft(deadline), GST_MESSAGE_ERROR));
    if (!message)
        Fail(gst::TextOf(nullptr));
    if (mayBeOutputFailure(message.get()))
        Fail<SoundOutputError>(failureText(message.get()));
    Fail(gst::ErrorText(message.get()));
}

bool MediaStream::mayBeOutputFailure(GstMessage* errorMessage) const
{
    return fromMemory_ || (hasAudio_ && opened_) || IsSoundOutputFailure(errorMessage);
}

// A sound played from memory decoded well: whatever fails is its output.
QString MediaStream::failureText(GstMessage* errorMessage) const
{
    const QString text = gst::ErrorText(errorMessage);
    const bool output = fromMemory_ || IsSoundOutputFailure(errorMessage) ||
                        GST_MESSAGE_SRC(errorMessage) == GST_OBJECT(output_.get());
    return output ? NoSoundOutputText(text) : text;
}

void MediaStream::markPlay(quint64 generation)
{
    GstStructure* mark =
        gst_structure_new(kPlayMark, "generation", G_TYPE_UINT64, guint64{generation}, nullptr);
    gst_bus_post(bus_.get(), gst_message_new_application(GST_OBJECT(pipeline_.get()), mark));
}

void MediaStream::play(quint64 generation, From from, Deadline deadline)
{
    // The server moved the kept stream (the user switched outputs): played
    // there it may never end, so it connects afresh, where the user wants it.
    if (!released_ && output_ && !outputDevice_.isEmpty() &&
        SoundServer::deviceOf(output_.get()) != outputDevice_)
        release();
    if (released_) {
        // Nothing streams while released, so the mark can go before the
        // seek; not before READY, though: a pipeline at NULL drops what its
        // bus is given. An output that cannot connect fails this play, after
        // its mark.
        const std::optional<QString> failure = connectOutput(deadline);
        gst_element_set_state(pipeline_.get(), GST_STATE_READY);
        markPlay(generation);
        if (failure) {
            GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_WRITE,
                                                failure->toUtf8().constData());
            gst_bus_post(bus_.get(), gst_message_new_error(GST_OBJECT(output_.get()), error, nullptr));
            g_error_free(error);
            return;
        }
        if (sound_)
            sound_->rewind();
        if (from == From::Resume && resumeAt_ > 0) {
            gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
            if (gst_element_get_state(pipeline_.get(), nullptr, nullptr, ClockTimeLeft(deadline)) ==
                GST_STATE_CHANGE_SUCCESS)
                gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME,
                                        GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        resumeAt_);
        }
    } else {
        // One that has played to its end needs the seek to play again.
        // Flushing drops what the output still holds of the sound cut off,
        // and whatever the streaming thread was about to say of it; the
        // mark comes after that.
        if (from == From::Start)
            gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
        markPlay(generation);
    }
    if (from == From::Start)
        resumeAt_ = 0;
    released_ = false;
    // A failure from here on shows up on the bus.
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
}

void MediaStream::pause(Deadline deadline)
{
    hold();
    gst_element_get_state(pipeline_.get(), nullptr, nullptr, ClockTimeLeft(deadline));
}

void MediaStream::hold()
{
    if (!released_)
        gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
}

void MediaStream::rememberPosition()
{
    gint64 position = 0;
    if (!released_ && gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &position))
        resumeAt_ = position;
}

// A paused output keeps its sound-server stream, which wakes the program
// several times a second; READY lets it go and keeps everything else.
void MediaStream::release()
{
    if (!pipeline_)
        return;
    rememberPosition();
    if (!released_)
        gst_element_set_state(pipeline_.get(), GST_STATE_READY);
    released_ = true;
}

// READY still holds the sound server's connection, which every output of the
// program shares; only once all of them are back at NULL does the next one
// connect afresh (to a server that has restarted, say).
void MediaStream::dropOutput()
{
    if (!pipeline_ || !hasAudio_)
        return;
    rememberPosition();
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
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
