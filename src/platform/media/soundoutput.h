#pragma once

#include "platform/media/gst.h"
#include "platform/media/mediaerror.h"

#include <QString>
#include <atomic>
#include <memory>
#include <optional>

namespace platform {

// Where every stream's sound goes, and what the program knows of the sound
// server there. Shared by the media service and its streams; used on the
// media workers.
//
// The output is the desktop's sound server, which PulseAudio and PipeWire
// (pipewire-pulse) serve alike: pulsesink, chosen explicitly. GStreamer's
// automatic choice would settle on a dummy output when no server answers,
// and every sound would "play" unheard; an explicit output fails instead,
// and the user is told. Tests describe an output of their own.
class SoundServer
{
public:
    // `description`: a GStreamer sink description; empty: pulsesink.
    // `heldUpLanes` counts the media lanes held up on the server.
    SoundServer(QString description, std::shared_ptr<const std::atomic<int>> heldUpLanes);

    // What the sound server, and the volume control, are told of a stream.
    struct Stream
    {
        QString name;     // which sound it is: the file's name
        const char* role; // its media role: "event" for a cue, "video" for a clip
    };

    // A new output for `stream`, tuned: a tenth of a second at a time and
    // three tenths queued at the server. While a lane is held up on the
    // server, a new output would only wait too: throws TimeoutError
    // (`timeoutText`).
    gst::ElementPtr makeOutput(const Stream& stream, const QString& timeoutText) const;
    // Whether a media lane is held up: the server does not answer.
    bool isHeldUp() const { return heldUpLanes_ && heldUpLanes_->load() > 0; }

    // Connects `output` (READY), to the output the user has chosen for the
    // program in the volume control, or else the default one as it is now.
    // A connection that worked and was lost a
    // moment ago (see lost()) is worth waiting for, until `deadline`, since a
    // desktop's service manager restarts a server well within a second; a
    // server never reached fails at once. On failure the output is left at
    // NULL, and what it failed with is returned. `bus` is its pipeline's; an
    // output outside the pipeline (playbin takes its sink in only as it
    // starts) says what went wrong on a bus of its own meanwhile.
    std::optional<QString> connect(GstElement* output, GstBus* bus, Deadline deadline);
    // The server's device `output` plays on now; empty if it does not say.
    static QString deviceOf(GstElement* output);
    // An output reached the server.
    void reached() { state_ = State::Connected; }
    // The connection was lost: the outputs are being dropped to connect afresh.
    void lost();

private:
    enum class State
    {
        Unknown,   // never reached, or given up on
        Connected, // an output connected since
        Lost,      // the connection was lost; the server is being waited for
    };
    const QString description_;
    const std::shared_ptr<const std::atomic<int>> heldUpLanes_;
    std::atomic<State> state_{State::Unknown};
};

// Whether an ERROR message is the sound output failing to reach its server,
// or losing it.
bool IsSoundOutputFailure(GstMessage* errorMessage);

// What the user reads when no sound output can be had.
QString NoSoundOutputText(const QString& cause);

} // namespace platform
