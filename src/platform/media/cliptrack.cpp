#include "platform/media/cliptrack.h"

#include "platform/media/videoview.h"

#include <QImage>
#include <QSocketNotifier>
#include <cstring>

namespace platform {
namespace {

QImage ImageOf(GstSample* sample)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    GstVideoFrame frame;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
        !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return {};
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
    gst_video_frame_unmap(&frame);
    return image;
}

} // namespace

ClipTrack::ClipTrack(std::unique_ptr<Pipeline> pipeline, const FileIdentity& identity,
                     std::unique_ptr<SoundTrack> sound)
    : Track(identity), pipeline_(std::move(pipeline)), sound_(std::move(sound))
{
    GPollFD pollFd{};
    gst_bus_get_pollfd(pipeline_->bus(), &pollFd);
    // The descriptor is readable while messages are queued, so the GUI thread
    // sleeps until there is something to read: no timer, no main loop.
    busNotifier_ = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
    connect(busNotifier_.get(), &QSocketNotifier::activated, this, &ClipTrack::readBus);
    // Called on the streaming thread: by the slot's name, so that the posted
    // call holds nothing that thread wrote; the frame is handed over under
    // the mailbox's lock.
    pipeline_->mailbox().setListener(
        [this] { QMetaObject::invokeMethod(this, "showPendingFrame", Qt::QueuedConnection); });
}

ClipTrack::~ClipTrack()
{
    pipeline_->mailbox().setListener(nullptr);
    dropView();
}

void ClipTrack::ready(Deadline deadline)
{
    if (sound_)
        sound_->ready(deadline);
}

void ClipTrack::play()
{
    const bool fromStart = !std::exchange(resumable_, false);
    if (sound_) {
        if (fromStart)
            sound_->giveBack(); // what is left of its last play goes
        sound_->play();
    }
    pipeline_->play(++generation_, fromStart);
    playing_ = true;
}

void ClipTrack::stop()
{
    resumable_ = resumable_ || playing_;
    playing_ = false;
    pipeline_->pause();
    if (sound_)
        sound_->stop();
}

void ClipTrack::giveBack()
{
    if (playing_ || resumable_)
        pipeline_->pause();
    if (sound_)
        sound_->giveBack();
    playing_ = false;
    resumable_ = false;
    player_ = nullptr;
    display_ = nullptr;
    rect_ = QRect();
    dropView();
}

void ClipTrack::readBus()
{
    bool ended = false;
    std::optional<QString> failure;
    while (!ended && !failure) {
        const gst::MessagePtr message{gst_bus_pop(pipeline_->bus())};
        if (!message)
            break;
        if (const std::optional<quint64> mark = Pipeline::playMark(message.get())) {
            busGeneration_ = *mark;
            continue;
        }
        // Before the current play's mark: an earlier play's end or echo.
        if (!playing_ || busGeneration_ != generation_)
            continue;
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS)
            ended = true;
        else if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
            // The first error names the cause; the ones after it are echoes.
            failure = gst::ErrorText(message.get());
    }
    if (!ended && !failure)
        return;
    playing_ = false;
    broken_ = failure.has_value();
    // Last, because a handler may open another file, closing this one.
    if (failure)
        failed(*failure);
    else
        finished();
}

void ClipTrack::showIn(QWidget* display, const QRect& rect)
{
    if (display != display_)
        dropView(); // the next frame makes the picture anew there
    display_ = display;
    rect_ = hasVideo() ? rect : QRect();
    placeView();
    // A frame that came while there was nowhere to show it.
    QMetaObject::invokeMethod(this, &ClipTrack::showPendingFrame, Qt::QueuedConnection);
}

void ClipTrack::showPendingFrame()
{
    // Without a display the frame waits, announced, for one.
    if (!player_ || !display_ || !pipeline_->mailbox().take())
        return;
    gst::SamplePtr latest(gst_app_sink_try_pull_sample(pipeline_->videoSink(), 0));
    if (!latest)
        latest.reset(gst_app_sink_try_pull_preroll(pipeline_->videoSink(), 0));
    const QImage image = latest ? ImageOf(latest.get()) : QImage();
    if (image.isNull())
        return;
    if (!view_) {
        view_ = new VideoView(display_);
        view_->setGeometry(viewGeometry(image.size()));
        view_->show();
        view_->raise();
    } else if (!rect_.isValid()) {
        view_->resize(image.size());
    }
    view_->setFrame(image);
    // Last, because a handler may close the file.
    frameShown();
}

QRect ClipTrack::viewGeometry(QSize frameSize) const
{
    return rect_.isValid() ? rect_ : QRect(QPoint(0, 0), frameSize);
}

void ClipTrack::placeView()
{
    if (view_)
        view_->setGeometry(viewGeometry(view_->frame().size()));
}

void ClipTrack::dropView()
{
    delete view_.data();
}

} // namespace platform
