#include "platform/media/soundtrack.h"

#include <QFileInfo>

namespace platform {
namespace {

using namespace std::chrono_literals;

// How long a stopped or finished sound keeps its stream: long enough that
// cues in quick succession find it ready, short enough that an idle program
// soon sleeps undisturbed.
constexpr auto kIdleGrace = 2s;
// How often a play that goes on is looked at: where the server reads its
// sound must have moved from one look to the next, or the play is taken for
// cut off, as is one whose look the server has not answered by the next.
constexpr auto kStallBound = 2s;
// The most the server is asked to queue: a cue fits whole, so it is written
// at once, and the server's requests as it plays find nothing left to write.
constexpr int kQueuedSeconds = 4;

} // namespace

// A command whose reply nobody waits for; none is sent on a stream that is
// not ready (being made, or failed with its server).
void SoundTrack::send(pa_operation* operation)
{
    if (operation)
        pa().operation_unref(operation);
}

void SoundTrack::unref(pa_operation*& operation, bool cancel)
{
    if (!operation)
        return;
    if (cancel)
        pa().operation_cancel(operation);
    pa().operation_unref(operation);
    operation = nullptr;
}

SoundTrack::SoundTrack(SoundServer& server, std::shared_ptr<const Pcm> pcm, const QString& path,
                       const FileIdentity& identity, std::chrono::milliseconds retryBound, const char* role)
    : Track(identity), server_(server), pcm_(std::move(pcm)), name_(QFileInfo(path).fileName()), role_(role),
      timeoutText_(TimeoutText(path)), retryBound_(retryBound)
{
    idle_.setSingleShot(true);
    idle_.setInterval(kIdleGrace);
    connect(&idle_, &QTimer::timeout, this, &SoundTrack::releaseIfIdle);
    stall_.setInterval(kStallBound);
    connect(&stall_, &QTimer::timeout, this, &SoundTrack::lookAtPlay);
}

SoundTrack::~SoundTrack()
{
    const SoundServer::Lock lock(server_);
    dropStream();
}

void SoundTrack::newStream()
{
    const pa_sample_spec spec{PA_SAMPLE_S16NE, uint32_t(pcm_->rate), uint8_t(pcm_->channels)};
    if (pcm_->channels > int(PA_CHANNELS_MAX) || !pa().sample_spec_valid(&spec))
        Fail(QStringLiteral("The sound server cannot play \"%1\" (%2 Hz, %3 ch).")
                 .arg(name_)
                 .arg(pcm_->rate)
                 .arg(pcm_->channels));
    // Channels past the usual layouts' play as auxiliary ones.
    pa_channel_map map;
    pa().channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_proplist* properties = pa().proplist_new();
    // What the volume control shows, and what the server restores the
    // user's volume and output by: this file's sounds, in their role.
    pa().proplist_sets(properties, PA_PROP_MEDIA_ROLE, role_);
    pa().proplist_sets(properties, PA_PROP_MEDIA_NAME, name_.toUtf8().constData());
    stream_ =
        pa().stream_new_with_proplist(server_.context(), name_.toUtf8().constData(), &spec, &map, properties);
    pa().proplist_free(properties);
    if (!stream_)
        Fail(server_.noOutputText(server_.lastError()));
    ++serial_;
    pa().stream_set_state_callback(stream_, &SoundTrack::onState, this);
    pa().stream_set_write_callback(stream_, &SoundTrack::onWrite, this);
    const qsizetype frame = qsizetype(pcm_->channels) * 2;
    const auto queued =
        std::clamp<qsizetype>(pcm_->bytes.size(), frame, kQueuedSeconds * pcm_->bytesPerSecond());
    const uint32_t serverDefault = uint32_t(-1);
    pa_buffer_attr buffer{serverDefault, uint32_t(queued), serverDefault, serverDefault, serverDefault};
    // PipeWire asks a stream that waits to fill its queue for more at every
    // cycle of its graph, whatever it holds: started at once instead, a cue
    // that is written whole is asked for nothing more. (PulseAudio plays
    // such a stream badly, and asks only as the defaults say.)
    if (server_.isPipeWire()) {
        buffer.prebuf = 0;
        if (queued == pcm_->bytes.size())
            buffer.minreq = uint32_t(queued);
    }
    // No device: the output the user chose for the program's event sounds,
    // or else the default one as it is now.
    pa().stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_START_CORKED, nullptr, nullptr);
}

