#pragma once

#include "platform/media/mediaerror.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class Latch;

// The end of a job that the GUI thread may wait for: finished once, on the
// thread that ran the job, with the media failure it failed with or none.
// The failure crosses threads as its kind and text, and the waiter throws an
// exception of its own: no exception object is shared between two threads.
// Handing over the std::exception_ptr would be correct too (libstdc++ counts
// its references atomically), but that count is out of ThreadSanitizer's
// sight: when the worker lets go of the object last, it reports the
// destruction as racing with the waiter's what(). Suppressed, the report
// still has to be symbolized first, which stalls the sanitized process long
// enough to run out the player tests' short open bounds (2 of 5 runs of
// tst_mediaplayer failed so).
class Completion
{
public:
    enum class Wait
    {
        Done,
        TimedOut,
        Aborted, // the latch the wait watched was raised
    };

    Completion();
    ~Completion();
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    void finish(std::exception_ptr failure = nullptr);
    // Sleeps until the job is done, the deadline passes or `abort` (if any)
    // is raised, whichever comes first. No event is processed meanwhile.
    Wait waitUntil(Deadline deadline, const Latch* abort = nullptr) const;
    // Throws what the job failed with, if it failed.
    void rethrowFailure() const;
    bool isDone() const;

private:
    mutable std::mutex mutex_;
    bool done_ = false;
    enum class Failure
    {
        None,
        Media,
        SoundOutput,
        Timeout,
    };
    Failure failure_ = Failure::None;
    std::string message_;
    int wakeFd_ = -1; // an eventfd, readable once the job is done
};

using Completions = std::vector<std::shared_ptr<Completion>>;
// Waits until all of them are done, the deadline passes or `abort` (if any)
// is raised, whichever comes first.
Completion::Wait WaitForAll(const Completions& completions, Deadline deadline, const Latch* abort = nullptr);

// The threads that run the media work. The work comes in lanes: the jobs of
// one lane (one file's pipeline) run one after another, in the order posted;
// different lanes run side by side. A GStreamer state change can block for
// as long as the sound server does (a stopped server never answers), so a
// job stuck there holds up its own lane only: a lane with work finds a free
// thread, and a thread is started when none is free. Threads that have
// nothing to do sleep until there is, without waking.
//
// A pool, not a thread per lane (as GStreamer's player library gives each
// player a thread): every file a player has opened keeps its lane, so a
// thread per lane kept four media threads where the pool keeps two. Measured
// side by side on the program after the main window and 30 cues (medians of
// 7 runs): 9 threads against 7, and peak RSS 44.07 against 43.87 MiB (the
// ranges apart); idle (no wake-up, no CPU) and the CPU per cue (7.5 ms)
// the same.
class Workers
{
public:
    using Job = std::function<void()>;
    class Lane;

    Workers();
    // Lets idle threads go; a thread still inside a job is left to finish it
    // (and the rest of its lane) on its own. Call drain() first.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    std::shared_ptr<Lane> newLane();
    void post(const std::shared_ptr<Lane>& lane, Job job);
    // Marks the lane as held up: its waiter gave up on one of its jobs. It
    // stays so until it has run all its jobs, and meanwhile does not hold up
    // drain().
    void giveUpOn(const std::shared_ptr<Lane>& lane);
    bool isHeldUp(const std::shared_ptr<Lane>& lane) const;
    // How many lanes are held up, readable from any thread for as long as
    // the holder keeps it (also after the workers are gone).
    std::shared_ptr<const std::atomic<int>> heldUpLanes() const;

    // Waits until every lane has run out of work, except lanes held up in a
    // job given up on, or until the deadline; when `abort` is raised, the
    // deadline shortens to `abortBound` from then. True if all work was done.
    bool drain(Deadline deadline, const Latch* abort, std::chrono::milliseconds abortBound);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace platform
