#include "platform/media/soundserver.h"

#include <cstring>
#include <glib.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

// A connection's handshake is given this long: a server that is starting can
// keep a client waiting far longer, and a fresh attempt then does better.
constexpr auto kAttemptLimit = 1500ms;
// The knocks on a server that is coming back start this far apart and back
// off to at most the second value.
constexpr auto kFirstKnock = 50ms;
constexpr auto kLastKnock = 800ms;

bool IsOver(pa_context_state_t state)
{
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

} // namespace

QString SoundServer::noOutputText(int error) const
{
    QString cause;
    switch (error) {
    case PA_ERR_NOENTITY:
        cause = QStringLiteral("the sound server has no output device");
        break;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
        cause = QStringLiteral("no sound server is running");
        break;
    case PA_ERR_CONNECTIONTERMINATED:
        cause = QStringLiteral("the connection to the sound server was lost");
        break;
    case PA_ERR_KILLED: // the stream alone: say, its output was removed
        cause = QStringLiteral("the sound server ended the sound's stream");
        break;
    default:
        cause = QString::fromUtf8(pa().strerror(error));
    }
    return NoSoundOutputText(cause);
}

SoundServer::Lock::Lock(const SoundServer& server) : pa_(server.pulse_.get()), loop_(server.loop_)
{
    if (loop_)
        pa_->threaded_mainloop_lock(loop_);
}

SoundServer::Lock::~Lock()
{
    if (loop_)
        pa_->threaded_mainloop_unlock(loop_);
}

SoundServer::SoundServer(const Latch* ending, std::string library)
    : ending_(ending), library_(std::move(library))
{
}

SoundServer::~SoundServer()
{
    if (!loop_)
        return;
    {
        const Lock lock(*this);
        dropContext();
    }
    pa().threaded_mainloop_stop(loop_);
    pa().threaded_mainloop_free(loop_);
}

// With the first connection, not at exec: see PulseLibrary.
void SoundServer::load()
{
    if (pulse_)
        return;
    pulse_ = std::make_unique<const PulseLibrary>(library_.c_str());
    loop_ = pa().threaded_mainloop_new();
    pa().threaded_mainloop_set_name(loop_, "sound-server");
}

void SoundServer::startContext()
{
    dropContext();
    // The loop's thread starts with the first connection, not with the
    // program: a program that plays no sound runs no thread for it.
    if (!std::exchange(started_, true))
        pa().threaded_mainloop_start(loop_);
    pa_proplist* properties = pa().proplist_new();
    pa().proplist_sets(properties, PA_PROP_APPLICATION_ID, MOTION_DEMO_APP_ID);
    pa().proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "motion-demo");
    // The name the desktop knows the program by, in the user's language.
    context_ = pa().context_new_with_proplist(pa().threaded_mainloop_get_api(loop_), g_get_application_name(),
                                              properties);
    pa().proplist_free(properties);
    pa().context_set_state_callback(context_, &SoundServer::onContextState, this);
    output_ = Output::Unknown;
    toldNoOutput_ = false;
    attemptEnds_ = std::chrono::steady_clock::now() + kAttemptLimit;
    // Never start a server of its own: the desktop runs one, or there is none.
    if (pa().context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        failure_ = noOutputText(pa().context_errno(context_));
}

void SoundServer::dropContext()
{
    if (!context_)
        return;
    pa().context_set_state_callback(context_, nullptr, nullptr);
    pa().context_disconnect(context_);
    pa().context_unref(context_);
    context_ = nullptr;
}

// None, or over, or a handshake that has run out of time.
bool SoundServer::needsContext() const
{
    if (!context_)
        return true;
    const pa_context_state_t state = pa().context_get_state(context_);
    return IsOver(state) || (state != PA_CONTEXT_READY && std::chrono::steady_clock::now() >= attemptEnds_);
}

void SoundServer::onContextState(pa_context* context, void* self)
{
    auto& server = *static_cast<SoundServer*>(self);
    const pa_context_state_t state = server.pa().context_get_state(context);
    if (state == PA_CONTEXT_READY || IsOver(state))
        server.answered();
    if (state == PA_CONTEXT_READY)
        server.reached_ = true;
    server.wake();
}

void SoundServer::onDefaultSink(pa_context*, const pa_sink_info* info, int eol, void* self)
{
    auto& server = *static_cast<SoundServer*>(self);
    if (info) {
        server.output_ = Output::Present;
        server.toldNoOutput_ = false;
    }
    if (eol != 0 && server.output_ == Output::Asking)
        server.output_ = Output::Absent;
    server.answered();
    server.wake();
}

