#include "platform/mediaplayer.h"

#include "platform/gst.h"
#include "platform/mediafolder.h"
#include "platform/videoview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace platform {

namespace {

const char* const kNoDeviceOpen = "No MCI device open";

// playbin's GstPlayFlags: video, audio and software volume. Its default also
// asks for subtitles, deinterlacing and colour balance, whose elements cost
// start-up time and memory and which no file here needs.
constexpr guint kPlayFlags = 0x1 | 0x2 | 0x10;

QString& AudioOutputSetting()
{
    static QString description;
    return description;
}

std::chrono::milliseconds& OpenTimeoutSetting()
{
    static std::chrono::milliseconds timeout{5000};
    return timeout;
}

GstClockTime ToClockTime(std::chrono::milliseconds duration)
{
    return static_cast<GstClockTime>(std::max<std::chrono::milliseconds::rep>(duration.count(), 0)) *
           GST_MSECOND;
}

std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point deadline)
{
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

[[noreturn]] void Fail(const QString& message)
{
    throw MediaError(message.toStdString());
}

// The program's cue names come from a Windows layout ("Media_Files\\X.WAV").
QString AbsolutePathOf(const QString& fileName)
{
    QString path = fileName;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return ResolveMediaName(path);
}

// filesrc opens its file on the calling thread, and opening a FIFO without a
// writer (or some devices) never returns, so such files must not reach it.
// Missing files and directories are left to GStreamer, whose messages for
// them are the ones the user should read.
void RefuseSpecialFile(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
        return;
    Fail(QStringLiteral("\"%1\" is not a regular file.").arg(QDir::toNativeSeparators(path)));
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

QImage ImageOf(GstSample* sample)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps))
        return {};
    const gst::MappedVideoFrame mapped(info, buffer);
    if (!mapped.IsMapped())
        return {};
    const GstVideoFrame& frame = mapped.Frame();
    const int width = GST_VIDEO_FRAME_WIDTH(&frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
    const auto* pixels = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::memcpy(row, pixels + static_cast<qsizetype>(y) * stride, static_cast<size_t>(width) * 4);
        // The padding byte is undefined, but Format_RGB32 requires it opaque.
        for (int x = 0; x < width; ++x)
            row[x] |= 0xff000000u;
    }
    return image;
}

QString ErrorText(GstMessage* errorMessage)
{
    GError* rawError = nullptr;
    gst_message_parse_error(errorMessage, &rawError, nullptr);
    gst::ErrorPtr error(rawError);
    return error ? QString::fromUtf8(error->message) : QStringLiteral("Unknown error code");
}

} // namespace

// One opened file: its pipeline, its bus watch and its picture. It lives on
// the GUI thread; queued calls posted to it by the streaming threads are
// dropped by Qt once it is gone, and it goes only after its pipeline is in
// the NULL state, when no streaming thread runs any more.
class MediaPlayer::Session : public QObject
{
public:
    using Deadline = std::chrono::steady_clock::time_point;

    Session(MediaPlayer& player, const QString& path);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Returns once the file is ready to play; throws MediaError otherwise.
    void Preroll(std::chrono::milliseconds timeout);
    void Play();
    void Stop(std::chrono::milliseconds timeout);

    bool IsPlaying() const { return playing_; }
    bool HasVideo() const { return hasVideo_; }

    void PlaceView();
    void DropView();

private:
    static GstFlowReturn OnNewSample(GstAppSink* sink, gpointer session);
    static GstFlowReturn OnNewPreroll(GstAppSink* sink, gpointer session);
    void RequestFrame(std::atomic<bool>& pending);

    void WatchBus();
    void DrainBus();
    QString FirstErrorText(Deadline deadline);
    QString TimeoutText() const;

    void ShowPendingFrames();
    bool Show(const QImage& image);
    QRect ViewGeometry(QSize frameSize) const;

    MediaPlayer& player_;
    const QString path_;
    gst::ElementPtr pipeline_;
    gst::AppSinkPtr videoSink_;
    gst::BusPtr bus_;
    std::unique_ptr<QSocketNotifier> busNotifier_;
    std::atomic<bool> samplePending_{false};
    std::atomic<bool> prerollPending_{false};
    QPointer<VideoView> view_;
    bool playing_ = false;
    bool hasVideo_ = false;
};

