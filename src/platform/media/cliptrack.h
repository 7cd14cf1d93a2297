#pragma once

#include "platform/media/pipeline.h"
#include "platform/media/soundtrack.h"
#include "platform/media/track.h"

#include <QPointer>
#include <QRect>
#include <memory>

class QSocketNotifier;

namespace platform {

class VideoView;

// A clip, its picture played from its file by a pipeline of its own and its
// sound, if it has one, from memory beside it (a SoundTrack with the role of
// a video's sound). The GUI thread reads the pipeline's bus, woken by its
// descriptor, and shows its frames in the player's display. The clip ends
// with its picture.
//
// Every play has a generation, and the pipeline marks its bus where a play
// starts: an end or an error from before the current play's mark belongs to
// an earlier play and is dropped, so a file played again is never ended or
// failed by what its last play left behind.
class ClipTrack : public Track
{
    Q_OBJECT

public:
    // `sound`: the clip's sound, or none.
    ClipTrack(std::unique_ptr<Pipeline> pipeline, const FileIdentity& identity,
              std::unique_ptr<SoundTrack> sound);
    ~ClipTrack() override;

    void ready(Deadline deadline) override;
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
    Q_SLOT void showPendingFrame();
    QRect viewGeometry(QSize frameSize) const;

    const std::unique_ptr<Pipeline> pipeline_;
    const std::unique_ptr<SoundTrack> sound_;
    std::unique_ptr<QSocketNotifier> busNotifier_;
    QPointer<QWidget> display_;
    QRect rect_;
    QPointer<VideoView> view_;
    quint64 generation_ = 0;    // of the current (or last) play
    quint64 busGeneration_ = 0; // of the last play mark read from the bus
    bool playing_ = false;
    bool resumable_ = false; // stopped part-way: play() goes on from there
};

} // namespace platform
