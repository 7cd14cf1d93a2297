/*
 * Plays one file at a time through a track obtained from the media service. A service must be set
 * before Open(), which resolves the name, takes the track and gives it the display; Play() and
 * Stop() then act on that track and throw when there is none, and Close() gives it back. Events
 * travel the other way: the Track methods at the end emit the signals of the player the track is
 * attached to, or do nothing without one.
 */
#include "platform/media/mediaplayer.h"

#include "platform/media/gst.h"
#include "platform/media/mediafolder.h"
#include "platform/media/mediaservice.h"
#include "platform/media/track.h"

#include <QRect>
#include <stdexcept>

namespace platform {
namespace {

const char* const kNoDeviceOpen = "No MCI device open";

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
}

void MediaPlayer::setService(MediaService* service)
{
    // Setting the same service again is harmless, and a different one is accepted while no file is
    // open.
    if (service_ && service != service_ && current_)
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
    display_ = display;
    if (current_)
        current_->showIn(display_, displayRect_);
}

QRect MediaPlayer::DisplayRect() const
{
    return displayRect_;
}

void MediaPlayer::setDisplayRect(const QRect& rect)
{
    // Ignored unless a file with video is open, and Close() clears the rectangle, so it has to be
    // set again after each Open().
    if (!current_ || !current_->hasVideo())
        return;
    displayRect_ = rect;
    current_->showIn(display_, displayRect_);
}

void MediaPlayer::Open()
{
    // Closing first means that a failed open leaves the player closed, not still holding the
    // previous file.
    Close();
    if (fileName_.isEmpty())
        Fail(QStringLiteral("No file name given."));
    current_ = &service().open(*this, MediaPathOf(fileName_));
    current_->showIn(display_, displayRect_);
    emit Opened(fileName_);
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
    current_->stop();
}

void MediaPlayer::Close()
{
    // `current_` is cleared before the call, so isOpen() is already false while the track is being
    // given back.
    if (current_)
        std::exchange(current_, nullptr)->giveBack();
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

void Track::finished()
{
    if (player_)
        emit player_->Finished();
}

void Track::failed(const QString& message)
{
    if (player_)
        emit player_->Failed(message);
}

void Track::cutOff(const QString& message)
{
    // Reported here as well as signalled, because the output is lost during playback, when no
    // caller is waiting to catch an exception.
    ErrorBoundary::report(MediaError(message.toStdString()));
    failed(message);
}

void Track::frameShown()
{
    if (player_)
        emit player_->FrameShown();
}

} // namespace platform
