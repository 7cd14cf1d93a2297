#pragma once

#include "platform/media/mediaerror.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class Latch;

// How a bounded wait ended.
enum class Wake
{
    Ready,
    TimedOut,
    Interrupted, // the latch the wait watched was raised
};

// Sleeps until `fd` is readable, the deadline passes or `ending` (if any) is
// raised, whichever comes first; then empties `fd` (an eventfd). No Qt event
// is processed meanwhile.
Wake WaitReadable(int fd, Deadline deadline, const Latch* ending);

// An eventfd a thread raises and a waiter sleeps on.
class WakeFd
{
public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    void raise() const;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The end of a job that the GUI thread may wait for, finished once on the
// thread that ran it, with the failure it met or none. The failure crosses
// threads as its kind and text: no exception object is shared between them.
class Completion
{
public:
    void finish() { settle(Kind::None, {}); }
    void fail(const MediaError& error);
    // Waits until the job is done, at most until `deadline`; throws
    // TimeoutError(`timeoutText`) or InterruptedError, or what the job failed
    // with.
    void wait(Deadline deadline, const Latch* ending, const QString& timeoutText) const;
    bool isDone() const;

private:
    enum class Kind
    {
        None,
        Media,
        Timeout,
    };
    void settle(Kind kind, std::string failure);
    mutable std::mutex mutex_;
    bool done_ = false;
    Kind kind_ = Kind::None;
    std::string failure_;
    WakeFd wake_;
};

// Media threads: each runs its jobs one after another, and a job that blocks
// (in a file that never answers) holds up its own thread only. Every thread is counted, so the program's end
// can wait for them with a bound and then leave the ones still stuck behind.
class Workers
{
public:
    class Thread;
    Workers();
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // Waits until every thread has finished its jobs, at most `bound`, or
    // `endingBound` once `ending` is raised; then, if all have, until they
    // have ended. Threads still busy then are left behind, each holding what
    // it works on.
    void drain(std::chrono::milliseconds bound, const Latch* ending, std::chrono::milliseconds endingBound);
    std::unique_ptr<Thread> newThread();

private:
    struct Count;
    std::shared_ptr<Count> count_;
};

// One media thread. Destroying it lets the thread finish what was posted on
// its own; it never waits.
class Workers::Thread
{
public:
    explicit Thread(std::shared_ptr<Count> count);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    void post(std::function<void()> job);

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};

} // namespace platform