MediaPlayer::Session::Session(MediaPlayer& player, const QString& path)
    : player_(player), path_(path), pipeline_(MakeElement("playbin"))
{
    GError* rawError = nullptr;
    gst::StringPtr uri(gst_filename_to_uri(QFile::encodeName(path).constData(), &rawError));
    gst::ErrorPtr error(rawError);
    if (!uri)
        Fail(error ? QString::fromUtf8(error->message) : QStringLiteral("Unknown error code"));
    g_object_set(pipeline_.get(), "uri", uri.get(), "flags", kPlayFlags, nullptr);

    if (!AudioOutput().isEmpty())
        g_object_set(pipeline_.get(), "audio-sink", MakeAudioSink(AudioOutput()).get(), nullptr);

    gst::ElementPtr videoSink = MakeVideoSink();
    g_object_set(pipeline_.get(), "video-sink", videoSink.get(), nullptr);
    videoSink_.reset(GST_APP_SINK(videoSink.release()));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Session::OnNewSample;
    callbacks.new_preroll = &Session::OnNewPreroll;
    gst_app_sink_set_callbacks(videoSink_.get(), &callbacks, this, nullptr);

    WatchBus();
}

MediaPlayer::Session::~Session()
{
    // Joins the streaming threads, so no callback can reach this object once
    // the members below are released.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    delete view_.data();
}

void MediaPlayer::Session::WatchBus()
{
    bus_.reset(gst_element_get_bus(pipeline_.get()));
    GPollFD pollFd{};
    gst_bus_get_pollfd(bus_.get(), &pollFd);
    // The descriptor is readable while messages are queued, so the GUI thread
    // sleeps until there is something to read: no timer, no main loop.
    busNotifier_ = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
    QObject::connect(busNotifier_.get(), &QSocketNotifier::activated, this, &Session::DrainBus);
}

void MediaPlayer::Session::Preroll(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const GstStateChangeReturn change = gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
    if (change == GST_STATE_CHANGE_FAILURE)
        Fail(FirstErrorText(deadline));
    const GstStateChangeReturn result =
        gst_element_get_state(pipeline_.get(), nullptr, nullptr, ToClockTime(TimeLeft(deadline)));
    if (result == GST_STATE_CHANGE_FAILURE)
        Fail(FirstErrorText(deadline));
    if (result == GST_STATE_CHANGE_ASYNC)
        Fail(TimeoutText());
    gint videoStreams = 0;
    g_object_get(pipeline_.get(), "n-video", &videoStreams, nullptr);
    hasVideo_ = videoStreams > 0;
}

void MediaPlayer::Session::Play()
{
    // A failure from here on shows up on the bus, not as an exception.
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    playing_ = true;
}

void MediaPlayer::Session::Stop(std::chrono::milliseconds timeout)
{
    playing_ = false;
    gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
    gst_element_get_state(pipeline_.get(), nullptr, nullptr, ToClockTime(timeout));
}

// A streaming thread can fail the state change a moment before its error
// message reaches the bus, so the message is waited for, within the bound.
QString MediaPlayer::Session::FirstErrorText(Deadline deadline)
{
    gst::MessagePtr message(
        gst_bus_timed_pop_filtered(bus_.get(), ToClockTime(TimeLeft(deadline)), GST_MESSAGE_ERROR));
    return message ? ErrorText(message.get()) : QStringLiteral("Unknown error code");
}

QString MediaPlayer::Session::TimeoutText() const
{
    return QStringLiteral("Timed out opening \"%1\".").arg(QDir::toNativeSeparators(path_));
}

void MediaPlayer::Session::DrainBus()
{
    bool finished = false;
    std::optional<QString> failure;
    while (gst::MessagePtr message{gst_bus_pop(bus_.get())}) {
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_EOS:
            finished = playing_;
            playing_ = false;
            // A finished file stays open but lets its output go: a paused
            // sound stream still wakes the program to talk to the sound
            // server. READY also rewinds, so Play() starts again from the top.
            gst_element_set_state(pipeline_.get(), GST_STATE_READY);
            break;
        case GST_MESSAGE_ERROR:
            // The first error names the cause; the ones after it are echoes.
            if (playing_ && !failure)
                failure = ErrorText(message.get());
            playing_ = false;
            break;
        default:
            break;
        }
    }
    // Last, because a handler may close the file and so destroy this session.
    if (failure)
        emit player_.Failed(*failure);
    else if (finished)
        emit player_.Finished();
}

GstFlowReturn MediaPlayer::Session::OnNewSample(GstAppSink*, gpointer session)
{
    auto* self = static_cast<Session*>(session);
    self->RequestFrame(self->samplePending_);
    return GST_FLOW_OK;
}

GstFlowReturn MediaPlayer::Session::OnNewPreroll(GstAppSink*, gpointer session)
{
    auto* self = static_cast<Session*>(session);
    self->RequestFrame(self->prerollPending_);
    return GST_FLOW_OK;
}