void SoundTrack::dropStream()
{
    unref(drain_, true);
    unref(timing_, true);
    unref(probe_, true);
    lastRead_.reset();
    streaming_ = false;
    holdsRest_ = false;
    queued_ = false;
    running_ = false; // a new stream starts corked
    if (!stream_)
        return;
    pa().stream_set_state_callback(stream_, nullptr, nullptr);
    pa().stream_set_write_callback(stream_, nullptr, nullptr);
    pa().stream_disconnect(stream_);
    pa().stream_unref(stream_);
    stream_ = nullptr;
}

void SoundTrack::ready(Deadline deadline)
{
    for (bool again = false;; again = true) {
        server_.connect(deadline, timeoutText_);
        {
            const SoundServer::Lock lock(server_);
            if (stream_ && pa().stream_get_state(stream_) == PA_STREAM_READY)
                return;
            // One that failed while idle (its server went away) is made anew.
            if (stream_ && !PA_STREAM_IS_GOOD(pa().stream_get_state(stream_)))
                dropStream();
            if (!stream_)
                newStream();
        }
        const bool settled = server_.waitUntil(
            [this] { return !stream_ || pa().stream_get_state(stream_) != PA_STREAM_CREATING; }, deadline);
        const SoundServer::Lock lock(server_);
        if (!settled) {
            // The stream is kept: the server's answer, whenever it comes,
            // lifts the hold and finds it made.
            server_.heldUp();
            Fail<TimeoutError>(timeoutText_);
        }
        if (stream_ && pa().stream_get_state(stream_) == PA_STREAM_READY)
            return;
        const int error = server_.lastError();
        dropStream();
        if (error == PA_ERR_NOENTITY)
            server_.lostOutput();
        // Right after a reconnect the server may not have its output yet,
        // or the connection was lost meanwhile: once more.
        if (again)
            Fail<SoundOutputError>(server_.noOutputText(error));
    }
}

void SoundTrack::play()
{
    idle_.stop();
    const bool resume = std::exchange(resumable_, false);
    ready(std::chrono::steady_clock::now() + retryBound_);
    {
        const SoundServer::Lock lock(server_);
        if (!resume)
            position_ = 0;
        start(resume && holdsRest_);
    }
    playing_ = true;
    // A play that cuts off one still going on, as cues in quick succession
    // do (through Close and Open too), keeps its watch: where the server
    // reads must move however often plays come.
    if (!stall_.isActive()) {
        retried_ = false;
        armStall();
    }
}

// A new play: what the stream still holds of the last one is flushed (unless
// it is this play's rest), the sound written from where it goes on, and the
// stream started; its drain says when the sound has played out.
void SoundTrack::start(bool rest)
{
    ++generation_;
    unref(drain_, true);
    if (!rest) {
        // A play that ended drained the stream, and one closed was flushed
        // then: nothing left to flush. The write below would cover what is
        // left, but without the flush PipeWire's service has stopped
        // reading such a stream after a restart (bench/README.md, "The
        // flush").
        if (std::exchange(queued_, true))
            send(pa().stream_flush(stream_, nullptr, nullptr));
        from_ = std::max<qsizetype>(position_, 0);
        written_ = 0;
        // Where the server reads now, over whatever the last play left
        // queued: a server that read past the end of the last play, as
        // PipeWire does, would otherwise skip this one's start.
        write(pa().stream_get_buffer_attr(stream_)->tlength, PA_SEEK_RELATIVE_ON_READ);
    }
    holdsRest_ = false;
    streaming_ = true;
    uncork(true);
    write(0);
}

