#pragma once

#include <atomic>

namespace platform {

// A flag that stays raised once raised, and whose descriptor becomes (and
// stays) readable then, so a wait can watch it beside its own descriptor.
// Raising it is async-signal-safe: a signal handler may do it.
class Latch
{
public:
    Latch();
    ~Latch();
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void raise() noexcept;
    bool isRaised() const noexcept;
    // Readable once raised; -1 when no descriptor could be had (the flag
    // still works, a wait then notices it at its next look).
    int fd() const noexcept { return fd_; }

private:
    int fd_ = -1; // an eventfd, never read
    std::atomic<bool> raised_{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "raised from a signal handler");
};

} // namespace platform
