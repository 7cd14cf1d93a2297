#include "platform/media/workers.h"

#include "platform/latch.h"
#include "platform/media/mediaerror.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform {

Completion::Completion() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Completion::~Completion()
{
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void Completion::finish(std::exception_ptr failure)
{
    Failure kind = Failure::None;
    std::string message;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const TimeoutError& error) {
            kind = Failure::Timeout;
            message = error.what();
        } catch (const SoundOutputError& error) {
            kind = Failure::SoundOutput;
            message = error.what();
        } catch (const std::exception& error) {
            kind = Failure::Media;
            message = error.what();
        } catch (...) {
            kind = Failure::Media;
            message = "Unknown error code";
        }
    }
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
        failure_ = kind;
        message_ = std::move(message);
    }
    const eventfd_t one = 1;
    if (wakeFd_ >= 0) [[maybe_unused]]
        const auto written = ::write(wakeFd_, &one, sizeof one);
}

bool Completion::isDone() const
{
    const std::lock_guard lock(mutex_);
    return done_;
}

void Completion::rethrowFailure() const
{
    Failure kind = Failure::None;
    std::string message;
    {
        const std::lock_guard lock(mutex_);
        kind = failure_;
        message = message_;
    }
    switch (kind) {
    case Failure::None:
        return;
    case Failure::Timeout:
        throw TimeoutError(message);
    case Failure::SoundOutput:
        throw SoundOutputError(message);
    case Failure::Media:
        throw MediaError(message);
    }
}

Completion::Wait Completion::waitUntil(Deadline deadline, const Latch* abort) const
{
    for (;;) {
        if (isDone())
            return Wait::Done;
        if (abort && abort->isRaised())
            return Wait::Aborted;
        const auto left = TimeLeft(deadline);
        if (left.count() <= 0)
            return Wait::TimedOut;
        pollfd fds[] = {{wakeFd_, POLLIN, 0}, {abort ? abort->fd() : -1, POLLIN, 0}};
        // A slice at most, should a descriptor be missing.
        ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 200)));
    }
}

Completion::Wait WaitForAll(const Completions& completions, Deadline deadline, const Latch* abort)
{
    for (const std::shared_ptr<Completion>& completion : completions)
        if (const Completion::Wait wait = completion->waitUntil(deadline, abort);
            wait != Completion::Wait::Done)
            return wait;
    return Completion::Wait::Done;
}

class Workers::Lane
{
public:
    std::deque<Job> jobs;
    bool running = false;
    bool heldUp = false;
};

struct Workers::Core
{
    std::mutex mutex;
    std::condition_variable work;    // a lane became runnable, or stopping
    std::condition_variable settled; // a job returned
    std::deque<std::shared_ptr<Lane>> runnable;
    std::list<std::shared_ptr<Lane>> busy; // running or with jobs queued
    int idleThreads = 0;
    bool stopping = false;
    std::atomic<int> heldUp{0};

    void setHeldUp(Lane& lane, bool held)
    {
        if (lane.heldUp != held)
            heldUp += held ? 1 : -1;
        lane.heldUp = held;
    }

    bool hasWorkLeft() const
    {
        return std::any_of(busy.begin(), busy.end(), [](const auto& lane) { return !lane->heldUp; });
    }

    static void run(const std::shared_ptr<Core>& core);
};

// A thread's life: take a runnable lane, run its next job, put the lane back
// if it has more. A lane runs on one thread at a time, so its jobs keep
// their order. On stopping, a thread finishes the lane it holds first.
void Workers::Core::run(const std::shared_ptr<Core>& core)
{
    std::unique_lock lock(core->mutex);
    for (;;) {
        ++core->idleThreads;
        core->work.wait(lock, [&] { return core->stopping || !core->runnable.empty(); });
        --core->idleThreads;
        if (core->runnable.empty())
            return; // stopping
        std::shared_ptr<Lane> lane = std::move(core->runnable.front());
        core->runnable.pop_front();
        lane->running = true;
        while (!lane->jobs.empty()) {
            Job job = std::move(lane->jobs.front());
            lane->jobs.pop_front();
            lock.unlock();
            job();
            // The job's captures (pipelines among them) go here, on this thread.
            job = nullptr;
            lock.lock();
            // Held up until its lane has caught up: a job that timed out on
            // its own is often followed by a tear-down that blocks in turn.
            if (lane->jobs.empty())
                core->setHeldUp(*lane, false);
            core->settled.notify_all();
            // Other lanes get their turn between two jobs of this one; a
            // stopping thread finishes its lane first.
            if (!lane->jobs.empty() && !core->stopping) {
                core->runnable.push_back(lane);
                core->work.notify_one();
                break;
            }
        }
        lane->running = false;
        if (lane->jobs.empty())
            core->busy.remove(lane);
        core->settled.notify_all();
    }
}

Workers::Workers() : core_(std::make_shared<Core>()) {}

Workers::~Workers()
{
    const std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    core_->work.notify_all();
    // Each thread holds the core, so one still busy (stuck on a sound server)
    // finds it intact whenever it returns.
}

std::shared_ptr<Workers::Lane> Workers::newLane()
{
    return std::make_shared<Lane>();
}

void Workers::post(const std::shared_ptr<Lane>& lane, Job job)
{
    const std::lock_guard lock(core_->mutex);
    const bool wasIdle = lane->jobs.empty() && !lane->running;
    lane->jobs.push_back(std::move(job));
    if (!wasIdle)
        return; // its thread comes back for it
    core_->busy.push_back(lane);
    core_->runnable.push_back(lane);
    if (core_->idleThreads > static_cast<int>(core_->runnable.size()) - 1) {
        core_->work.notify_one();
        return;
    }
    // Detached: a thread stuck on a stopped sound server must not keep the
    // program from ending. It shares the core, so nothing it uses goes away.
    std::thread(&Core::run, core_).detach();
}

void Workers::giveUpOn(const std::shared_ptr<Lane>& lane)
{
    const std::lock_guard lock(core_->mutex);
    if (lane->running || !lane->jobs.empty())
        core_->setHeldUp(*lane, true);
    core_->settled.notify_all();
}

bool Workers::isHeldUp(const std::shared_ptr<Lane>& lane) const
{
    const std::lock_guard lock(core_->mutex);
    return lane->heldUp;
}

std::shared_ptr<const std::atomic<int>> Workers::heldUpLanes() const
{
    return {core_, &core_->heldUp};
}

bool Workers::drain(Deadline deadline, const Latch* abort, std::chrono::milliseconds abortBound)
{
    std::unique_lock lock(core_->mutex);
    bool aborted = false;
    while (core_->hasWorkLeft()) {
        const auto now = std::chrono::steady_clock::now();
        if (!aborted && abort && abort->isRaised()) {
            aborted = true;
            deadline = std::min(deadline, now + abortBound);
        }
        if (now >= deadline)
            return false;
        // A signal cannot notify a condition variable: look at the latch
        // every few milliseconds while the last tear-downs run.
        core_->settled.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(20)));
    }
    return true;
}

} // namespace platform
