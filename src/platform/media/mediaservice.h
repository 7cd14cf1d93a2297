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
class MediaPlayer;
class MediaStream;
class SoundServer;
class Track;

// How a media service works: where sound goes, how long an open may take.
struct MediaSettings
{
    // A GStreamer sink description; empty: the desktop's sound server.
    QString audioOutput;
    // How long an open, its retry included, or a stop may keep its caller waiting.
    std::chrono::milliseconds openTimeout{5000};
};

// The program's media work, with a lifetime: the worker threads every
// pipeline's state changes run on, every file kept prepared (ahead of its
// player, or since a player closed it) and every file that failed on its own,
// which streams are held up on the sound server, the latch that ends every
// wait, and the settings (where sound goes, how long an open may take). The
// application owns one and hands it to its players, which it outlives; tests
// make their own. Nothing of it outlives it, so one moment's failure never
// reaches a later one. GUI thread only, except where said.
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
    // sound-server stream back. The first open of that file takes it over if
    // the file is unchanged and the preparation went well. Special files,
    // missing ones and ones kept prepared already are left alone.
    void prepare(const QString& fileName);

    // The file at `path`, lent to `player` ready to play until it gives it
    // back (Track::giveBack()): a track of it kept prepared if the file is
    // unchanged since (another device, inode, size, times or permissions
    // make it new), else one opened afresh. Holds the caller at most the open
    // timeout, a retry on a fresh sound connection included. Throws
    // MediaError: SoundOutputError when the sound output failed, the timeout
    // text (at once while the sound server is known not to answer and the
    // file may need it), InterruptedError when `ending` is raised meanwhile,
    // and RepeatedError for the unchanged file that failed on its own before.
    Track& open(MediaPlayer& player, const QString& path);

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

    // Whether a job of this stream has kept a waiter past its bound and not
    // returned yet: whatever it is asked next would only wait again.
    bool isHeldUp(const Stream& stream) const;

    // A lost sound connection: every output lets go of the sound server, so
    // that the next one connects afresh (waiting a moment for a server that
    // restarts). Jobs posted after this that use the output wait for the
    // returned drops first (bounded). A sound cut off by the drop starts
    // again once its output has let go.
    Completions dropSoundOutputs();
    // Waits for the drops until `deadline`; throws InterruptedError when
    // `ending` is raised meanwhile.
    void await(const Completions& drops, Deadline deadline) const;

private:
    // What the service knows of a file: a track of it kept prepared (free,
    // or lent to a player), or the failure it met on its own.
    struct File
    {
        FileIdentity identity;
        std::unique_ptr<Track> track;
        QString failure;
    };
    using Files = std::multimap<QString, File>;

    Track& openTrack(const QString& path, const FileIdentity& identity, Deadline deadline);
    Track* freeTrack(const QString& path, const FileIdentity& identity);
    bool claim(Track& prepared, Deadline deadline);
    Track& addTrack(const QString& path, const FileIdentity& identity, Stream stream,
                    std::shared_ptr<Completion> preparation = {});
    // Forgets the track and tears its stream down; returns the stream.
    Stream retire(const Track& track);
    Files::iterator retire(Files::iterator file);
    Stream newStream(const QString& path);
    // Runs `work` in the stream's lane; its end, failure included, is the
    // returned completion's.
    std::shared_ptr<Completion> start(const Stream& stream, std::function<void(MediaStream&)> work);
    // Waits for `done` until `deadline` (and the report's slack), then throws
    // what the job failed with. The stream's lane counts as held up if the
    // wait ends otherwise (a timeout, or InterruptedError).
    void await(const Stream& stream, const Completion& done, Deadline deadline);
    void waitFor(const Stream& stream, const Completion& done, Deadline deadline);

    Settings settings_;
    const Latch* const ending_;
    Workers workers_;
    const std::shared_ptr<SoundServer> sound_;
    Files files_; // by absolute path
};

} // namespace platform
