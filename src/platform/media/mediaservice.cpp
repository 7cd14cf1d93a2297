#include "platform/media/mediaservice.h"

#include "platform/latch.h"
#include "platform/media/mediaerror.h"
#include "platform/media/mediafolder.h"
#include "platform/media/mediastream.h"
#include "platform/media/soundoutput.h"
#include "platform/media/track.h"

#include <algorithm>

namespace platform {
namespace {

using namespace std::chrono_literals;

// A job's own waits end at its deadline; it then still has to report, so the
// GUI thread gives it this much longer before it calls it held up.
constexpr auto kReportSlack = 200ms;
// How long the last drain may take: the process ends soon after its last
// window, whatever the sound server is doing; cut shorter still once the
// program is being ended by a signal.
constexpr auto kExitDrainBound = 500ms;
constexpr auto kEndingDrainBound = 100ms;

// A failure of the file itself (unreadable, empty, not a sound...), which an
// unchanged file meets again; not one of the sound output, the clock or the
// program's end.
bool IsFilesOwn(const MediaError& error)
{
    return dynamic_cast<const SoundOutputError*>(&error) == nullptr &&
           dynamic_cast<const TimeoutError*>(&error) == nullptr &&
           dynamic_cast<const Unreported*>(&error) == nullptr;
}

} // namespace

MediaService::MediaService(Settings settings, const Latch* ending)
    : settings_(std::move(settings)), ending_(ending),
      sound_(std::make_shared<SoundServer>(settings_.audioOutput, workers_.heldUpLanes()))
{
}

MediaService::~MediaService()
{
    // A sound server that has not answered in time will not answer the
    // tear-downs either: they are left to finish whenever it does.
    const bool heldUp = sound_->isHeldUp();
    for (auto& [path, file] : files_) {
        if (!file.track)
            continue;
        const Stream stream = file.track->stream();
        file.track.reset(); // tears its stream down
        if (heldUp && stream.media->mayNeedSound())
            giveUpOn(stream);
    }
    workers_.drain(std::chrono::steady_clock::now() + kExitDrainBound, ending_, kEndingDrainBound);
}

Deadline MediaService::openDeadline() const
{
    return std::chrono::steady_clock::now() + settings_.openTimeout - kReportSlack;
}

MediaService::Stream MediaService::newStream(const QString& path)
{
    return {std::make_shared<MediaStream>(path, sound_), workers_.newLane()};
}

void MediaService::prepare(const QString& fileName)
{
    const QString path = MediaPathOf(fileName);
    const FileIdentity identity = FileIdentity::of(path);
    if (!identity.regular || freeTrack(path, identity))
        return;
    Stream stream = newStream(path);
    const Deadline deadline = openDeadline();
    auto done = start(stream, [deadline](MediaStream& media) {
        media.open(deadline);
        // Its plugins are loaded now; a sound gives its stream back until it
        // is opened, so the program is not woken meanwhile.
        if (media.hasAudio())
            media.release();
    });
    addTrack(path, identity, std::move(stream), std::move(done));
}

Track& MediaService::open(MediaPlayer& player, const QString& path)
{
    const FileIdentity identity = FileIdentity::of(path);
    for (auto [file, end] = files_.equal_range(path); file != end;) {
        if (file->second.track) {
            ++file;
        } else if (file->second.identity == identity) {
            Fail<RepeatedError>(file->second.failure);
        } else {
            file = files_.erase(file);
        }
    }
    // One deadline for the whole open, its retry included.
    const Deadline deadline = openDeadline();
    Track* track = nullptr;
    try {
        RefuseSpecialFile(path);
        try {
            track = &openTrack(path, identity, deadline);
        } catch (const SoundOutputError&) {
            // Perhaps a server that has restarted since the outputs
            // connected: they all let go of it, and the file is tried once
            // more afresh.
            await(dropSoundOutputs(), deadline);
            track = &openTrack(path, identity, deadline);
        }
    } catch (const MediaError& error) {
        if (IsFilesOwn(error))
            files_.emplace(path, File{identity, nullptr, QString::fromUtf8(error.what())});
        throw;
    }
    track->lendTo(player);
    return *track;
}

Track& MediaService::openTrack(const QString& path, const FileIdentity& identity, Deadline deadline)
{
    Track* track = freeTrack(path, identity);
    // Whatever this file needs would queue behind the held-up job: the bound
    // has been spent once already, and the window must not freeze at every
    // sound until the server answers again. (A file not seen before finds
    // out for itself, once decoded.)
    if (track && (isHeldUp(track->stream()) || (track->mayNeedSound() && sound_->isHeldUp())))
        Fail<TimeoutError>(MediaStream::timeoutText(path));
    if (track && !claim(*track, deadline))
        track = nullptr;
    if (!track) {
        Stream stream = newStream(path);
        try {
            run(
                stream, [deadline](MediaStream& media) { media.open(deadline); }, deadline);
        } catch (const TimeoutError&) {
            abandon(stream);
            throw;
        } catch (...) {
            tearDown(stream);
            throw;
        }
        track = &addTrack(path, identity, std::move(stream));
    }
    try {
        track->ready(deadline);
    } catch (const TimeoutError&) {
        giveUpOn(retire(*track)); // its tear-down may block in turn
        throw;
    } catch (const MediaError&) {
        retire(*track);
        throw;
    }
    return *track;
}

// The free track of an unchanged file, if any; tracks of a changed one are
// torn down.
Track* MediaService::freeTrack(const QString& path, const FileIdentity& identity)
{
    Track* found = nullptr;
    for (auto [file, end] = files_.equal_range(path); file != end;) {
        Track* track = file->second.track.get();
        const bool free = track && !track->isLent();
        if (free && !track->fits(identity)) {
            file = retire(file);
            continue;
        }
        if (free && !found)
            found = track;
        ++file;
    }
    return found;
}

// A preparation is a hint, never a failure to repeat: it is taken when it
// went well (waited for within this open's own bound); one that failed or
// ran out of its own time is dropped, and the file opened afresh.
bool MediaService::claim(Track& prepared, Deadline deadline)
{
    const std::shared_ptr<Completion> done = prepared.takePreparation();
    if (!done)
        return true;
    try {
        waitFor(prepared.stream(), *done, deadline);
    } catch (const MediaError&) {
        // Still inside the sound server: trying again would wait again.
        retire(prepared);
        throw;
    }
    try {
        done->rethrowFailure();
        return true;
    } catch (const MediaError&) {
        retire(prepared);
    }
    return false;
}

Track& MediaService::addTrack(const QString& path, const FileIdentity& identity, Stream stream,
                              std::shared_ptr<Completion> preparation)
{
    auto track = std::make_unique<Track>(*this, path, std::move(stream), identity, std::move(preparation));
    return *files_.emplace(path, File{identity, std::move(track), {}})->second.track;
}

MediaService::Stream MediaService::retire(const Track& track)
{
    for (auto [file, end] = files_.equal_range(track.path()); file != end; ++file)
        if (file->second.track.get() == &track) {
            Stream stream = track.stream();
            retire(file);
            return stream;
        }
    return {};
}

MediaService::Files::iterator MediaService::retire(Files::iterator file)
{
    Track* track = file->second.track.release();
    track->detach();
    // Later, since its own bus handler may be what led here.
    track->deleteLater();
    return files_.erase(file);
}

void MediaService::await(const Stream& stream, const Completion& done, Deadline deadline)
{
    waitFor(stream, done, deadline);
    done.rethrowFailure();
}

void MediaService::waitFor(const Stream& stream, const Completion& done, Deadline deadline)
{
    switch (done.waitUntil(deadline + kReportSlack, ending_)) {
    case Completion::Wait::Done:
        return;
    case Completion::Wait::TimedOut:
        giveUpOn(stream);
        Fail<TimeoutError>(stream.media->timeoutText());
    case Completion::Wait::Aborted:
        giveUpOn(stream);
        throw InterruptedError();
    }
}

void MediaService::post(const Stream& stream, std::function<void(MediaStream&)> work)
{
    workers_.post(stream.lane, [media = stream.media, work = std::move(work)] {
        try {
            work(*media);
        } catch (const std::exception&) {
            // Nobody waits for it: the next open or play of the stream meets
            // whatever went wrong.
        }
    });
}

std::shared_ptr<Completion> MediaService::start(const Stream& stream, std::function<void(MediaStream&)> work)
{
    auto done = std::make_shared<Completion>();
    workers_.post(stream.lane, [media = stream.media, work = std::move(work), done] {
        try {
            work(*media);
            done->finish();
        } catch (...) {
            done->finish(std::current_exception());
        }
    });
    return done;
}

void MediaService::run(const Stream& stream, std::function<void(MediaStream&)> work, Deadline deadline)
{
    await(stream, *start(stream, std::move(work)), deadline);
}

void MediaService::tearDown(Stream stream)
{
    if (stream)
        post(stream, [](MediaStream& media) { media.tearDown(); });
}

void MediaService::giveUpOn(const Stream& stream)
{
    workers_.giveUpOn(stream.lane);
}

void MediaService::abandon(Stream stream)
{
    tearDown(stream);
    giveUpOn(stream);
}

bool MediaService::isHeldUp(const Stream& stream) const
{
    return stream.lane && workers_.isHeldUp(stream.lane);
}

Completions MediaService::dropSoundOutputs()
{
    sound_->lost();
    Completions drops;
    for (const auto& [path, file] : files_)
        if (file.track && file.track->stream().media->hasAudio() && !isHeldUp(file.track->stream()))
            drops.push_back(start(file.track->stream(), [](MediaStream& media) { media.dropOutput(); }));
    // The drop cuts off what plays: it starts over once the outputs have let go.
    for (const auto& [path, file] : files_)
        if (file.track && file.track->isPlaying())
            file.track->playAgain(drops);
    return drops;
}

void MediaService::await(const Completions& drops, Deadline deadline) const
{
    if (WaitForAll(drops, deadline, ending_) == Completion::Wait::Aborted)
        throw InterruptedError();
}

} // namespace platform