void SoundTrack::write(size_t bytes, pa_seek_mode_t mode)
{
    const qsizetype at = from_ + written_;
    const auto length = std::min<qsizetype>(qsizetype(bytes), pcm_->bytes.size() - at);
    if (length > 0) {
        pa().stream_write(stream_, pcm_->bytes.constData() + at, size_t(length), nullptr, 0, mode);
        written_ += length;
    }
    if (streaming_ && !drain_ && from_ + written_ >= pcm_->bytes.size())
        drain_ = pa().stream_drain(stream_, &SoundTrack::onDrained, this);
}

// Only when it changes: each command costs a round trip to the server,
// through its socket under PipeWire.
void SoundTrack::uncork(bool run)
{
    if (run != std::exchange(running_, run))
        send(pa().stream_cork(stream_, run ? 0 : 1, nullptr, nullptr));
}

void SoundTrack::stop()
{
    if (!playing_)
        return;
    halt(true);
    const SoundServer::Lock lock(server_);
    if (!stream_)
        return;
    // Where it stopped, should the stream be given back before it goes on.
    holdsRest_ = true;
    position_ = -1;
    unref(timing_, true);
    timing_ = pa().stream_update_timing_info(stream_, &SoundTrack::onTiming, this);
}

void SoundTrack::giveBack()
{
    player_ = nullptr;
    halt(false);
}

// Cuts the current play off: its end or failure no longer counts, and the
// stream pauses where it is.
void SoundTrack::halt(bool resumable)
{
    playing_ = false;
    resumable_ = resumable;
    // Let go, a sound may be played again at once on the same stream: its
    // watch goes on until a look finds nothing playing.
    if (resumable)
        stall_.stop();
    idle_.start();
    const SoundServer::Lock lock(server_);
    ++generation_;
    streaming_ = false;
    unref(drain_, true);
    if (!stream_)
        return;
    uncork(false);
    // Let go, its rest is never played: the server lets it go now, with the
    // memory it fills (PulseAudio's shared with the program), not when the
    // stream is given back.
    if (!resumable && std::exchange(queued_, false))
        send(pa().stream_flush(stream_, nullptr, nullptr));
}

void SoundTrack::releaseIfIdle()
{
    if (playing_)
        return;
    const SoundServer::Lock lock(server_);
    dropStream();
}

void SoundTrack::armStall()
{
    const SoundServer::Lock lock(server_);
    unref(probe_, true);
    lastRead_.reset();
    stall_.start();
}

// Asks where the server reads the stream; onProbe() judges the answer
// against the last one's, and a look still unanswered at the next one is a
// server that has stopped.
void SoundTrack::lookAtPlay()
{
    quint64 serial = 0;
    {
        const SoundServer::Lock lock(server_);
        if (!playing_ || !stream_) {
            stall_.stop();
            return;
        }
        if (!probe_) {
            probe_ = pa().stream_update_timing_info(stream_, &SoundTrack::onProbe, this);
            return;
        }
        serial = serial_;
    }
    lost({serial, StoppedPlayingText(name_), false});
}

void SoundTrack::ended(quint64 generation)
{
    {
        const SoundServer::Lock lock(server_);
        if (generation != generation_)
            return;
        // Paused at its end, the stream asks for nothing more.
        uncork(false);
        position_ = 0;
    }
    playing_ = false;
    stall_.stop();
    idle_.start();
    finished();
}

