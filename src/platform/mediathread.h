#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace platform {

// The program's media thread: runs the GStreamer state changes of every
// player, in the order they were posted. A state change can block for as long
// as the sound server does (a stopped server never answers), so the GUI
// thread posts them here and waits, where it must, only through a
// Completion and never longer than its deadline. A job stuck on the server
// holds up the jobs behind it, which run once it returns: a pipeline handed
// over for tear-down is released then, not leaked.
//
// The thread starts with the first job and then lives as long as the
// program, asleep while there is nothing to do.
class MediaThread
{
public:
    using Job = std::function<void()>;
    static void post(Job job);
};

// The end of a job that the GUI thread waits for: finished once on the media
// thread, with an error text or none.
class Completion
{
public:
    using Deadline = std::chrono::steady_clock::time_point;
    enum class Wait
    {
        Done,
        TimedOut,
        Aborted, // the program is ending: abortWaits() was called
    };

    Completion();
    ~Completion();
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    void finish(std::string error = {});
    // Sleeps until the job is done, the deadline passes or (if `abortable`)
    // the program is asked to end, whichever comes first. No event is
    // processed meanwhile.
    Wait waitUntil(Deadline deadline, bool abortable = true) const;
    std::string error() const;
    bool isDone() const;

    // Makes every wait, current and future, return Aborted at once.
    // Async-signal-safe: a termination signal's handler calls it.
    static void abortWaits() noexcept;
    static bool waitsAborted() noexcept;

private:
    mutable std::mutex mutex_;
    bool done_ = false;
    std::string error_;
    int wakeFd_ = -1; // an eventfd, readable once the job is done
};

} // namespace platform
