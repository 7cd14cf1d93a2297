#pragma once

#include "platform/media/fileidentity.h"
#include "platform/media/workers.h"

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class Latch;
class MediaStream;
class SoundServer;

// How a media service works: where sound goes, how long an open may take.
struct MediaSettings
{
    // A GStreamer sink description; empty: the desktop's sound server.
    QString audioOutput;
    // How long an open, its retry included, or a stop may keep its caller waiting.
    std::chrono::milliseconds openTimeout{5000};
};

// The program's media work, with a lifetime: the worker threads every
// pipeline's state changes run on, the files prepared ahead of their players,
// which streams are held up on the sound server, the latch that ends every
// wait, and the settings (where sound goes, how long an open may take). The
// application owns one and hands it to its players; tests make their own.
// Nothing of it outlives it, so one moment's failure never reaches a later
// one. GUI thread only, except where said.
class MediaService
{
public:
    using Settings = MediaSettings;

    // A file's pipeline and the lane its jobs run in.
    struct Stream
    {
        std::shared_ptr<MediaStream> media;
        std::shared_ptr<Workers::Lane> lane;
        explicit operator bool() const { return media != nullptr; }
    };

    // `ending`, when raised (the program is being ended by a signal), ends
    // every wait at once with InterruptedError and cuts the last drain short.
    explicit MediaService(Settings settings = {}, const Latch* ending = nullptr);
    // One drain of the media work, bounded by kExitDrainBound whatever the
    // sound server does: every pipeline torn down, unless it is held up on
    // the server or the drain is cut short.
    ~MediaService();
    MediaService(const MediaService&) = delete;
    MediaService& operator=(const MediaService&) = delete;

    const Settings& settings() const { return settings_; }
    // The deadline of a call that may wait on the media work: a job's own
    // waits end there, and the caller waits a little longer for its report,
    // the open timeout in all.
    Deadline openDeadline() const;

    // Starts preparing a file in the background, also before any window
    // exists (the splash's clip while Qt starts up): its plugins are loaded
    // and it is brought to its first frame; a file with sound then gives its
    // sound-server stream back. The first open of that file by a player takes
    // it over if the file is unchanged and the preparation went well. Special
    // files and missing ones are left alone.
    void prepare(const QString& fileName);

    // A stream for `path`, opened by the time `deadline` passes: the prepared
    // one if it fits, else a new one. Throws MediaError (SoundOutputError
    // when the sound output failed), the timeout text, or InterruptedError.
    Stream open(const QString& path, const FileIdentity& identity, Deadline deadline);

    // Runs `work` in the stream's lane; a failure of a job nobody waits for
    // is dropped (whoever uses the stream next finds out).
    void post(const Stream& stream, std::function<void(MediaStream&)> work);
    // Runs `work` in the stream's lane and waits for it until `deadline`:
    // rethrows its failure, or throws the stream's timeout text, or
    // InterruptedError when `ending` is raised meanwhile.
    void run(const Stream& stream, std::function<void(MediaStream&)> work, Deadline deadline);
    // Tears the stream down in its lane, without waiting.
    void tearDown(Stream stream);
    // The stream ran out of time on the sound server: its lane counts as
    // held up until the work posted to it so far (a tear-down) is through.
    void giveUpOn(const Stream& stream);
    // Tears the stream down after a job of it ran out of time on its own:
    // the tear-down may well block in turn, so the lane counts as held up.
    void abandon(Stream stream);

    // Whether a job of this stream, or of any stream with sound, has kept a
    // waiter past its bound and not returned yet: the sound server does not
    // answer. Whatever needs it would only wait again.
    bool isHeldUp(const Stream& stream) const;
    bool soundIsHeldUp() const;

    // A lost sound connection: every output lets go of the sound server, so
    // that the next one connects afresh (waiting a moment for a server that
    // restarts). Jobs posted after this that use the output wait for the
    // returned drops first (bounded). Every drop watcher is told, so that a
    // sound cut off by the drop starts again.
    Completions dropSoundOutputs();
    using DropWatcher = std::function<void(const Completions& drops)>;
    void watchDrops(const void* watcher, DropWatcher onDrop);
    void unwatchDrops(const void* watcher);
    // Waits for the drops until `deadline`; throws InterruptedError when
    // `ending` is raised meanwhile.
    void await(const Completions& drops, Deadline deadline) const;

private:
    struct Registered
    {
        std::weak_ptr<MediaStream> media;
        std::weak_ptr<Workers::Lane> lane;
    };

    Stream newStream(const QString& path);
    // Runs `work` in the stream's lane; its end, failure included, is the
    // returned completion's.
    std::shared_ptr<Completion> start(const Stream& stream, std::function<void(MediaStream&)> work);
    Stream claim(const Stream& prepared, const Completion& done, Deadline deadline);
    // Waits for `done` until `deadline` (and the report's slack), then throws
    // what the job failed with. The stream's lane counts as held up if the
    // wait ends otherwise (a timeout, or InterruptedError).
    void await(const Stream& stream, const Completion& done, Deadline deadline);
    void waitFor(const Stream& stream, const Completion& done, Deadline deadline);
    std::vector<Stream> liveStreams() const;

    Settings settings_;
    const Latch* const ending_;
    Workers workers_;
    const std::shared_ptr<SoundServer> sound_;
    // Files prepared before any player asked for them, by path, until a
    // player claims one or the service goes.
    struct Prepared
    {
        FileIdentity identity;
        Stream stream;
        std::shared_ptr<Completion> done;
    };
    std::map<QString, Prepared> prepared_;
    std::vector<Registered> streams_; // every live stream, to drop their outputs
    std::vector<std::pair<const void*, DropWatcher>> dropWatchers_;
};

} // namespace platform
