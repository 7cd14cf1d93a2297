#pragma once

#include "platform/media/gst.h"
#include "platform/media/mediaerror.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

struct DecodedSound;
struct SoundCapture;
class SoundServer;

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

// One file's pipeline. A short sound is decoded once when the file is opened
// and then played from memory, through an output of three small elements;
// a clip, or a sound too long to keep, plays from the file through playbin.
// Built, prerolled, played, paused, released and torn down on a media worker
// only (its own lane), since each of these may block on the sound server;
// the GUI thread only reads its bus and its video sink, which never block.
class MediaStream
{
public:
    enum class From
    {
        Start,
        Resume, // where pause() left it, also after release()
    };

    // Its sound goes to `server`'s outputs.
    MediaStream(QString path, std::shared_ptr<SoundServer> server);
    ~MediaStream();
    MediaStream(const MediaStream&) = delete;
    MediaStream& operator=(const MediaStream&) = delete;

    // Builds the pipeline and brings it to its first frame, paused (a short
    // sound decoded first). Throws MediaError with the media system's text,
    // SoundOutputError when the sound output fails, or "Timed out opening ...".
    void open(Deadline deadline);
    // Back to the first frame after release() or dropOutput(); throws like open().
    void preroll(Deadline deadline);
    // Plays; first marks the bus with `generation` (see playMark()), so
    // whoever reads it can tell this play's messages from an earlier one's.
    void play(quint64 generation, From from, Deadline deadline);
    void pause(Deadline deadline);
    // Paused without waiting: holds the output, stops the sound.
    void hold();
    // Gives the sound server's stream back; play() or preroll() takes it again.
    void release();
    // Lets go of the sound server's connection too (the output goes back to
    // NULL), so the next play connects afresh. The decoded sound is kept.
    void dropOutput();
    void tearDown();

    bool hasVideo() const { return hasVideo_; }
    // Whether its output has let go of the sound server (release(),
    // dropOutput()), as far as the jobs run so far have gone.
    bool isReleased() const { return released_; }
    // Whether an ERROR message of this stream may be its sound output failing,
    // worth one more try on a fresh connection: the output failing to reach
    // its server or losing it, or any failure of a sound that opened well
    // (a server gone while the output was released shows up as a failed
    // negotiation upstream of it, not as an error of the output).
    bool mayBeOutputFailure(GstMessage* errorMessage) const;
    // What the user reads of an ERROR message of this stream.
    QString failureText(GstMessage* errorMessage) const;
    bool hasAudio() const { return hasAudio_; }
    // Whether it may hold a sound output: it has sound, or is not yet known
    // to be a clip.
    bool mayNeedSound() const { return hasAudio_ || !hasVideo_; }
    GstBus* bus() const { return bus_.get(); }
    GstAppSink* videoSink() const { return videoSink_.get(); }
    FrameMailbox& mailbox() const { return *mailbox_; }
    QString timeoutText() const { return timeoutText(path_); }
    static QString timeoutText(const QString& path);

    // The generation a bus message marks the start of, if it is a play mark.
    static std::optional<quint64> playMark(GstMessage* message);

private:
    void buildPlaybin(gst::ElementPtr audioSink);
    void buildMemoryOutput(std::shared_ptr<DecodedSound> sound);
    void configurePipeline(); // its bus
    std::optional<QString> connectOutput(Deadline deadline);
    std::shared_ptr<DecodedSound> decode(const std::shared_ptr<SoundCapture>& capture, Deadline deadline);
    void waitForPreroll(Deadline deadline);
    [[noreturn]] void failWithFirstError(Deadline deadline);
    void rememberPosition();
    void markPlay(quint64 generation);
    gst::ElementPtr makeSoundOutput();

    const QString path_;
    const std::shared_ptr<SoundServer> server_;
    gst::ElementPtr pipeline_;
    gst::ElementPtr output_; // the sound output inside it, if any
    gst::AppSinkPtr videoSink_;
    gst::BusPtr bus_;
    std::shared_ptr<DecodedSound> sound_; // set while the sound plays from memory
    std::shared_ptr<FrameMailbox> mailbox_ = std::make_shared<FrameMailbox>();
    std::atomic<bool> hasVideo_{false};
    std::atomic<bool> hasAudio_{false};
    std::atomic<bool> fromMemory_{false};
    std::atomic<bool> released_{false};
    std::atomic<bool> opened_{false}; // with its sound output, at least once
    // The media worker's own:
    gint64 resumeAt_ = 0;  // ns, where a released stream resumes
    QString outputDevice_; // the server's device its output prerolled on
};

} // namespace platform
