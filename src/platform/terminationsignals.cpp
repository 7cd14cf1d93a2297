#include "platform/terminationsignals.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// The handler's way to the object that installed it: a signal handler has no
// other. Set only while that object lives.
std::atomic<TerminationSignals*> catcher{nullptr};

} // namespace

TerminationSignals::TerminationSignals()
{
    TerminationSignals* none = nullptr;
    if (!catcher.compare_exchange_strong(none, this))
        throw std::logic_error("Termination signals are caught already");
    // Without the pair the program still ends on a signal, through the latch.
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wake_);
    struct sigaction action = {};
    action.sa_handler = &TerminationSignals::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction current = {};
        // Ignored when the program started (nohup): the starter meant it.
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        installed_[i] = ::sigaction(kSignals[i], &action, &previous_[i]) == 0;
    }
}

TerminationSignals::~TerminationSignals()
{
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        if (installed_[i])
            ::sigaction(kSignals[i], &previous_[i], nullptr);
    catcher.store(nullptr);
    for (int& end : wake_) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

void TerminationSignals::takeWakeups()
{
    char bytes[16];
    while (wake_[0] >= 0 && ::read(wake_[0], bytes, sizeof bytes) > 0) {
    }
}

void TerminationSignals::onSignal(int number)
{
    // errno belongs to whatever the signal interrupted. The socket does not
    // block: when it is full a wake-up is pending already.
    const int interrupted = errno;
    if (TerminationSignals* self = catcher.load()) {
        int none = 0;
        self->first_.compare_exchange_strong(none, number);
        self->received_.raise();
        const char byte = 1;
        if (self->wake_[1] >= 0) [[maybe_unused]]
            const auto written = ::write(self->wake_[1], &byte, 1);
    }
    errno = interrupted;
}

void EndBySignal(int number)
{
    // What the program wrote and the C library still holds would be lost:
    // the signal ends the process without exit()'s flush.
    std::fflush(nullptr);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
    // Not reached: the default action of a termination signal ends the
    // process. Should it not, the status still says which signal it was.
    std::_Exit(128 + number);
}

} // namespace platform
