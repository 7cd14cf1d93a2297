"""The program's sounds outlive a restart of the sound server.

A desktop's sound server can die under a running program and be started
afresh on the same socket by the service manager (a crashed PulseAudio, or
`systemctl --user restart pipewire`). The session's server is supervised the
same way (tools/test-session); here it is killed (SIGKILL) under the running
program, and the very first "&Go Auto" after the restart must be heard, with
no error box, then a few cues more, and the farewell when Close ends the
program (status 0). Two moments for the restart:

* idle: the program's outputs have given their streams back to the server
  (2 s after a sound ends), so only its connection is lost;
* within a second of a cue: an output still holds its stream.

The cue just before the restart in the second moment is the bell, another
sound than the "watch this" expected first after it, so that a late replay of
the interrupted cue cannot pass for the new one.

Run by CTest with PulseAudio and, in a nested session, with PipeWire
(tests/e2e/CMakeLists.txt); skipped when there is no display or sound server,
unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
import sound_server  # noqa: E402
from layout import BUTTONS, ERROR_BOX_TITLE, centre_of  # noqa: E402

d.require_desktop()

TIMEOUT = 10.0
# A stream is given back 2 s after its sound ends; the bound is generous.
RELEASE_TIMEOUT = 30.0
AFTER_EVENT = 3.0          # a recording takes in at least this much after its event
HEARD_BOUND = 8.0          # ... and waits this long for the expected sounds
QUIET_TAIL = 0.5           # ... and ends after this much silence


def describe(scores):
    return ", ".join("%s %.2f at %.1f s" % (n, s, t) for n, (s, t) in scores.items())


def idle(test):
    """Past the last sound, once the program has given its streams back."""
    d.wait_until(lambda: test.streams() == [], RELEASE_TIMEOUT,
                 "the program to give its streams back to the server")


def within_a_second_of_a_cue(test):
    """The bell just started: its output holds a stream at the server."""
    test.click("&Go Key")
    d.wait_until(lambda: test.streams(), TIMEOUT, "the bell's stream at the server")
    d.key(test.main, "Escape")
    test.assertTrue(test.streams(), "the bell's stream was given back at once")


MOMENTS = [
    ("idle", idle),
    ("within a second of a cue", within_a_second_of_a_cue),
]


class ServerRestartTest(unittest.TestCase):

    def setUp(self):
        self.app = None

    def stop_app(self):
        out = self.app.output()
        self.app.stop()
        if out.strip():
            print("\n--- motion-demo output ---\n" + out, file=sys.stderr)

    def streams(self):
        return sound_server.streams_of(self.app.proc.pid)

    def click(self, name):
        d.click(self.main, *centre_of(BUTTONS[name]))

    def walk_briefly(self):
        """Go Auto and Stop in one xdotool run, so the walk takes only a few
        steps and stays clear of the walls."""
        d.clicks(self.main, centre_of(BUTTONS["&Go Auto"]), centre_of(BUTTONS["Stop"]))

    def steer_briefly(self):
        self.click("&Go Key")
        d.key(self.main, "Escape")

    def heard(self, what, expected, action):
        """Records the sink while action() runs and on, at least AFTER_EVENT
        seconds, until the expected sounds are heard (at most HEARD_BOUND
        seconds) and QUIET_TAIL seconds of silence; asserts that they were
        heard and that no error box came up. Returns action's result."""
        recorder = d.Recorder()
        try:
            result = action()
            done = time.monotonic()
            tail = int(QUIET_TAIL * d.RATE)
            while True:
                time.sleep(0.1)
                now = time.monotonic()
                if now < done + AFTER_EVENT:
                    continue
                x = recorder.samples()
                quiet = len(x) > tail and np.sqrt(np.mean(x[-tail:] ** 2)) < 1e-3
                if quiet and (now >= done + HEARD_BOUND or expected <= d.matches(x)):
                    break
                if now >= done + HEARD_BOUND + AFTER_EVENT:
                    break
            samples = recorder.stop()
        finally:
            recorder.stop()
            recorder.discard()
        scores = d.match_scores(samples)
        print("%-45s %4.1f s: %s" % (what, len(samples) / d.RATE, describe(scores)),
              file=sys.stderr)
        self.assertLessEqual(expected, d.matches(samples), "%s: heard %s" % (what, describe(scores)))
        if self.app.running():
            self.assertEqual(d.search_windows(ERROR_BOX_TITLE), [],
                             "%s: an error box came up" % what)
        return result

    def test_cues_are_heard_after_the_server_restarts(self):
        for name, moment in MOMENTS:
            with self.subTest(moment=name):
                self.app = d.App()
                try:
                    self.restart_and_listen(moment)
                finally:
                    self.stop_app()

    def restart_and_listen(self, moment):
        self.splash, self.main = d.open_main_window(self.app)
        self.heard("Go Auto before the restart", {"watchthis"}, self.walk_briefly)

        moment(self)
        fresh = sound_server.restart()
        print("the %s restarted: %s" % (sound_server.kind(), fresh), file=sys.stderr)

        self.heard("the first Go Auto after the restart", {"watchthis"}, self.walk_briefly)
        self.heard("Go Key", {"bell"}, self.steer_briefly)
        self.heard("Go Auto", {"watchthis"}, self.walk_briefly)
        self.heard("Go Key again", {"bell"}, self.steer_briefly)

        def close():
            self.click("&Close")
            return self.app.wait(TIMEOUT)
        status = self.heard("Close", {"byebye"}, close)
        self.assertEqual(status, 0, "the program did not end cleanly on Close")


if __name__ == "__main__":
    unittest.main()