// The stream failed, or the play made no progress: played again from the
// start on a fresh stream. A stream that went with its connection (the
// server went away) is made anew whenever that happens, once the server is
// back; one that failed or stalled on a server still there, once, and
// after that the play is reported.
void SoundTrack::lost(const Cut& cut)
{
    {
        const SoundServer::Lock lock(server_);
        if (cut.serial != serial_)
            return;
        dropStream();
    }
    if (!playing_)
        return;
    stall_.stop();
    if (!cut.serverWent && std::exchange(retried_, true))
        return fail(cut.why);
    try {
        ready(std::chrono::steady_clock::now() + retryBound_);
        const SoundServer::Lock lock(server_);
        position_ = replayFrom();
        start(false);
    } catch (const InterruptedError&) {
        return; // the program is ending
    } catch (const MediaError& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    armStall();
}

qsizetype SoundTrack::replayFrom() const
{
    const qint64 at = replayPosition_ ? replayPosition_() : 0;
    if (at <= 0)
        return 0;
    const qsizetype frame = qsizetype(pcm_->channels) * 2;
    const auto bytes = qsizetype(double(at) * double(pcm_->bytesPerSecond()) / 1e9) / frame * frame;
    return std::min(bytes, pcm_->bytes.size());
}

void SoundTrack::fail(const QString& why)
{
    playing_ = false;
    Track::cutOff(why);
}

void SoundTrack::onState(pa_stream* stream, void* self)
{
    auto& track = *static_cast<SoundTrack*>(self);
    const pa_stream_state_t state = track.pa().stream_get_state(stream);
    if (state == PA_STREAM_CREATING)
        return;
    track.server_.answered();
    track.server_.wake();
    if (state != PA_STREAM_FAILED)
        return;
    pa_context* const context = track.server_.context();
    const bool serverWent = !context || !PA_CONTEXT_IS_GOOD(track.pa().context_get_state(context));
    track.failed_ = Cut{track.serial_, track.server_.noOutputText(track.server_.lastError()), serverWent};
    track.postNews();
}

void SoundTrack::onWrite(pa_stream*, size_t bytes, void* self)
{
    auto& track = *static_cast<SoundTrack*>(self);
    if (track.streaming_)
        track.write(bytes);
}

void SoundTrack::onProbe(pa_stream* stream, int success, void* self)
{
    auto& track = *static_cast<SoundTrack*>(self);
    track.unref(track.probe_, false);
    track.server_.answered();
    const pa_timing_info* timing = success ? track.pa().stream_get_timing_info(stream) : nullptr;
    // A failed look is its stream failing, which onState reports.
    if (!timing || std::exchange(track.lastRead_, timing->read_index) != timing->read_index)
        return;
    track.failed_ = Cut{track.serial_, StoppedPlayingText(track.name_), false};
    track.postNews();
}

void SoundTrack::onDrained(pa_stream*, int success, void* self)
{
    auto& track = *static_cast<SoundTrack*>(self);
    track.unref(track.drain_, false);
    track.server_.answered();
    // A drain that failed is its stream failing, which onState reports.
    if (!success)
        return;
    track.streaming_ = false;
    track.queued_ = false;
    track.drained_ = track.generation_;
    track.postNews();
}

// The GUI thread is only woken, by the slot's name: what the server's thread
// found is handed over under the lock, not inside the posted call, whose
// order with the GUI thread's reading lives in Qt's event queue, where a
// thread sanitizer cannot see it.
void SoundTrack::postNews()
{
    QMetaObject::invokeMethod(this, "takeNews", Qt::QueuedConnection);
}

void SoundTrack::takeNews()
{
    std::optional<quint64> drained;
    std::optional<Cut> failed;
    {
        const SoundServer::Lock lock(server_);
        drained = std::exchange(drained_, std::nullopt);
        failed = std::exchange(failed_, std::nullopt);
    }
    // A play that drained has ended, whatever its stream met after.
    if (drained)
        ended(*drained);
    if (failed)
        lost(*failed);
}

void SoundTrack::onTiming(pa_stream* stream, int success, void* self)
{
    auto& track = *static_cast<SoundTrack*>(self);
    track.unref(track.timing_, false);
    track.server_.answered();
    const pa_timing_info* timing = success ? track.pa().stream_get_timing_info(stream) : nullptr;
    if (!timing) {
        track.position_ = 0;
        return;
    }
    // What was written less what the server still holds unplayed.
    const qsizetype frame = qsizetype(track.pcm_->channels) * 2;
    const qsizetype queued = std::max<int64_t>(timing->write_index - timing->read_index, 0);
    const qsizetype played = std::clamp<qsizetype>(track.written_ - queued, 0, track.written_);
    track.position_ = (track.from_ + played) / frame * frame;
}

} // namespace platform