void SoundServer::onServerInfo(pa_context*, const pa_server_info* info, void* self)
{
    auto& server = *static_cast<SoundServer*>(self);
    server.pipeWire_ = info && info->server_name && std::strstr(info->server_name, "PipeWire");
    server.answered();
}

void SoundServer::answered()
{
    heldUp_ = false;
}

void SoundServer::heldUp()
{
    const Lock lock(*this);
    heldUp_ = true;
    // Whatever the server answers first lifts the hold: this, if nothing else.
    if (context_ && pa().context_get_state(context_) == PA_CONTEXT_READY)
        pa().operation_unref(pa().context_get_server_info(context_, &SoundServer::onServerInfo, this));
}

void SoundServer::warmUp()
{
    try {
        load();
    } catch (const SoundOutputError&) {
        return; // the first sound tells the user
    }
    const Lock lock(*this);
    if (!context_ || IsOver(pa().context_get_state(context_)))
        startContext();
}

// One knock: a connection (a fresh one if the last is over or its handshake
// ran out of time) and, once connected, whether the server has an output.
// No stream is made before it has: a server on its way up is asked nothing
// more than that.
SoundServer::Attempt SoundServer::attempt(Deadline deadline)
{
    {
        const Lock lock(*this);
        if (needsContext())
            startContext();
        // Asked again at every knock: a server on its way up adds its
        // outputs last.
        if (output_ == Output::Absent)
            output_ = Output::Unknown;
        if (pa().context_get_state(context_) == PA_CONTEXT_READY)
            attemptEnds_ = std::chrono::steady_clock::now() + kAttemptLimit;
    }
    const auto settled = [this] {
        if (!context_)
            return true;
        const pa_context_state_t state = pa().context_get_state(context_);
        if (state != PA_CONTEXT_READY)
            return IsOver(state);
        if (output_ == Output::Unknown) {
            output_ = Output::Asking;
            // Answered in order: who the server is, before whether it has an output.
            pa().operation_unref(pa().context_get_server_info(context_, &SoundServer::onServerInfo, this));
            pa().operation_unref(pa().context_get_sink_info_by_name(context_, "@DEFAULT_SINK@",
                                                                    &SoundServer::onDefaultSink, this));
        }
        return output_ == Output::Present || output_ == Output::Absent;
    };
    const bool done = waitUntil(settled, std::min(deadline, attemptEnds_));
    const Lock lock(*this);
    if (!done)
        return Attempt::TimedOut;
    if (!context_ || IsOver(pa().context_get_state(context_))) {
        failure_ = noOutputText(lastError());
        dropContext();
        return Attempt::Refused;
    }
    if (output_ != Output::Present) {
        failure_ = noOutputText(PA_ERR_NOENTITY);
        return Attempt::NoOutput;
    }
    return Attempt::Ready;
}

void SoundServer::connect(Deadline deadline, const QString& timeoutText)
{
    load();
    {
        const Lock lock(*this);
        if (heldUp_) {
            // Knocks once more in the background; its answer lifts the hold.
            // (A connection made is kept: what waits on it lifts it.)
            if (needsContext())
                startContext();
            Fail<TimeoutError>(timeoutText);
        }
    }
    for (auto knock = std::chrono::milliseconds(kFirstKnock);; knock = std::min(knock * 2, kLastKnock)) {
        const Attempt result = attempt(deadline);
        if (result == Attempt::Ready)
            return;
        giveUpIfDue(result, TimeLeft(deadline) <= knock, timeoutText);
        if (WaitReadable(-1, std::chrono::steady_clock::now() + knock, ending_) == Wake::Interrupted)
            throw InterruptedError();
    }
}

void SoundServer::giveUpIfDue(Attempt result, bool outOfTime, const QString& timeoutText)
{
    const Lock lock(*this);
    // A server never reached is not there: the user is told at once. One
    // without an output is asked again until the bound (a server on its way
    // up adds its outputs last, and they may come and go while it settles);
    // once that has been told, at once until one comes.
    if ((result == Attempt::Refused && !reached_) || (result == Attempt::NoOutput && toldNoOutput_))
        Fail<SoundOutputError>(failure_);
    if (!outOfTime)
        return;
    if (result == Attempt::TimedOut) {
        heldUp_ = true;
        Fail<TimeoutError>(timeoutText);
    }
    // Gone for good, as far as anyone can tell: from now on, at once.
    reached_ = false;
    toldNoOutput_ = result == Attempt::NoOutput;
    Fail<SoundOutputError>(failure_);
}

void SoundServer::lostOutput()
{
    const Lock lock(*this);
    output_ = Output::Unknown;
}

} // namespace platform
