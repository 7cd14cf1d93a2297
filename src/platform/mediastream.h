#pragma once

#include "platform/gst.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// The media system's text for an ERROR message on a bus.
QString ErrorText(GstMessage* errorMessage);

// Tells the GUI thread that a clip frame waits in the video sink. Frames
// arrive on a streaming thread, which may only set a flag and post one
// notification however many frames come before the GUI thread takes them.
class FrameMailbox
{
public:
    // `notify` posts to the GUI thread and never blocks; empty: nobody listens.
    // A frame that came while nobody listened is announced to the next listener.
    void setListener(std::function<void()> notify);

    void newSample() { announce(sample_); }
    void newPreroll() { announce(preroll_); }
    // Takes the flags down, so frames arriving from now on announce anew.
    bool takeSample() { return sample_.exchange(false); }
    bool takePreroll() { return preroll_.exchange(false); }

private:
    void announce(std::atomic<bool>& pending);

    std::mutex mutex_;
    std::function<void()> notify_;
    std::atomic<bool> sample_{false};
    std::atomic<bool> preroll_{false};
};

struct DecodedSound;
struct SoundCapture;

// One file's pipeline. A short sound is decoded once when the file is opened
// and then played from memory, through an output of three small elements;
// a clip, or a sound too long to keep, plays from the file through playbin.
// Built, prerolled, played, paused, released and torn down on the media
// thread only, since each of these may block on the sound server; the GUI
// thread only reads its bus and its video sink, which never block. Shared
// between the GUI side and the jobs that use it.
class MediaStream
{
public:
    using Deadline = std::chrono::steady_clock::time_point;

    MediaStream(QString path, QString audioOutput);
    ~MediaStream();
    MediaStream(const MediaStream&) = delete;
    MediaStream& operator=(const MediaStream&) = delete;

    // Builds the pipeline and brings it to its first frame, paused (a short
    // sound decoded first). Throws MediaError with the media system's text,
    // or "Timed out opening ...".
    void open(Deadline deadline);
    // Back to the first frame after release().
    void preroll(Deadline deadline);
    // Plays from the start, or from where pause() left it.
    void play(bool fromStart);
    void pause(Deadline deadline);
    // Paused without waiting: holds the output, stops the sound.
    void hold();
    // Gives the sound server's stream back; play() or preroll() takes it again.
    void release();
    void tearDown();

    bool hasVideo() const { return hasVideo_; }
    bool hasAudio() const { return hasAudio_; }
    GstBus* bus() const { return bus_.get(); }
    GstAppSink* videoSink() const { return videoSink_.get(); }
    FrameMailbox& mailbox() const { return *mailbox_; }
    QString timeoutText() const { return timeoutText(path_); }
    static QString timeoutText(const QString& path);

    // Sounds that decode to more than this many bytes play from the file.
    static constexpr gsize kMaxDecodedBytes = gsize{8} << 20;

private:
    void buildPlaybin(gst::ElementPtr audioSink);
    void buildMemoryOutput(std::shared_ptr<DecodedSound> sound);
    void configurePipeline(); // its bus and its sound output
    std::shared_ptr<DecodedSound> decode(const std::shared_ptr<SoundCapture>& capture, Deadline deadline);
    void waitForPreroll(Deadline deadline);
    QString firstErrorText(Deadline deadline);

    const QString path_;
    const QString audioOutput_;
    gst::ElementPtr pipeline_;
    gst::AppSinkPtr videoSink_;
    gst::BusPtr bus_;
    std::shared_ptr<DecodedSound> sound_; // set while the sound plays from memory
    std::shared_ptr<FrameMailbox> mailbox_ = std::make_shared<FrameMailbox>();
    std::atomic<bool> hasVideo_{false};
    std::atomic<bool> hasAudio_{false};
    bool released_ = false; // the media thread's own
};

} // namespace platform
