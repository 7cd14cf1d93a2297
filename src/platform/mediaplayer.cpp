#include "platform/mediaplayer.h"

#include "platform/gst.h"
#include "platform/mediafolder.h"
#include "platform/mediastream.h"
#include "platform/mediathread.h"
#include "platform/videoview.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace platform {

namespace {

using Deadline = std::chrono::steady_clock::time_point;
using namespace std::chrono_literals;

const char* const kNoDeviceOpen = "No MCI device open";

// How long a stopped or finished file keeps its sound-server stream: long
// enough that cues in quick succession find it ready, short enough that an
// idle program soon sleeps undisturbed.
constexpr auto kReleaseGrace = 2s;
// How long a player going away waits for its pipelines' tear-down once the
// program is being ended by a signal.
constexpr auto kAbortedTearDownBound = 100ms;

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

Deadline OpenDeadline()
{
    return std::chrono::steady_clock::now() + MediaPlayer::openTimeout();
}

// A job's own waits end at its deadline; it then still has to report, so the
// GUI thread gives it this much longer before it calls the media thread
// stuck. Otherwise a file that merely never became ready would look like a
// stuck sound server, and the next sound would fail at once.
constexpr std::chrono::milliseconds kReportSlack{200};

Completion::Wait AwaitReport(const Completion& done, Deadline deadline)
{
    return done.waitUntil(deadline + kReportSlack);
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

// What tells one version of a file from another: a prepared pipeline is
// reused only for the very file it was made from, so a file replaced,
// truncated, deleted or made unreadable since fails or plays as it is now.
struct FileIdentity
{
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0; // ns
    long long changed = 0;  // ns: permissions and owner too
    bool operator==(const FileIdentity&) const = default;
};

long long Nanoseconds(const timespec& time)
{
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

FileIdentity IdentityOf(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true,
            S_ISREG(info.st_mode),
            info.st_dev,
            info.st_ino,
            info.st_size,
            Nanoseconds(info.st_mtim),
            Nanoseconds(info.st_ctim)};
}

// Runs `work` on the media thread, then marks `done` with its error, if any.
void Post(const std::shared_ptr<MediaStream>& stream, std::function<void(MediaStream&)> work,
          std::shared_ptr<Completion> done = nullptr)
{
    MediaThread::post([stream, work = std::move(work), done = std::move(done)] {
        std::string error;
        try {
            work(*stream);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        if (done)
            done->finish(std::move(error));
    });
}

// A job the GUI thread gave up waiting for, while it has not returned: the
// media thread is stuck (on a stopped sound server), and every job posted
// after it waits too. GUI thread only.
std::shared_ptr<Completion>& StuckJob()
{
    static std::shared_ptr<Completion> job;
    return job;
}

bool MediaThreadIsStuck()
{
    std::shared_ptr<Completion>& stuck = StuckJob();
    if (stuck && stuck->isDone())
        stuck.reset();
    return stuck != nullptr;
}

// Waits for a job posted with Post(), throwing its error or, once the
// deadline has passed or the program is ending, the stream's timeout text.
void Await(const std::shared_ptr<Completion>& done, Deadline deadline, const MediaStream& stream)
{
    if (AwaitReport(*done, deadline) != Completion::Wait::Done) {
        StuckJob() = done;
        Fail(stream.timeoutText());
    }
    if (const std::string error = done->error(); !error.empty())
        Fail(QString::fromStdString(error));
}

void RunBounded(const std::shared_ptr<MediaStream>& stream, std::function<void(MediaStream&)> work,
                Deadline deadline)
{
    auto done = std::make_shared<Completion>();
    Post(stream, std::move(work), done);
    Await(done, deadline, *stream);
}

std::shared_ptr<Completion> TearDown(const std::shared_ptr<MediaStream>& stream)
{
    auto done = std::make_shared<Completion>();
    Post(
        stream, [](MediaStream& media) { media.tearDown(); }, done);
    return done;
}

// A file prepared before any player asked for it (MediaPlayer::prepare).
struct Prepared
{
    QString path;
    FileIdentity identity;
    QString audioOutput;
    std::shared_ptr<MediaStream> stream;
    std::shared_ptr<Completion> done;
};

std::vector<Prepared>& PreparedFiles()
{
    // Never destroyed: an unclaimed pipeline is not torn down at exit.
    static auto* const files = new std::vector<Prepared>;
    return *files;
}

std::optional<Prepared> TakePrepared(const QString& path)
{
    std::vector<Prepared>& files = PreparedFiles();
    const auto found =
        std::find_if(files.begin(), files.end(), [&](const Prepared& file) { return file.path == path; });
    if (found == files.end())
        return std::nullopt;
    Prepared prepared = std::move(*found);
    files.erase(found);
    return prepared;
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

} // namespace

// A file this player has opened, prepared on the media thread and kept for
// the next Open() of the same file. It lives on the GUI thread: it reads the
// pipeline's bus and takes its frames, and posts every state change to the
// media thread. Queued calls posted to it by streaming threads are dropped by
// Qt once it is gone, and the frame mailbox stops posting before that.
class MediaPlayer::Track : public QObject
{
public:
    Track(MediaPlayer& player, QString path, std::shared_ptr<MediaStream> stream, FileIdentity identity,
          QString audioOutput, bool released);

    const QString& path() const { return path_; }
    bool fits(const FileIdentity& identity, const QString& audioOutput) const
    {
        return !broken_ && identity == identity_ && audioOutput == audioOutput_;
    }
    bool isPlaying() const { return playing_; }
    bool hasVideo() const { return stream_ && stream_->hasVideo(); }

    // Brings a released pipeline back to its first frame; throws MediaError.
    void ready(Deadline deadline);
    void activate();
    void deactivate();
    void play();
    void stop(Deadline deadline);
    // Hands the pipeline to the media thread to be torn down; returns the
    // end of that, which nobody needs to wait for.
    std::shared_ptr<Completion> detach();

    void placeView();
    void dropView();

private:
    void watchBus();
    void drainBus();
    void startGrace();
    void releaseIfIdle();
    void showPendingFrames();
    bool show(const QImage& image);
    QRect viewGeometry(QSize frameSize) const;

    MediaPlayer& player_;
    const QString path_;
    std::shared_ptr<MediaStream> stream_;
    const FileIdentity identity_;
    const QString audioOutput_;
    std::unique_ptr<QSocketNotifier> busNotifier_;
    QTimer grace_;
    QPointer<VideoView> view_;
    bool playing_ = false;
    bool resumable_ = false; // stopped part-way: Play() goes on from there
    bool released_ = false;  // as posted to the media thread
    bool broken_ = false;    // failed while playing: the next Open() starts afresh
};

MediaPlayer::Track::Track(MediaPlayer& player, QString path, std::shared_ptr<MediaStream> stream,
                          FileIdentity identity, QString audioOutput, bool released)
    : QObject(&player), player_(player), path_(std::move(path)), stream_(std::move(stream)),
      identity_(identity), audioOutput_(std::move(audioOutput)), released_(released)
{
    grace_.setSingleShot(true);
    grace_.setInterval(kReleaseGrace);
    connect(&grace_, &QTimer::timeout, this, &Track::releaseIfIdle);
    watchBus();
}

void MediaPlayer::Track::watchBus()
{
    GPollFD pollFd{};
    gst_bus_get_pollfd(stream_->bus(), &pollFd);
    // The descriptor is readable while messages are queued, so the GUI thread
    // sleeps until there is something to read: no timer, no main loop.
    busNotifier_ = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
    connect(busNotifier_.get(), &QSocketNotifier::activated, this, &Track::drainBus);
}

void MediaPlayer::Track::ready(Deadline deadline)
{
    if (!released_)
        return;
    released_ = false;
    RunBounded(
        stream_, [deadline](MediaStream& media) { media.preroll(deadline); }, deadline);
}

void MediaPlayer::Track::activate()
{
    stream_->mailbox().setListener(
        [this] { QMetaObject::invokeMethod(this, &Track::showPendingFrames, Qt::QueuedConnection); });
    startGrace();
}

void MediaPlayer::Track::deactivate()
{
    stream_->mailbox().setListener(nullptr);
    dropView();
    if (playing_ || resumable_)
        Post(stream_, [](MediaStream& media) { media.hold(); });
    playing_ = false;
    resumable_ = false;
    startGrace();
}

void MediaPlayer::Track::play()
{
    grace_.stop();
    const bool fromStart = !resumable_;
    Post(stream_, [fromStart](MediaStream& media) { media.play(fromStart); });
    playing_ = true;
    resumable_ = false;
    released_ = false;
}

void MediaPlayer::Track::stop(Deadline deadline)
{
    resumable_ = resumable_ || playing_;
    playing_ = false;
    auto done = std::make_shared<Completion>();
    Post(
        stream_, [deadline](MediaStream& media) { media.pause(deadline); }, done);
    // Stopping has no failure to report; a server that does not answer in
    // time only means the sound stops later.
    if (!MediaThreadIsStuck() && AwaitReport(*done, deadline) != Completion::Wait::Done)
        StuckJob() = done;
    startGrace();
}

std::shared_ptr<Completion> MediaPlayer::Track::detach()
{
    grace_.stop();
    busNotifier_.reset();
    dropView();
    playing_ = false;
    if (!stream_)
        return nullptr;
    stream_->mailbox().setListener(nullptr);
    auto done = TearDown(stream_);
    stream_.reset();
    return done;
}

void MediaPlayer::Track::startGrace()
{
    grace_.start();
}

void MediaPlayer::Track::releaseIfIdle()
{
    if (playing_ || released_ || !stream_)
        return;
    released_ = true;
    resumable_ = false;
    Post(stream_, [](MediaStream& media) { media.release(); });
}

void MediaPlayer::Track::drainBus()
{
    bool finished = false;
    std::optional<QString> failure;
    while (gst::MessagePtr message{gst_bus_pop(stream_->bus())}) {
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_EOS:
            finished = playing_;
            if (playing_) {
                playing_ = false;
                // Paused at the end, the output stops asking for sound.
                Post(stream_, [](MediaStream& media) { media.hold(); });
                startGrace();
            }
            break;
        case GST_MESSAGE_ERROR:
            // The first error names the cause; the ones after it are echoes.
            if (playing_ && !failure)
                failure = ErrorText(message.get());
            playing_ = false;
            broken_ = true;
            break;
        default:
            break;
        }
    }
    if (player_.current_ != this)
        return;
    // Last, because a handler may open another file, closing this one.
    if (failure)
        emit player_.Failed(*failure);
    else if (finished)
        emit player_.Finished();
}

void MediaPlayer::Track::showPendingFrames()
{
    if (!stream_ || player_.current_ != this)
        return;
    // Flags go down before pulling, so a frame arriving meanwhile posts anew.
    FrameMailbox& mailbox = stream_->mailbox();
    const bool preroll = mailbox.takePreroll();
    const bool sample = mailbox.takeSample();
    gst::SamplePtr latest;
    if (sample)
        latest.reset(gst_app_sink_try_pull_sample(stream_->videoSink(), 0));
    if (!latest && preroll)
        latest.reset(gst_app_sink_try_pull_preroll(stream_->videoSink(), 0));
    if (!latest)
        return;
    const QImage image = ImageOf(latest.get());
    if (image.isNull() || !show(image))
        return;
    // Last, because a handler may close the file.
    emit player_.FrameShown();
}

bool MediaPlayer::Track::show(const QImage& image)
{
    QWidget* display = player_.display_;
    if (display == nullptr)
        return false;
    if (!view_) {
        view_ = new VideoView(display);
        view_->setGeometry(viewGeometry(image.size()));
        view_->show();
        view_->raise();
    } else if (!player_.displayRect_.isValid()) {
        view_->resize(image.size());
    }
    view_->SetFrame(image);
    return true;
}

QRect MediaPlayer::Track::viewGeometry(QSize frameSize) const
{
    return player_.displayRect_.isValid() ? player_.displayRect_ : QRect(QPoint(0, 0), frameSize);
}

void MediaPlayer::Track::placeView()
{
    if (view_)
        view_->setGeometry(viewGeometry(view_->Frame().size()));
}

void MediaPlayer::Track::dropView()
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
    std::shared_ptr<Completion> last;
    for (const auto& [path, track] : tracks_)
        if (auto done = track->detach())
            last = std::move(done);
    tracks_.clear();
    // The media thread runs jobs in order: once the last tear-down is done,
    // all are, and no streaming thread is left. One that cannot finish in
    // time (a stopped sound server) finishes in the background.
    if (last && !MediaThreadIsStuck()) {
        const auto bound = Completion::waitsAborted() ? kAbortedTearDownBound : openTimeout();
        last->waitUntil(std::chrono::steady_clock::now() + bound, false);
    }
}

QString MediaPlayer::FileName() const
{
    return fileName_;
}

void MediaPlayer::setFileName(const QString& fileName)
{
    fileName_ = fileName;
}

QWidget* MediaPlayer::Display() const
{
    return display_;
}

void MediaPlayer::setDisplay(QWidget* display)
{
    if (display == display_)
        return;
    // The next frame recreates the picture in the new display.
    if (current_)
        current_->dropView();
    display_ = display;
}

QRect MediaPlayer::DisplayRect() const
{
    return displayRect_;
}

void MediaPlayer::setDisplayRect(const QRect& rect)
{
    if (!current_ || !current_->hasVideo())
        return;
    displayRect_ = rect;
    current_->placeView();
}

void MediaPlayer::Open()
{
    Close();
    if (fileName_.isEmpty())
        Fail(QStringLiteral("No file name given."));
    const QString path = AbsolutePathOf(fileName_);
    RefuseSpecialFile(path);
    // Whatever this file needs would queue behind the stuck job: the bound
    // has been spent once already, and the window must not freeze at every
    // sound until the server answers again.
    if (MediaThreadIsStuck())
        Fail(MediaStream::timeoutText(path));
    Track& track = openTrack(path);
    current_ = &track;
    track.activate();
    emit Opened(fileName_);
}

MediaPlayer::Track& MediaPlayer::openTrack(const QString& path)
{
    const Deadline deadline = OpenDeadline();
    const FileIdentity identity = IdentityOf(path);
    const QString output = audioOutput();
    std::optional<Prepared> prepared = TakePrepared(path);
    const bool usePrepared = prepared && prepared->path == path && prepared->identity == identity &&
                             prepared->audioOutput == output;
    if (prepared && !usePrepared)
        TearDown(prepared->stream);

    if (const auto known = tracks_.find(path); known != tracks_.end()) {
        Track* track = known->second;
        if (track->fits(identity, output)) {
            try {
                track->ready(deadline);
            } catch (const MediaError&) {
                retire(track);
                throw;
            }
            if (usePrepared)
                TearDown(prepared->stream);
            return *track;
        }
        retire(track);
    }

    std::shared_ptr<MediaStream> stream;
    std::shared_ptr<Completion> done;
    if (usePrepared) {
        stream = prepared->stream;
        done = prepared->done;
    } else {
        stream = std::make_shared<MediaStream>(path, output);
        done = std::make_shared<Completion>();
        Post(
            stream, [deadline](MediaStream& media) { media.open(deadline); }, done);
    }
    try {
        Await(done, deadline, *stream);
    } catch (const MediaError&) {
        // Torn down once the media thread gets to it: at once, or when a
        // stuck sound server answers again.
        TearDown(stream);
        throw;
    }
    const bool released = usePrepared && stream->hasAudio();
    auto* track = new Track(*this, path, std::move(stream), identity, output, released);
    tracks_.emplace(path, track);
    try {
        track->ready(deadline);
    } catch (const MediaError&) {
        retire(track);
        throw;
    }
    return *track;
}

void MediaPlayer::retire(Track* track)
{
    if (current_ == track)
        current_ = nullptr;
    tracks_.erase(track->path());
    track->detach();
    // Later, since its own bus handler may be what led here.
    track->deleteLater();
}

void MediaPlayer::Play()
{
    if (!current_)
        Fail(QString::fromLatin1(kNoDeviceOpen));
    current_->play();
    emit Played(fileName_);
}

void MediaPlayer::Stop()
{
    if (!current_)
        Fail(QString::fromLatin1(kNoDeviceOpen));
    current_->stop(OpenDeadline());
}

void MediaPlayer::Close()
{
    if (current_)
        std::exchange(current_, nullptr)->deactivate();
    displayRect_ = QRect();
}

bool MediaPlayer::isOpen() const
{
    return current_ != nullptr;
}

bool MediaPlayer::isPlaying() const
{
    return current_ && current_->isPlaying();
}

void MediaPlayer::setAudioOutput(const QString& sinkDescription)
{
    AudioOutputSetting() = sinkDescription;
}

QString MediaPlayer::audioOutput()
{
    return AudioOutputSetting();
}

std::chrono::milliseconds MediaPlayer::openTimeout()
{
    return OpenTimeoutSetting();
}

void MediaPlayer::setOpenTimeout(std::chrono::milliseconds timeout)
{
    OpenTimeoutSetting() = timeout;
}

void MediaPlayer::prepare(const QString& fileName)
{
    const QString path = AbsolutePathOf(fileName);
    const FileIdentity identity = IdentityOf(path);
    if (!identity.regular)
        return;
    if (std::optional<Prepared> earlier = TakePrepared(path))
        TearDown(earlier->stream);
    auto stream = std::make_shared<MediaStream>(path, audioOutput());
    auto done = std::make_shared<Completion>();
    const Deadline deadline = OpenDeadline();
    const auto prepareFile = [deadline](MediaStream& media) {
        media.open(deadline);
        // Its plugins are loaded now; a sound gives its stream back until it
        // is opened, so the program is not woken meanwhile.
        if (media.hasAudio())
            media.release();
    };
    Post(stream, prepareFile, done);
    PreparedFiles().push_back({path, identity, audioOutput(), std::move(stream), std::move(done)});
}

void MediaPlayer::abortWaits() noexcept
{
    Completion::abortWaits();
}

} // namespace platform
