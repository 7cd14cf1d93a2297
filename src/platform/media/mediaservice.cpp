/*
 * Opens media files for players and keeps them ready, so that a later open of an unchanged file
 * reuses its track. An open first looks for a remembered failure, then for a free track, then for
 * a background preparation, and only then starts a new pipeline. All these lookups go by absolute
 * path and compare the file identity taken at the start of the call, so a changed file never
 * matches an old entry. One deadline, set when the open starts, bounds every wait in it.
 */
#include "platform/media/mediaservice.h"

#include "platform/media/cliptrack.h"
#include "platform/media/mediafolder.h"
#include "platform/media/pipeline.h"
#include "platform/media/soundtrack.h"
#include "platform/testseams.h"

#include <algorithm>

namespace platform {
namespace {

using namespace std::chrono_literals;

// How long the last drain may take once the program is being ended by a
// signal.
constexpr auto kEndingDrainBound = 100ms;

// A failure of the file itself (unreadable, empty, not a sound...), which an
// unchanged file meets again; not one of the sound output, the clock or the
// program's end.
bool IsFilesOwn(const MediaError& error)
{
    // Unreported is no base of MediaError; the cast finds it from the object's actual type, so
    // InterruptedError and RepeatedError are both ruled out here.
    return dynamic_cast<const SoundOutputError*>(&error) == nullptr &&
           dynamic_cast<const TimeoutError*>(&error) == nullptr &&
           dynamic_cast<const Unreported*>(&error) == nullptr;
}

} // namespace

MediaService::MediaService(Settings settings, const Latch* ending)
    : settings_(settings), ending_(ending), sound_(ending, settings_.soundLibrary)
{
}

MediaService::~MediaService()
{
    // Everything is let go before the drain, so its bounded wait covers whatever that leaves the
    // workers to finish. Retired tracks are deleted here because the event loop may never run
    // their deleteLater(); the QPointer is null for those it already deleted.
    prepared_.clear();
    files_.clear();
    for (const QPointer<Track>& track : retired_)
        delete track.data();
    workers_.drain(settings_.exitDrain, ending_, kEndingDrainBound);
}

void MediaService::prepare(const QString& fileName)
{
    prepareUntil(fileName, std::chrono::steady_clock::now() + settings_.openTimeout);
}

void MediaService::prepareUntil(const QString& fileName, Deadline deadline)
{
    const QString path = MediaPathOf(fileName);
    const FileIdentity identity = FileIdentity::of(path);
    const auto prepared = prepared_.find(path);
    // freeTrack() also retires free tracks of a changed file, so this test can modify files_. A
    // preparation for an older identity doesn't count and is replaced below.
    if (!identity.regular || freeTrack(path, identity) ||
        (prepared != prepared_.end() && prepared->second.identity == identity))
        return;
    auto pipeline = std::make_unique<Pipeline>(path, workers_.newThread());
    auto done = pipeline->open(deadline);
    prepared_[path] = Preparation{identity, std::move(pipeline), std::move(done)};
}

void MediaService::connectSound()
{
    sound_.warmUp();
}

Track& MediaService::open(MediaPlayer& player, const QString& path)
{
    const FileIdentity identity = FileIdentity::of(path);
    // An entry without a track is a remembered failure: the same identity fails again at once,
    // another identity makes it stale and it is erased.
    for (auto [file, end] = files_.equal_range(path); file != end;) {
        if (file->second.track)
            ++file;
        else if (file->second.identity == identity)
            Fail<RepeatedError>(file->second.failure);
        else
            file = files_.erase(file);
    }
    const Deadline deadline = std::chrono::steady_clock::now() + settings_.openTimeout;
    Track* track = nullptr;
    try {
        RefuseSpecialFile(path);
        track = freeTrack(path, identity);
        // newTrack() runs before the entry is inserted, so a failed open leaves no entry without a
        // track but the one the handler adds.
        if (!track)
            track = files_.emplace(path, File{identity, newTrack(path, identity, deadline), {}})
                        ->second.track.get();
        track->ready(deadline);
    } catch (const MediaError& error) {
        // A timeout or sound output failure is not remembered, so the next open tries the file
        // again.
        if (IsFilesOwn(error))
            files_.emplace(path, File{identity, nullptr, QString::fromUtf8(error.what())});
        throw;
    }
    // Lent only once ready: a track whose ready() threw stays free.
    track->lendTo(player);
    return *track;
}

std::unique_ptr<Track> MediaService::newTrack(const QString& path, const FileIdentity& identity,
                                              Deadline deadline)
{
    std::unique_ptr<Pipeline> pipeline = takePreparation(path, identity, deadline);
    if (!pipeline) {
        pipeline = std::make_unique<Pipeline>(path, workers_.newThread());
        pipeline->open(deadline)->wait(deadline, ending_, TimeoutText(path));
    }
    const std::shared_ptr<const Pcm> sound = pipeline->sound();
    if (sound && !pipeline->hasVideo())
        return std::make_unique<SoundTrack>(sound_, sound, path, identity, settings_.openTimeout);
    std::unique_ptr<SoundTrack> track;
    if (sound) {
        track = std::make_unique<SoundTrack>(sound_, sound, path, identity, settings_.openTimeout, "video");
        // The raw pointer stays good when the pipeline moves into the ClipTrack below, since only
        // its ownership moves.
        track->setReplayPosition([clip = pipeline.get()] { return clip->position(); });
    }
    return std::make_unique<ClipTrack>(std::move(pipeline), identity, std::move(track));
}

// A preparation is a hint, never a failure to repeat: it is taken when it
// went well, waited for within this open's bound; one that failed is
// dropped, and the file opened afresh.
std::unique_ptr<Pipeline> MediaService::takePreparation(const QString& path, const FileIdentity& identity,
                                                        Deadline deadline)
{
    const auto prepared = prepared_.find(path);
    if (prepared == prepared_.end())
        return nullptr;
    // Taken out of the map before any check, so a preparation is used at most once, however it
    // turned out.
    Preparation preparation = std::move(prepared->second);
    prepared_.erase(prepared);
    if (preparation.identity != identity)
        return nullptr;
    try {
        // Time spent here is not given back: with the default 5000 ms, a preparation that fails
        // after 3000 ms leaves 2000 ms for the fresh open.
        preparation.done->wait(deadline, ending_, TimeoutText(path));
    } catch (const InterruptedError&) {
        // Must come before the MediaError handler, which would otherwise swallow it and start
        // another open while the program ends.
        throw;
    } catch (const MediaError&) {
        return nullptr;
    }
    return std::move(preparation.pipeline);
}

// The free track of an unchanged file, if any; tracks of a changed one are
// let go.
Track* MediaService::freeTrack(const QString& path, const FileIdentity& identity)
{
    std::erase_if(retired_, [](const QPointer<Track>& track) { return track.isNull(); });
    Track* found = nullptr;
    for (auto [file, end] = files_.equal_range(path); file != end;) {
        Track* track = file->second.track.get();
        // A lent track is left alone even if its file changed; it is checked again once given
        // back.
        const bool free = track && !track->isLent();
        if (free && !track->fits(identity)) {
            // Later, since its own handler may be what led here.
            track->deleteLater();
            // release() keeps the erase below from deleting the track at once.
            retired_.emplace_back(file->second.track.release());
            file = files_.erase(file);
            continue;
        }
        if (free && !found)
            found = track;
        ++file;
    }
    return found;
}

void TestSeams::prepare(MediaService& media, const QString& fileName, Deadline deadline)
{
    media.prepareUntil(fileName, deadline);
}

int TestSeams::awaitPreparations(MediaService& media)
{
    int failed = 0;
    for (const auto& [path, preparation] : media.prepared_) {
        try {
            // Waits without the ending latch, and a timeout counts as a failure too. The
            // preparations stay in the map for a later open.
            preparation.done->wait(std::chrono::steady_clock::now() + media.settings_.openTimeout, nullptr,
                                   {});
        } catch (const MediaError&) {
            ++failed;
        }
    }
    return failed;
}

int TestSeams::tracksHeld(const MediaService& media)
{
    // Remembered failures have no track and are not counted; a retired track counts until it is
    // actually deleted.
    const auto kept = std::count_if(media.files_.begin(), media.files_.end(),
                                    [](const auto& file) { return file.second.track != nullptr; });
    const auto retired = std::count_if(media.retired_.begin(), media.retired_.end(),
                                       [](const QPointer<Track>& track) { return !track.isNull(); });
    return int(kept + retired);
}

} // namespace platform
