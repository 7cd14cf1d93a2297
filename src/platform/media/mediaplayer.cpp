#include "platform/media/mediaplayer.h"

#include "platform/media/fileidentity.h"
#include "platform/media/gst.h"
#include "platform/media/mediafolder.h"
#include "platform/media/mediaservice.h"
#include "platform/media/mediastream.h"
#include "platform/media/track.h"

#include <stdexcept>

namespace platform {
namespace {

const char* const kNoDeviceOpen = "No MCI device open";

// A failure of the file itself (unreadable, empty, not a sound...), which an
// unchanged file meets again; not one of the sound output, the clock or the
// program's end.
bool IsFilesOwn(const MediaError& error)
{
    return dynamic_cast<const SoundOutputError*>(&error) == nullptr &&
           dynamic_cast<const TimeoutError*>(&error) == nullptr &&
           dynamic_cast<const Unreported*>(&error) == nullptr;
}

} // namespace

MediaPlayer::MediaPlayer(QWidget* parent) : QWidget(parent)
{
    gst::EnsureInitialized();
    // Explicitly hidden, so showing the window it sits in leaves it hidden.
    hide();
}

MediaPlayer::~MediaPlayer()
{
    Close();
    // Each tear-down runs in its stream's lane; the service waits for them
    // all, once, when it goes.
    for (const auto& [path, track] : tracks_)
        delete track;
    tracks_.clear();
}

void MediaPlayer::setService(MediaService* service)
{
    if (service_ && service != service_ && !tracks_.empty())
        throw std::logic_error("A player keeps the media service it has opened files with");
    service_ = service;
}

void MediaPlayer::setService(QWidget& window, MediaService& service)
{
    for (MediaPlayer* player : window.findChildren<MediaPlayer*>())
        player->setService(&service);
}

MediaService& MediaPlayer::service() const
{
    if (!service_)
        throw std::logic_error("A media player was used before it was given a media service");
    return *service_;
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
    const QString path = MediaPathOf(fileName_);
    const FileIdentity identity = FileIdentity::of(path);
    if (const auto known = failures_.find(path);
        known != failures_.end() && known->second.identity == identity)
        Fail<RepeatedError>(known->second.message);
    try {
        current_ = &openTrack(path, identity);
    } catch (const MediaError& error) {
        if (IsFilesOwn(error))
            failures_.insert_or_assign(path, Failure{identity, QString::fromUtf8(error.what())});
        throw;
    }
    failures_.erase(path);
    current_->activate();
    emit Opened(fileName_);
}

// One deadline for the whole open, its retry included.
Track& MediaPlayer::openTrack(const QString& path, const FileIdentity& identity)
{
    RefuseSpecialFile(path);
    const Deadline deadline = service().openDeadline();
    try {
        return openTrack(path, identity, deadline);
    } catch (const SoundOutputError&) {
        // Perhaps a server that has restarted since the outputs connected:
        // they all let go of it, and the file is tried once more afresh.
        service().await(service().dropSoundOutputs(), deadline);
        return openTrack(path, identity, deadline);
    }
}

Track* MediaPlayer::knownTrack(const QString& path)
{
    const auto known = tracks_.find(path);
    return known == tracks_.end() ? nullptr : known->second;
}

Track& MediaPlayer::openTrack(const QString& path, const FileIdentity& identity, Deadline deadline)
{
    MediaService& media = service();
    Track* track = knownTrack(path);
    if (track && !track->fits(identity)) {
        retire(track);
        track = nullptr;
    }
    // Whatever this file needs would queue behind the held-up job: the bound
    // has been spent once already, and the window must not freeze at every
    // sound until the server answers again. (A file not seen before finds
    // out for itself, once decoded.)
    if (track && (media.isHeldUp(track->stream()) || (track->mayNeedSound() && media.soundIsHeldUp())))
        Fail<TimeoutError>(MediaStream::timeoutText(path));
    if (!track) {
        MediaService::Stream stream = media.open(path, identity, deadline);
        track = new Track(*this, media, path, std::move(stream), identity);
        tracks_.emplace(path, track);
    }
    try {
        track->ready(deadline);
    } catch (const TimeoutError&) {
        media.giveUpOn(retire(track)); // its tear-down may block in turn
        throw;
    } catch (const MediaError&) {
        retire(track);
        throw;
    }
    return *track;
}

MediaService::Stream MediaPlayer::retire(Track* track)
{
    if (current_ == track)
        current_ = nullptr;
    tracks_.erase(track->path());
    MediaService::Stream stream = track->detach();
    // Later, since its own bus handler may be what led here.
    track->deleteLater();
    return stream;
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
    current_->stop(service().openDeadline());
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

} // namespace platform
