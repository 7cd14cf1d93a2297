#include "platform/media/worker.h"

#include "platform/latch.h"

#include <deque>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

Wake WaitReadable(int fd, Deadline deadline, const Latch* ending)
{
    for (;;) {
        if (ending && ending->isRaised())
            return Wake::Interrupted;
        pollfd fds[2] = {{fd, POLLIN, 0}, {ending ? ending->fd() : -1, POLLIN, 0}};
        const auto left = TimeLeft(deadline);
        // Capping the slice keeps a distant deadline within int: with 2500 ms left, the turns
        // sleep up to 1000, 1000 and 500 ms.
        const int ready = ::poll(fds, 2, int(std::min<long long>(left.count(), 1000)));
        if (fds[0].revents & POLLIN) {
            eventfd_t drained = 0;
            [[maybe_unused]] const int read = ::eventfd_read(fd, &drained);
            return Wake::Ready;
        }
        // An expired deadline still gets one poll that does not block, so a descriptor already
        // readable counts as Ready.
        if (ready == 0 && left.count() == 0)
            return Wake::TimedOut;
    }
}

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd()
{
    ::close(fd_);
}

void WakeFd::raise() const
{
    ::eventfd_write(fd_, 1);
}

void Completion::fail(const MediaError& error)
{
    settle(dynamic_cast<const TimeoutError*>(&error) ? Kind::Timeout : Kind::Media, error.what());
}

void Completion::settle(Kind kind, std::string failure)
{
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
        kind_ = kind;
        failure_ = std::move(failure);
    }
    // Raised only after done_ is set: a waiter woken earlier would drain the eventfd, find the job
    // unfinished and sleep on with no second wake to come.
    wake_.raise();
}

bool Completion::isDone() const
{
    const std::lock_guard lock(mutex_);
    return done_;
}

void Completion::wait(Deadline deadline, const Latch* ending, const QString& timeoutText) const
{
    while (!isDone()) {
        switch (WaitReadable(wake_.fd(), deadline, ending)) {
        case Wake::Ready:
            break;
        case Wake::TimedOut:
            Fail<TimeoutError>(timeoutText);
        case Wake::Interrupted:
            throw InterruptedError();
        }
    }
    const std::lock_guard lock(mutex_);
    switch (kind_) {
    case Kind::None:
        return;
    case Kind::Timeout:
        throw TimeoutError(failure_);
    case Kind::Media:
        throw MediaError(failure_);
    }
}

// The threads, those alive, and a wake-up for the drain when one ends. A
// thread is joined at the drain, so one whose file went earlier (opened
// afresh, or failed) keeps its stack until then.
struct Workers::Count
{
    std::mutex mutex;
    std::vector<std::thread> threads;
    int alive = 0;
    WakeFd ended;
};

Workers::Workers() : count_(std::make_shared<Count>()) {}

// A thread may outlive its workers, and with them the last hold on the
// count, which must then hold no thread to join.
Workers::~Workers()
{
    const std::lock_guard lock(count_->mutex);
    for (std::thread& thread : count_->threads)
        thread.detach();
}

std::unique_ptr<Workers::Thread> Workers::newThread()
{
    return std::make_unique<Thread>(count_);
}

void Workers::drain(std::chrono::milliseconds bound, const Latch* ending,
                    std::chrono::milliseconds endingBound)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(count_->mutex);
            if (count_->alive == 0) {
                // Done with their jobs, they only have to end: gone once
                // this returns.
                std::vector<std::thread> threads = std::move(count_->threads);
                lock.unlock();
                for (std::thread& thread : threads)
                    thread.join();
                return;
            }
        }
        const bool cut = ending && ending->isRaised();
        if (WaitReadable(count_->ended.fd(), start + (cut ? endingBound : bound), cut ? nullptr : ending) ==
            Wake::TimedOut)
            return;
    }
}

struct Workers::Thread::Queue
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool closed = false; // its owner is gone: end once the jobs are done
};

Workers::Thread::Thread(std::shared_ptr<Count> count) : queue_(std::make_shared<Queue>())
{
    const std::lock_guard counted(count->mutex);
    ++count->alive;
    count->threads.emplace_back([queue = queue_, count] {
        // So a look at the process (top, a debugger) tells its media threads.
        pthread_setname_np(pthread_self(), "media-file");
        for (;;) {
            std::unique_lock lock(queue->mutex);
            queue->changed.wait(lock, [&] { return queue->closed || !queue->jobs.empty(); });
            if (queue->jobs.empty())
                break;
            auto job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
            lock.unlock();
            job();
        }
        const std::lock_guard lock(count->mutex);
        --count->alive;
        count->ended.raise();
    });
}

Workers::Thread::~Thread()
{
    const std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->changed.notify_one();
}

void Workers::Thread::post(std::function<void()> job)
{
    const std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
    queue_->changed.notify_one();
}

} // namespace platform
