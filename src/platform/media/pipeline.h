#pragma once

#include "platform/media/gst.h"
#include "platform/media/worker.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

struct Pcm;

// Tells the GUI thread that a clip frame waits in the video sink. Frames
// arrive on a streaming thread, which may only set a flag and post one
// notification however many frames come before the GUI thread takes them.
class FrameMailbox
{
public:
    // `notify` posts to the GUI thread and never blocks; empty: nobody listens.
    // A frame that came while nobody listened is announced to the next listener.
    void setListener(std::function<void()> notify);
    void announce();
    // Takes the flag down, so frames arriving from now on announce anew.
    bool take() { return pending_.exchange(false); }

private:
    std::mutex mutex_;
    std::function<void()> notify_;
    std::atomic<bool> pending_{false};
};

// One file's GStreamer pipeline, worked on by a media thread of its own, so
// that a file that never answers holds up that thread only. Opening it finds
// what the file holds and decodes its sound, if it has one, to memory as fast
// as it decodes; a sound alone then needs no pipeline, and a clip keeps one
// for its picture only, prerolled. Nothing of it reaches the sound server.
// The GUI thread reads its bus (the only reader) and its video sink, which
// never block.
class Pipeline
{
public:
    Pipeline(QString path, std::unique_ptr<Workers::Thread> thread);
    // Tears the pipeline down on its thread, without waiting.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Opens the file on the thread; the completion says how it went, within
    // `deadline`: MediaError with GStreamer's text, or TimeoutError.
    std::shared_ptr<Completion> open(Deadline deadline);

    // Once open: its sound decoded, if it has one, and whether it has a
    // picture to play.
    std::shared_ptr<const Pcm> sound() const;
    bool hasVideo() const;
    // Where the picture is now (ns); -1 when it does not say. Never blocks.
    gint64 position() const;
    GstBus* bus() const;
    GstAppSink* videoSink() const;
    FrameMailbox& mailbox() const;

    // Plays, first marking the bus with `generation` (see playMark()), so
    // whoever reads it can tell this play's messages from an earlier one's.
    void play(quint64 generation, bool fromStart);
    void pause();

    // The generation a bus message marks the start of, if it is a play mark.
    static std::optional<quint64> playMark(GstMessage* message);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<Workers::Thread> thread_;
};

} // namespace platform
