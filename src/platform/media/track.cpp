#include "platform/media/track.h"

#include "platform/media/mediaplayer.h"
#include "platform/media/mediastream.h"
#include "platform/media/soundoutput.h"
#include "platform/media/videoview.h"

#include <QImage>
#include <QSocketNotifier>
#include <cstring>
#include <optional>

namespace platform {
namespace {

using namespace std::chrono_literals;

// How long a stopped or finished file keeps its sound-server stream: long
// enough that cues in quick succession find it ready, short enough that an
// idle program soon sleeps undisturbed.
constexpr auto kReleaseGrace = 2s;

QImage ImageOf(GstSample* sample)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps))
        return {};
    const gst::MappedVideoFrame mapped(info, buffer);
    if (!mapped.isMapped())
        return {};
    const GstVideoFrame& frame = mapped.frame();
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

} // namespace

Track::Track(MediaService& service, QString path, MediaService::Stream stream, FileIdentity identity,
             std::shared_ptr<Completion> preparation)
    : service_(service), path_(std::move(path)), stream_(std::move(stream)), identity_(identity),
      preparation_(std::move(preparation))
{
    grace_.setSingleShot(true);
    grace_.setInterval(kReleaseGrace);
    connect(&grace_, &QTimer::timeout, this, &Track::releaseIfIdle);
}

Track::~Track()
{
    detach();
}

bool Track::hasVideo() const
{
    return stream_ && stream_.media->hasVideo();
}

bool Track::mayNeedSound() const
{
    return stream_ && stream_.media->mayNeedSound();
}

void Track::watchBus()
{
    GPollFD pollFd{};
    gst_bus_get_pollfd(stream_.media->bus(), &pollFd);
    // The descriptor is readable while messages are queued, so the GUI thread
    // sleeps until there is something to read: no timer, no main loop.
    busNotifier_ = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
    connect(busNotifier_.get(), &QSocketNotifier::activated, this, &Track::drainBus);
}

void Track::ready(Deadline deadline)
{
    // Released by this track, or its output dropped for a lost connection.
    // A release posted but not yet run is met by the play, which brings the
    // output back itself; a failure then comes as the play's.
    if (!stream_.media->isReleased())
        return;
    service_.run(
        stream_, [deadline](MediaStream& media) { media.preroll(deadline); }, deadline);
}

void Track::lendTo(MediaPlayer& player)
{
    player_ = &player;
    // Its bus exists once its stream is open.
    if (!busNotifier_)
        watchBus();
    stream_.media->mailbox().setListener(
        [this] { QMetaObject::invokeMethod(this, &Track::showPendingFrames, Qt::QueuedConnection); });
    grace_.start();
}

void Track::giveBack()
{
    stream_.media->mailbox().setListener(nullptr);
    dropView();
    if (playing_ || resumable_)
        service_.post(stream_, [](MediaStream& media) { media.hold(); });
    playing_ = false;
    resumable_ = false;
    player_ = nullptr;
    grace_.start();
}

void Track::play()
{
    grace_.stop();
    playAgain({});
    playing_ = true;
    retried_ = false;
}

// A new generation: whatever the bus still says of an earlier play is
// dropped from here on.
void Track::playAgain(Completions drops)
{
    const quint64 generation = ++generation_;
    const auto from = resumable_ ? MediaStream::From::Resume : MediaStream::From::Start;
    resumable_ = false;
    const Deadline deadline = service_.openDeadline();
    service_.post(stream_, [generation, from, deadline, drops = std::move(drops)](MediaStream& media) {
        WaitForAll(drops, deadline);
        media.play(generation, from, deadline);
    });
}

void Track::stop(Deadline deadline)
{
    resumable_ = resumable_ || playing_;
    playing_ = false;
    grace_.start();
    // Stopping has no failure to report; a server that does not answer in
    // time only means the sound stops later, and it is not waited for again.
    if (service_.isHeldUp(stream_)) {
        service_.post(stream_, [deadline](MediaStream& media) { media.pause(deadline); });
        return;
    }
    try {
        service_.run(
            stream_, [deadline](MediaStream& media) { media.pause(deadline); }, deadline);
    } catch (const MediaError&) {
    }
}

