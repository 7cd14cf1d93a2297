#pragma once

#include "platform/media/mediaerror.h"
#include "platform/media/pulselibrary.h"
#include "platform/media/worker.h"

#include <QString>
#include <memory>
#include <string>

namespace platform {

// The program's one connection to the desktop's sound server (PulseAudio, or
// PipeWire's PulseAudio service), on a libpulse main loop of its own thread.
// It tells the server who the program is (name, desktop id, icon) and is
// made lazily, when a sound needs it, so an idle program holds nothing but
// its socket. libpulse itself is loaded then too (from `library`).
//
// The GUI thread calls in under the loop's lock, which the loop's thread only
// holds while it runs a callback, and callbacks never block: the lock is
// never held long. The GUI thread waits for the server only in connect()
// and in a stream's ready(), at most until the call's deadline, and every
// such wait ends at once when the termination latch is raised.
class SoundServer
{
public:
    SoundServer(const Latch* ending, std::string library);
    // Disconnects and joins the loop's thread, which is never blocked.
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts connecting, if nothing is connected or connecting; waits for
    // nothing. The first sound then finds the connection made.
    void warmUp();
    // Connected, and the server has an output to play on. A server never
    // reached, or libpulse missing, fails at once (SoundOutputError); one
    // that was reached and lost (restarting) is knocked on again, backing
    // off, until `deadline`, each attempt with a time limit of its own,
    // since a handshake can hang.
    // While the server is known not to answer (an earlier wait on it ran
    // out and it has not answered since), fails at once with TimeoutError.
    void connect(Deadline deadline, const QString& timeoutText);
    // A wait on the server ran out: until the server answers again, every
    // connect() fails at once rather than freeze the window once more.
    void heldUp();
    // A stream found no output: the next connect() asks the server again.
    void lostOutput();
    // The server answered something (called from its callbacks).
    void answered();

    // The loop's lock, held for as long as the object lives.
    class Lock
    {
    public:
        explicit Lock(const SoundServer& server);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        const PulseLibrary* const pa_;
        pa_threaded_mainloop* const loop_; // none before libpulse is loaded: nothing to lock
    };

    // Runs `done` under the lock until it returns true or the deadline
    // passes (false); a callback's wake() has it look again. Throws
    // InterruptedError when the latch is raised meanwhile.
    template <typename Predicate> bool waitUntil(Predicate done, Deadline deadline);
    void wake() const { wake_.raise(); }
    // Once libpulse is loaded (by connect(), or warmUp() before it):
    const PulseLibrary& pa() const { return *pulse_; }
    // What the user reads when a sound has no output, for a libpulse error.
    QString noOutputText(int error) const;
    // Under the lock:
    pa_context* context() const { return context_; }
    int lastError() const { return context_ ? pa().context_errno(context_) : PA_ERR_CONNECTIONREFUSED; }
    // Whether the server is PipeWire's, as far as this connection knows once
    // it has an output: it asks a stream for sound differently.
    bool isPipeWire() const { return pipeWire_; }

private:
    enum class Attempt
    {
        Ready,
        Refused,
        NoOutput,
        TimedOut,
    };
    void load();
    Attempt attempt(Deadline deadline);
    void giveUpIfDue(Attempt result, bool outOfTime, const QString& timeoutText);
    bool needsContext() const;
    void startContext();
    void dropContext();
    static void onContextState(pa_context* context, void* self);
    static void onDefaultSink(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onServerInfo(pa_context*, const pa_server_info* info, void* self);

    const Latch* const ending_;
    const std::string library_;
    std::unique_ptr<const PulseLibrary> pulse_;
    pa_threaded_mainloop* loop_ = nullptr;
    WakeFd wake_;
    bool started_ = false; // the loop's thread
    // Under the lock:
    pa_context* context_ = nullptr;
    Deadline attemptEnds_{};
    bool reached_ = false; // a connection worked, and has not been given up on since
    // Whether the server has a default sink, as far as this connection knows.
    enum class Output
    {
        Unknown,
        Asking,
        Present,
        Absent,
    } output_ = Output::Unknown;
    // This connection found none for a whole bound, and said so.
    bool toldNoOutput_ = false;
    bool pipeWire_ = false;
    bool heldUp_ = false;
    QString failure_; // what the last attempt met, in the user's words
};

template <typename Predicate> bool SoundServer::waitUntil(Predicate done, Deadline deadline)
{
    for (;;) {
        {
            const Lock lock(*this);
            if (done())
                return true;
        }
        switch (WaitReadable(wake_.fd(), deadline, ending_)) {
        case Wake::Ready:
            break;
        case Wake::TimedOut: {
            const Lock lock(*this);
            return done();
        }
        case Wake::Interrupted:
            throw InterruptedError();
        }
    }
}

} // namespace platform