// Runs on a streaming thread: it may only set the flag and post one queued
// call, however many frames arrive before the GUI thread gets to them.
void MediaPlayer::Session::RequestFrame(std::atomic<bool>& pending)
{
    if (!pending.exchange(true))
        QMetaObject::invokeMethod(this, &Session::ShowPendingFrames, Qt::QueuedConnection);
}

void MediaPlayer::Session::ShowPendingFrames()
{
    // Flags go down before pulling, so a frame arriving meanwhile posts anew.
    const bool preroll = prerollPending_.exchange(false);
    const bool sample = samplePending_.exchange(false);
    gst::SamplePtr latest;
    if (sample)
        latest.reset(gst_app_sink_try_pull_sample(videoSink_.get(), 0));
    if (!latest && preroll)
        latest.reset(gst_app_sink_try_pull_preroll(videoSink_.get(), 0));
    if (!latest)
        return;
    const QImage image = ImageOf(latest.get());
    if (image.isNull() || !Show(image))
        return;
    // Last, because a handler may close the file and so destroy this session.
    emit player_.FrameShown();
}

bool MediaPlayer::Session::Show(const QImage& image)
{
    QWidget* display = player_.display_;
    if (display == nullptr)
        return false;
    if (!view_) {
        view_ = new VideoView(display);
        view_->setGeometry(ViewGeometry(image.size()));
        view_->show();
        view_->raise();
    } else if (!player_.displayRect_.isValid()) {
        view_->resize(image.size());
    }
    view_->SetFrame(image);
    return true;
}

QRect MediaPlayer::Session::ViewGeometry(QSize frameSize) const
{
    return player_.displayRect_.isValid() ? player_.displayRect_ : QRect(QPoint(0, 0), frameSize);
}

void MediaPlayer::Session::PlaceView()
{
    if (view_)
        view_->setGeometry(ViewGeometry(view_->Frame().size()));
}

void MediaPlayer::Session::DropView()
{
    delete view_.data();
}

MediaPlayer::MediaPlayer(QWidget* parent) : QWidget(parent)
{
    gst::EnsureInitialized();
    // Explicitly hidden, so showing the window it sits in leaves it hidden.
    hide();
}

MediaPlayer::~MediaPlayer()
{
    Close();
}

QString MediaPlayer::FileName() const
{
    return fileName_;
}

void MediaPlayer::SetFileName(const QString& fileName)
{
    fileName_ = fileName;
}

QWidget* MediaPlayer::Display() const
{
    return display_;
}

void MediaPlayer::SetDisplay(QWidget* display)
{
    if (display == display_)
        return;
    // The next frame recreates the picture in the new display.
    if (session_)
        session_->DropView();
    display_ = display;
}

QRect MediaPlayer::DisplayRect() const
{
    return displayRect_;
}

void MediaPlayer::SetDisplayRect(const QRect& rect)
{
    if (!session_ || !session_->HasVideo())
        return;
    displayRect_ = rect;
    session_->PlaceView();
}

void MediaPlayer::Open()
{
    Close();
    if (fileName_.isEmpty())
        Fail(QStringLiteral("No file name given."));
    const QString path = AbsolutePathOf(fileName_);
    RefuseSpecialFile(path);
    auto session = std::make_unique<Session>(*this, path);
    session->Preroll(OpenTimeout());
    session_ = std::move(session);
    emit Opened(fileName_);
}

void MediaPlayer::Play()
{
    if (!session_)
        Fail(QString::fromLatin1(kNoDeviceOpen));
    session_->Play();
    emit Played(fileName_);
}

void MediaPlayer::Stop()
{
    if (!session_)
        Fail(QString::fromLatin1(kNoDeviceOpen));
    session_->Stop(OpenTimeout());
}

void MediaPlayer::Close()
{
    session_.reset();
    displayRect_ = QRect();
}

bool MediaPlayer::IsOpen() const
{
    return session_ != nullptr;
}

bool MediaPlayer::IsPlaying() const
{
    return session_ && session_->IsPlaying();
}

void MediaPlayer::SetAudioOutput(const QString& sinkDescription)
{
    AudioOutputSetting() = sinkDescription;
}

QString MediaPlayer::AudioOutput()
{
    return AudioOutputSetting();
}

std::chrono::milliseconds MediaPlayer::OpenTimeout()
{
    return OpenTimeoutSetting();
}

void MediaPlayer::SetOpenTimeout(std::chrono::milliseconds timeout)
{
    OpenTimeoutSetting() = timeout;
}

} // namespace platform
