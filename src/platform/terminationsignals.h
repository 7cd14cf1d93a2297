#pragma once

#include "platform/latch.h"

#include <array>
#include <atomic>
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
// else, so whoever owns the program's loop decides how it ends. Once the
// program has shut down and this object is gone, EndBySignal() lets the
// process end by that signal after all.
class TerminationSignals
{
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Raised at the first signal; never lowered.
    const Latch& received() const { return received_; }
    // The first signal caught, 0 while none has come.
    int firstSignal() const { return first_.load(); }
    // Readable after each signal until takeWakeups() reads it empty; -1 if no
    // descriptor could be had (received() still works).
    int wakeFd() const { return wake_[0]; }
    void takeWakeups();

private:
    static void onSignal(int);
    static constexpr std::array kSignals = {SIGTERM, SIGINT, SIGHUP};

    Latch received_;
    std::atomic<int> first_{0};
    static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
    int wake_[2] = {-1, -1}; // a socket pair: the handler writes, the loop reads
    std::array<struct sigaction, kSignals.size()> previous_{};
    std::array<bool, kSignals.size()> installed_{};
};

// Ends the process by signal `number` (one of the termination signals), as its
// default action does, for a program that caught it and has shut down
// cleanly since: whoever started it then learns how it ended. A shell reports
// 128 plus the signal's number (130 after Ctrl-C, 143 after SIGTERM), and a
// script or a loop stops rather than carrying on after a status of 0. Call it
// at the very end, when no TerminationSignals lives: nothing after it runs.
[[noreturn]] void EndBySignal(int number);

} // namespace platform