void Track::detach()
{
    player_ = nullptr;
    grace_.stop();
    busNotifier_.reset();
    dropView();
    playing_ = false;
    if (!stream_)
        return;
    stream_.media->mailbox().setListener(nullptr);
    service_.tearDown(std::exchange(stream_, {}));
}

void Track::releaseIfIdle()
{
    if (playing_ || !stream_)
        return;
    // Still resumable: the stream notes where it was.
    service_.post(stream_, [](MediaStream& media) { media.release(); });
}

void Track::drainBus()
{
    bool finished = false;
    bool lostOutput = false;
    std::optional<QString> failure;
    while (gst::MessagePtr message{gst_bus_pop(stream_.media->bus())}) {
        if (const std::optional<quint64> mark = MediaStream::playMark(message.get())) {
            busGeneration_ = *mark;
            continue;
        }
        // Before the current play's mark: an earlier play's end or echo.
        if (!playing_ || busGeneration_ != generation_)
            continue;
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_EOS:
            finished = true;
            playing_ = false;
            // Paused at the end, the output stops asking for sound.
            service_.post(stream_, [](MediaStream& media) { media.hold(); });
            grace_.start();
            break;
        case GST_MESSAGE_ERROR:
            // The first error names the cause; the ones after it are echoes.
            if (stream_.media->mayBeOutputFailure(message.get()) && !retried_) {
                lostOutput = true;
                break;
            }
            failure = stream_.media->failureText(message.get());
            playing_ = false;
            broken_ = true;
            break;
        default:
            break;
        }
        if (finished || failure || lostOutput)
            break;
    }
    if (lostOutput) {
        // The sound server went away (or came back as a new one): every
        // output lets go of it, and this sound starts over on a fresh
        // connection, once (as a watcher of the drop). What the bus still
        // holds of this play is dropped with the new generation.
        retried_ = true;
        service_.dropSoundOutputs();
        return;
    }
    if (!player_)
        return;
    // Last, because a handler may open another file, closing this one.
    if (failure)
        emit player_->Failed(*failure);
    else if (finished)
        emit player_->Finished();
}

void Track::showPendingFrames()
{
    if (!stream_ || !player_)
        return;
    // Flags go down before pulling, so a frame arriving meanwhile posts anew.
    FrameMailbox& mailbox = stream_.media->mailbox();
    const bool preroll = mailbox.takePreroll();
    const bool sample = mailbox.takeSample();
    gst::SamplePtr latest;
    if (sample)
        latest.reset(gst_app_sink_try_pull_sample(stream_.media->videoSink(), 0));
    if (!latest && preroll)
        latest.reset(gst_app_sink_try_pull_preroll(stream_.media->videoSink(), 0));
    if (!latest)
        return;
    const QImage image = ImageOf(latest.get());
    if (image.isNull() || !show(image))
        return;
    // Last, because a handler may close the file.
    emit player_->FrameShown();
}

bool Track::show(const QImage& image)
{
    QWidget* display = player_->display_;
    if (display == nullptr)
        return false;
    if (!view_) {
        view_ = new VideoView(display);
        view_->setGeometry(viewGeometry(image.size()));
        view_->show();
        view_->raise();
    } else if (!player_->displayRect_.isValid()) {
        view_->resize(image.size());
    }
    view_->setFrame(image);
    return true;
}

QRect Track::viewGeometry(QSize frameSize) const
{
    return player_->displayRect_.isValid() ? player_->displayRect_ : QRect(QPoint(0, 0), frameSize);
}

void Track::placeView()
{
    if (view_)
        view_->setGeometry(viewGeometry(view_->frame().size()));
}

void Track::dropView()
{
    delete view_.data();
}

} // namespace platform
