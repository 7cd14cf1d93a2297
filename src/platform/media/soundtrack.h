#pragma once

#include "platform/media/soundserver.h"
#include "platform/media/track.h"

#include <QByteArray>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

// A short sound decoded to memory: interleaved signed 16-bit samples in the
// machine's byte order.
struct Pcm
{
    int rate = 0;
    int channels = 0;
    QByteArray bytes;

    qsizetype bytesPerSecond() const { return qsizetype(rate) * channels * 2; }
};

// A sound kept decoded, played through a stream of its own on the sound
// server: written from memory, started and paused with the stream's own
// calls (uncork, cork), its end the stream's drain. A cue played again costs
// a write and a few commands, no file, no decoding, no pipeline.
//
// The stream is made when the sound is first made ready, named after its
// file and with its role (an event sound, or a video's), and given back to
// the server 2 s after the sound stopped or ended, so an idle program wakes
// no thread. A play the server cuts off is played again on a fresh stream:
// each time the server goes away, once it is back; when its stream fails on
// a server still there, or where the server reads it stands still from one
// look to the next (2 s apart, however often plays cut each other off
// meanwhile), once, and cut off like that again, it fails, and the user is
// told.
class SoundTrack : public Track
{
    Q_OBJECT

public:
    // `retryBound`: how long a cut-off play may wait for a fresh stream;
    // `role`: the stream's media.role.
    SoundTrack(SoundServer& server, std::shared_ptr<const Pcm> pcm, const QString& path,
               const FileIdentity& identity, std::chrono::milliseconds retryBound,
               const char* role = "event");
    ~SoundTrack() override;

    // Where a play cut off goes on when it is played again: from the start,
    // or where `position` says (ns; a clip's sound goes on with its picture).
    void setReplayPosition(std::function<qint64()> position) { replayPosition_ = std::move(position); }

    void ready(Deadline deadline) override;
    void play() override;
    void stop() override;
    void giveBack() override;
    bool isPlaying() const override { return playing_; }

private:
    const PulseLibrary& pa() const { return server_.pa(); }
    // Under the server's lock:
    void newStream();
    void dropStream();
    void start(bool rest);
    void write(size_t bytes, pa_seek_mode_t mode = PA_SEEK_RELATIVE);
    void uncork(bool run);
    void send(pa_operation* operation);
    void unref(pa_operation*& operation, bool cancel);
    static void onState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, size_t bytes, void* self);
    static void onDrained(pa_stream* stream, int success, void* self);
    static void onTiming(pa_stream* stream, int success, void* self);
    static void onProbe(pa_stream* stream, int success, void* self);
    void postNews();

    // GUI thread:
    Q_SLOT void takeNews();
    void ended(quint64 generation);
    // A play's stream lost: which stream, why (in the user's words), and
    // whether its connection went with it.
    struct Cut
    {
        quint64 serial;
        QString why;
        bool serverWent;
    };
    void lost(const Cut& cut);
    void halt(bool resumable);
    void fail(const QString& why);
    qsizetype replayFrom() const;
    void releaseIfIdle();
    void armStall();
    void lookAtPlay();

    SoundServer& server_;
    const std::shared_ptr<const Pcm> pcm_;
    const QString name_;
    const char* const role_;
    const QString timeoutText_;
    const std::chrono::milliseconds retryBound_;
    std::function<qint64()> replayPosition_;
    QTimer idle_;
    QTimer stall_;
    bool playing_ = false;
    bool resumable_ = false; // stopped part-way: play() goes on from there
    bool retried_ = false;   // the current play was made anew on a server still there
    // Under the server's lock:
    pa_stream* stream_ = nullptr;
    pa_operation* drain_ = nullptr;
    pa_operation* timing_ = nullptr;
    quint64 generation_ = 0;         // of the current play: late news of an earlier one is dropped
    quint64 serial_ = 0;             // of the current stream: so is news of an earlier stream
    bool holdsRest_ = false;         // a stopped play's rest is still queued on the stream
    bool queued_ = false;            // the stream may hold sound not played out
    bool running_ = false;           // the stream is uncorked
    pa_operation* probe_ = nullptr;  // a look at where the server reads
    std::optional<qint64> lastRead_; // where it read at the last look
    bool streaming_ = false;         // the stream is asked for the current play's sound
    qsizetype from_ = 0;             // where in the sound the stream's writing began
    qsizetype written_ = 0;          // bytes written since
    qsizetype position_ = 0;         // where a stopped play goes on; -1 until the server said
    // What the server's thread found, for takeNews():
    std::optional<quint64> drained_; // the play of this generation ended
    std::optional<Cut> failed_;      // a stream failed
};

} // namespace platform
