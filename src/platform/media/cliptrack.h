#pragma once

#include "platform/media/pipeline.h"
#include "platform/media/soundserver.h"
#include "platform/media/track.h"

#include <QPointer>
#include <QRect>
#include <QTimer>
#include <memory>

class QSocketNotifier;

namespace platform {

class VideoView;

// A clip, or a sound too long to keep decoded, played from its file by a
// pipeline of its own. The GUI thread reads the pipeline's bus, woken by its
// descriptor, and shows its frames in the player's display. One with sound
// gives its sound-server stream back 2 s after it stopped or ended, and a
// play of it that goes silent (its output failed, or its position stood
// still from one look to the next, 2 s apart) is played once more, as a
// sound kept decoded is.
//
// Every play has a generation, and the pipeline marks its bus where a play
// starts: an end or an error from before the current play's mark belongs to
// an earlier play and is dropped, so a file played again is never ended or
// failed by what its last play left behind.
class ClipTrack : public Track
{
    Q_OBJECT

public:
    // A sound output cut off as it plays (its server went away) is made
    // again on `server`, waiting for it at most `retryBound`, and the file
    // played once more from its start; cut off again, it is reported.
    ClipTrack(std::unique_ptr<Pipeline> pipeline, const FileIdentity& identity, SoundServer& server,
              std::chrono::milliseconds retryBound);
    ~ClipTrack() override;

    void ready(Deadline) override {}
    void play() override;
    void stop() override;
    void giveBack() override;
    bool isPlaying() const override { return playing_; }
    bool hasVideo() const override { return pipeline_->hasVideo(); }
    void showIn(QWidget* display, const QRect& rect) override;

private:
    void placeView();
    void dropView();
    void readBus();
    void outputLost(const QString& why);
    void armStall();
    Q_SLOT void showPendingFrame();
    QRect viewGeometry(QSize frameSize) const;

    const std::unique_ptr<Pipeline> pipeline_;
    SoundServer& server_;
    const std::chrono::milliseconds retryBound_;
    std::unique_ptr<QSocketNotifier> busNotifier_;
    QPointer<QWidget> display_;
    QRect rect_;
    QPointer<VideoView> view_;
    QTimer idle_;
    QTimer stall_;                           // watches a play with sound: its position must move
    static constexpr gint64 kNotLooked = -2; // position() is -1 when unknown
    gint64 lastPosition_ = kNotLooked;       // where the watched play was at the last look
    quint64 generation_ = 0;                 // of the current (or last) play
    quint64 busGeneration_ = 0;              // of the last play mark read from the bus
    bool playing_ = false;
    bool resumable_ = false; // stopped part-way: play() goes on from there
    bool retried_ = false;   // the current play lost its output once
};

} // namespace platform
