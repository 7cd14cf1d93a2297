/*
 * Sets the flag before writing to the eventfd, so a waiter woken by the descriptor finds
 * isRaised() true; nothing here reads the counter back down.
 */
#include "platform/latch.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

Latch::Latch() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Latch::~Latch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void Latch::raise() noexcept
{
    raised_.store(true);
    const eventfd_t one = 1;
    if (fd_ >= 0) [[maybe_unused]]
        const auto written = ::write(fd_, &one, sizeof one);
}

bool Latch::isRaised() const noexcept
{
    return raised_.load();
}

} // namespace platform
