#include "platform/mediathread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// Readable once the program has been asked to end. Made before main() runs,
// so a signal handler never has to create it.
const int abortFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
std::atomic<bool> aborted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");

class JobQueue
{
public:
    void post(MediaThread::Job job)
    {
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (!started_) {
                started_ = true;
                // Detached: a job stuck on a stopped sound server must not
                // keep the program from ending.
                std::thread([this] { run(); }).detach();
            }
        }
        ready_.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            MediaThread::Job job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
            // The job's captures (pipelines among them) go here, on this thread.
            job = nullptr;
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<MediaThread::Job> jobs_;
    bool started_ = false;
};

JobQueue& queue()
{
    // Never destroyed: the thread may still be running a job at exit.
    static auto* const jobs = new JobQueue;
    return *jobs;
}

} // namespace

void MediaThread::post(Job job)
{
    queue().post(std::move(job));
}

Completion::Completion() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Completion::~Completion()
{
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void Completion::finish(std::string error)
{
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
        error_ = std::move(error);
    }
    const eventfd_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

bool Completion::isDone() const
{
    const std::lock_guard lock(mutex_);
    return done_;
}

std::string Completion::error() const
{
    const std::lock_guard lock(mutex_);
    return error_;
}

Completion::Wait Completion::waitUntil(Deadline deadline, bool abortable) const
{
    for (;;) {
        if (isDone())
            return Wait::Done;
        if (abortable && waitsAborted())
            return Wait::Aborted;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Wait::TimedOut;
        pollfd fds[] = {{wakeFd_, POLLIN, 0}, {abortFd, POLLIN, 0}};
        ::poll(fds, abortable && abortFd >= 0 ? 2 : 1,
               static_cast<int>(std::min<long long>(left.count(), 200)));
    }
}

void Completion::abortWaits() noexcept
{
    aborted.store(true);
    const eventfd_t one = 1;
    if (abortFd >= 0) [[maybe_unused]]
        const auto written = ::write(abortFd, &one, sizeof one);
}

bool Completion::waitsAborted() noexcept
{
    return aborted.load();
}

} // namespace platform
