#pragma once

#include "platform/latch.h"

#include <array>
#include <csignal>

namespace platform {

// Catches the termination signals (SIGTERM, SIGINT, SIGHUP: the desktop
// ending the program or the session) for as long as it lives, and puts their
// earlier actions back when it goes. Made in the first lines of main(), before
// any thread starts, so no moment of the program's life is left to the
// signals' default action. A signal that was ignored when the program started
// (SIGHUP under nohup) stays ignored. One at a time.
//
// A signal raises received() and makes wakeFd() readable; it does nothing
// else, so whoever owns the program's loop decides how it ends.
class TerminationSignals
{
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Raised at the first signal; never lowered.
    const Latch& received() const { return received_; }
    // Readable after each signal until takeWakeups() reads it empty; -1 if no
    // descriptor could be had (received() still works).
    int wakeFd() const { return wake_[0]; }
    void takeWakeups();

private:
    static void onSignal(int);
    static constexpr std::array kSignals = {SIGTERM, SIGINT, SIGHUP};

    Latch received_;
    int wake_[2] = {-1, -1}; // a socket pair: the handler writes, the loop reads
    std::array<struct sigaction, kSignals.size()> previous_{};
    std::array<bool, kSignals.size()> installed_{};
};

} // namespace platform
