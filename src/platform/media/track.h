#pragma once

#include "platform/media/fileidentity.h"
#include "platform/media/mediaerror.h"

#include <QObject>
#include <QRect>

namespace platform {

class MediaPlayer;

// One file made ready to play, kept by the media service and lent to one
// player at a time, while that player has it open. A sound kept decoded
// (SoundTrack) or a pipeline (ClipTrack). GUI thread only.
class Track : public QObject
{
public:
    explicit Track(const FileIdentity& identity) : identity_(identity) {}

    // Whether it was made from this version of its file, and still plays.
    bool fits(const FileIdentity& identity) const { return !broken_ && identity == identity_; }
    bool isLent() const { return player_ != nullptr; }
    void lendTo(MediaPlayer& player) { player_ = &player; }
    // Back to the service, its sound cut off; kept ready.
    virtual void giveBack() = 0;

    // Ready to play by `deadline`, or throws MediaError.
    virtual void ready(Deadline deadline) = 0;
    // From the start, or after stop() from where it stopped; returns at once.
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;

    virtual bool hasVideo() const { return false; }
    // Shows its picture, if it has one, in `display` at `rect` (invalid: at
    // the picture's own size in the top-left corner).
    virtual void showIn(QWidget* /*display*/, const QRect& /*rect*/) {}

protected:
    // Tell the player; last in a handler, since the player's own handlers
    // may close the file or open another.
    void finished();
    void failed(const QString& message);
    // A sound that went silent as it played: told as a failed handler's
    // error is (nobody waits for it), and to the player.
    void cutOff(const QString& message);
    void frameShown();

    MediaPlayer* player_ = nullptr;
    bool broken_ = false; // failed on its own: the next open starts afresh

private:
    const FileIdentity identity_;
};

} // namespace platform
