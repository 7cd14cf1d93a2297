#pragma once

#include "platform/media/fileidentity.h"
#include "platform/media/soundserver.h"
#include "platform/media/worker.h"

#include <QPointer>
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class MediaPlayer;
class Pipeline;
class Track;

// How a media service works.
struct MediaSettings
{
    // How long an open, its knocking on a restarting sound server included,
    // may keep its caller waiting; also how long a play cut off by the sound
    // server may wait for a fresh stream.
    std::chrono::milliseconds openTimeout{5000};
    // How long the service's end waits for the media threads to finish what
    // they were given (a file that never answers holds its thread): the
    // process ends soon after its last window, whatever a file is doing.
    std::chrono::milliseconds exitDrain{500};
    // The sound server's client library, loaded when a sound or
    // connectSound() first needs the server.
    std::string soundLibrary = "libpulse.so.0";
};

// The program's media work, with a lifetime: the connection to the sound
// server, the media threads, every file kept ready (a sound decoded, with
// its stream; a clip prerolled) and every file that failed on its own, and
// the latch that ends every wait. The application owns one and hands it to
// its players, which it outlives; tests make their own. Nothing of it
// outlives it, so one moment's failure never reaches a later one. GUI thread
// only.
class MediaService
{
public:
    using Settings = MediaSettings;

    // `ending`, when raised (the program is being ended by a signal), ends
    // every wait at once with InterruptedError and cuts the last drain short.
    explicit MediaService(Settings settings = {}, const Latch* ending = nullptr);
    // Lets every file go, then gives the media threads the exit drain (a
    // tenth of a second once `ending` is raised) to finish, and once all
    // have, waits for them to end; a thread stuck in a file is left behind.
    ~MediaService();
    MediaService(const MediaService&) = delete;
    MediaService& operator=(const MediaService&) = delete;

    const Settings& settings() const { return settings_; }

    // Starts opening a file in the background, also before any window
    // exists (the splash's clip while Qt starts up). The first open of the file takes the work over if the
    // file is unchanged and it went well. Special files, missing ones and
    // ones kept ready already are left alone.
    void prepare(const QString& fileName);
    // Starts connecting to the sound server in the background, so that the
    // first sound finds the connection made. The server is told the
    // program's name as GLib has it by then.
    void connectSound();

    // The file at `path`, lent to `player` ready to play until it gives it
    // back (Track::giveBack()): a track of it kept ready if the file is
    // unchanged since (another device, inode, size, times or permissions
    // make it new), else one opened afresh. Holds the caller at most the open
    // timeout. Throws MediaError: SoundOutputError when the sound has no
    // output, the timeout text (at once while the sound server is known not
    // to answer), InterruptedError when `ending` is raised meanwhile, and
    // RepeatedError for the unchanged file that failed on its own before.
    Track& open(MediaPlayer& player, const QString& path);

private:
    friend struct TestSeams;

    // What the service knows of a file: a track of it kept ready (free, or
    // lent to a player), or the failure it met on its own.
    struct File
    {
        FileIdentity identity;
        std::unique_ptr<Track> track;
        QString failure;
    };
    // A file being opened ahead of its first player.
    struct Preparation
    {
        FileIdentity identity;
        std::unique_ptr<Pipeline> pipeline;
        std::shared_ptr<Completion> done;
    };

    void prepareUntil(const QString& fileName, Deadline deadline);
    std::unique_ptr<Track> newTrack(const QString& path, const FileIdentity& identity, Deadline deadline);
    std::unique_ptr<Pipeline> takePreparation(const QString& path, const FileIdentity& identity,
                                              Deadline deadline);
    Track* freeTrack(const QString& path, const FileIdentity& identity);

    const Settings settings_;
    const Latch* const ending_;
    SoundServer sound_;
    Workers workers_;
    std::multimap<QString, File> files_; // by absolute path
    std::map<QString, Preparation> prepared_;
    // Tracks let go while one of them may still be on the call stack.
    std::vector<QPointer<Track>> retired_;
};

} // namespace platform
