#include "platform/media/mediaservice.h"

#include "platform/latch.h"
#include "platform/media/mediaerror.h"
#include "platform/media/mediafolder.h"
#include "platform/media/mediastream.h"
#include "platform/media/soundoutput.h"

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

} // namespace

MediaService::MediaService(Settings settings, const Latch* ending)
    : settings_(std::move(settings)), ending_(ending),
      sound_(std::make_shared<SoundServer>(settings_.audioOutput, workers_.heldUpLanes()))
{
}

MediaService::~MediaService()
{
    for (auto& [path, file] : std::exchange(prepared_, {}))
        tearDown(file.stream);
    // A sound server that has not answered in time will not answer the
    // tear-downs either: they are left to finish whenever it does.
    if (soundIsHeldUp())
        for (const Stream& stream : liveStreams())
            if (stream.media->mayNeedSound())
                workers_.giveUpOn(stream.lane);
    workers_.drain(std::chrono::steady_clock::now() + kExitDrainBound, ending_, kEndingDrainBound);
}

Deadline MediaService::openDeadline() const
{
    return std::chrono::steady_clock::now() + settings_.openTimeout - kReportSlack;
}

MediaService::Stream MediaService::newStream(const QString& path)
{
    std::erase_if(streams_, [](const Registered& known) { return known.media.expired(); });
    Stream stream{std::make_shared<MediaStream>(path, sound_), workers_.newLane()};
    streams_.push_back({stream.media, stream.lane});
    return stream;
}

std::vector<MediaService::Stream> MediaService::liveStreams() const
{
    std::vector<Stream> live;
    for (const Registered& known : streams_) {
        Stream stream{known.media.lock(), known.lane.lock()};
        if (stream.media && stream.lane)
            live.push_back(std::move(stream));
    }
    return live;
}

void MediaService::prepare(const QString& fileName)
{
    const QString path = MediaPathOf(fileName);
    const FileIdentity identity = FileIdentity::of(path);
    if (!identity.regular)
        return;
    if (const auto earlier = prepared_.extract(path))
        tearDown(earlier.mapped().stream);
    Stream stream = newStream(path);
    const Deadline deadline = openDeadline();
    auto done = start(stream, [deadline](MediaStream& media) {
        media.open(deadline);
        // Its plugins are loaded now; a sound gives its stream back until it
        // is opened, so the program is not woken meanwhile.
        if (media.hasAudio())
            media.release();
    });
    prepared_.insert_or_assign(path, Prepared{identity, std::move(stream), std::move(done)});
}

MediaService::Stream MediaService::open(const QString& path, const FileIdentity& identity, Deadline deadline)
{
    if (const auto node = prepared_.extract(path)) {
        const Prepared& file = node.mapped();
        if (file.identity == identity) {
            if (Stream prepared = claim(file.stream, *file.done, deadline))
                return prepared;
        } else {
            tearDown(file.stream);
        }
    }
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
    return stream;
}

// A prepared file is a hint, never a failure to repeat: it is taken when its
// preparation went well (waited for within this open's own bound); one that
// failed or ran out of its own time is dropped, and the file opened afresh.
MediaService::Stream MediaService::claim(const Stream& prepared, const Completion& done, Deadline deadline)
{
    try {
        waitFor(prepared, done, deadline);
    } catch (const MediaError&) {
        // Still inside the sound server: trying again would wait again.
        tearDown(prepared);
        throw;
    }
    try {
        done.rethrowFailure();
        return prepared;
    } catch (const MediaError&) {
        tearDown(prepared);
    }
    return {};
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

bool MediaService::soundIsHeldUp() const
{
    const std::vector<Stream> live = liveStreams();
    return std::any_of(live.begin(), live.end(), [this](const Stream& stream) {
        return stream.media->mayNeedSound() && isHeldUp(stream);
    });
}

Completions MediaService::dropSoundOutputs()
{
    sound_->lost();
    Completions drops;
    for (const Stream& stream : liveStreams())
        if (stream.media->hasAudio() && !isHeldUp(stream))
            drops.push_back(start(stream, [](MediaStream& media) { media.dropOutput(); }));
    const auto watchers = dropWatchers_; // a watcher may stop watching
    for (const auto& [watcher, onDrop] : watchers)
        onDrop(drops);
    return drops;
}

void MediaService::watchDrops(const void* watcher, DropWatcher onDrop)
{
    dropWatchers_.emplace_back(watcher, std::move(onDrop));
}

void MediaService::unwatchDrops(const void* watcher)
{
    std::erase_if(dropWatchers_, [watcher](const auto& known) { return known.first == watcher; });
}

void MediaService::await(const Completions& drops, Deadline deadline) const
{
    if (WaitForAll(drops, deadline, ending_) == Completion::Wait::Aborted)
        throw InterruptedError();
}

} // namespace platform
