#pragma once

#include "platform/media/fileidentity.h"
#include "platform/media/mediaservice.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class QSocketNotifier;

namespace platform {

class MediaPlayer;
class VideoView;

// A file kept prepared by the media service, and lent to one player at a
// time while that player has it open. It lives on the GUI thread: it reads
// the pipeline's bus and takes its frames, and posts every state change to
// the stream's lane. Queued calls posted to it by streaming threads are
// dropped by Qt once it is gone, and the frame mailbox stops posting before
// that.
//
// Every play has a generation, and the stream marks its bus where a play
// starts: an end or an error from before the current play's mark belongs to
// an earlier play and is dropped, so a cue played again is never ended or
// failed by what its last play left behind.
class Track : public QObject
{
public:
    // `preparation`: the stream's open, still running in its lane, when the
    // file is prepared ahead of any player.
    Track(MediaService& service, QString path, MediaService::Stream stream, FileIdentity identity,
          std::shared_ptr<Completion> preparation = {});
    ~Track() override;

    const QString& path() const { return path_; }
    const MediaService::Stream& stream() const { return stream_; }
    bool fits(const FileIdentity& identity) const { return !broken_ && identity == identity_; }
    bool isLent() const { return player_ != nullptr; }
    bool isPlaying() const { return playing_; }
    bool hasVideo() const;
    bool mayNeedSound() const;
    std::shared_ptr<Completion> takePreparation() { return std::move(preparation_); }

    // Brings a released pipeline back to its first frame; throws MediaError.
    void ready(Deadline deadline);
    void lendTo(MediaPlayer& player);
    // Back to the service, cutting off its sound; kept prepared.
    void giveBack();
    void play();
    // Starts the current play over once `drops` are through.
    void playAgain(Completions drops);
    void stop(Deadline deadline);
    // Hands the pipeline over to be torn down, without waiting.
    void detach();

    void placeView();
    void dropView();

private:
    friend struct TestSeams;
    void watchBus();
    void drainBus();
    void releaseIfIdle();
    void showPendingFrames();
    bool show(const QImage& image);
    QRect viewGeometry(QSize frameSize) const;
    MediaService& service_;
    const QString path_;
    MediaService::Stream stream_;
    const FileIdentity identity_;
    std::shared_ptr<Completion> preparation_;
    MediaPlayer* player_ = nullptr; // the one it is lent to
    std::unique_ptr<QSocketNotifier> busNotifier_;
    QTimer grace_;
    QPointer<VideoView> view_;
    quint64 generation_ = 0;    // of the current (or last) play
    quint64 busGeneration_ = 0; // of the last play mark read from the bus
    bool playing_ = false;
    bool retried_ = false;   // the current play was started again on a fresh connection
    bool resumable_ = false; // stopped part-way: Play() goes on from there
    bool broken_ = false;    // failed while playing: the next Open() starts afresh
};

} // namespace platform
