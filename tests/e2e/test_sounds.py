"""Which sound the real program plays at which event, heard through the
PulseAudio null sink: the start-up sound when the main window shows,
"watch this" when the walk starts (only with the sound switch on), the bell
when keyboard steering starts, "you'll regret that" only when an arrow key
is refused at the edge, and "bye bye" on closing even with the switch off,
with the splash shown again before the program ends.

Each event gets its own recording, run on well past the event (the sink
adds up to ~2 s of latency), and the set of sounds heard in it must be
exactly the expected one: matched by content, not by timing.

Run by CTest (tests/e2e/CMakeLists.txt); skipped when there is no display
or sound server, unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
import worked_examples as worked  # noqa: E402
from layout import BUTTONS, CHECKBOX, centre_of  # noqa: E402

d.require_desktop()

TIMEOUT = 10.0
AFTER_EVENT = 3.0                  # what a recording takes in after its event
QUIET_TAIL = 0.5                   # ... and then until this much silence
SEGMENT_LIMIT = 10.0


square_centre = d.square_centre


def describe(scores):
    return ", ".join("%s %.2f at %.1f s" % (n, s, t) for n, (s, t) in scores.items())


class SoundsTest(unittest.TestCase):

    def setUp(self):
        self.app = None
        self.addCleanup(self.stop_app)

    def stop_app(self):
        if self.app is None:
            return
        out = self.app.output()
        self.app.stop()
        if out.strip():
            print("\n--- motion-demo output ---\n" + out, file=sys.stderr)

    def segment(self, what, expected, action):
        """Records the sink while action() runs and AFTER_EVENT seconds past
        it, then on until QUIET_TAIL seconds of silence; asserts the set of
        sounds heard is exactly expected."""
        recorder = d.Recorder()
        try:
            result = action()
            done = time.monotonic()
            limit = done + SEGMENT_LIMIT
            tail = int(QUIET_TAIL * d.RATE)
            while True:
                time.sleep(0.1)
                now = time.monotonic()
                x = recorder.samples()
                quiet = len(x) > tail and np.sqrt(np.mean(x[-tail:] ** 2)) < 1e-3
                if (now >= done + AFTER_EVENT and quiet) or now >= limit:
                    break
            samples = recorder.stop()
        finally:
            recorder.stop()
            recorder.discard()
        scores = d.match_scores(samples)
        heard = {n for n, (s, _) in scores.items() if s >= d.MATCH_THRESHOLD}
        print("%-40s %4.1f s: %s" % (what, len(samples) / d.RATE, describe(scores)),
              file=sys.stderr)
        self.assertEqual(heard, set(expected), "%s: heard %s" % (what, describe(scores)))
        return result

    def click(self, name):
        d.click(self.main, *centre_of(BUTTONS[name]))

    def toggle_switch(self):
        before = d.crop(d.screenshot(self.main), CHECKBOX)
        d.click(self.main, *centre_of(CHECKBOX))
        d.wait_for_screenshot(self.main,
                              lambda img: not np.array_equal(d.crop(img, CHECKBOX), before),
                              TIMEOUT, "the sound switch to change")

    def walk_briefly(self, from_start=False):
        """Go Auto, then Stop, in one xdotool run: the two clicks reach the
        program back to back, so only the ticks that fall due while it
        handles Go Auto (its sound included) run before Stop, however slow
        the test's own processes are. Returns the square's centre once the
        walk has stopped; from_start checks that it walked clear of the
        walls, before the caller judges the sounds."""
        stop_look = d.crop(d.screenshot(self.main), BUTTONS["Stop"])
        d.clicks(self.main, centre_of(BUTTONS["&Go Auto"]), centre_of(BUTTONS["Stop"]))
        # The click has been handled once the button's look changed; then the
        # square stays where it is for a few timer periods.
        d.wait_for_screenshot(self.main,
                              lambda img: not np.array_equal(d.crop(img, BUTTONS["Stop"]), stop_look),
                              TIMEOUT, "the Stop button to take the click")
        centre = d.wait_until_square_still(self.main, TIMEOUT)
        if from_start:
            self.assert_walked_clear_of_the_walls(centre)
        return centre

    def assert_walked_clear_of_the_walls(self, centre):
        """The square stopped where one of the walk's first ticks from the
        start leaves it, all clear of the walls: no wall sound was due, so
        the recording's set of sounds is exact."""
        clear = [worked.START, *worked.FIRST_WALK]
        self.assertIn(centre, clear,
                      "the walk went on past its first %d ticks before Stop (the first wall "
                      "comes after them), or did not start from the centre"
                      % len(worked.FIRST_WALK))
        print("the walk stopped after %d ticks" % clear.index(centre), file=sys.stderr)

    def square_now(self):
        img = d.wait_for_screenshot(self.main, lambda shot: square_centre(shot) is not None,
                                    TIMEOUT, "the whole square on the field")
        return square_centre(img)

    def assert_walk_stopped(self, centre):
        self.assertEqual(self.square_now(), centre, "the square still moved after Stop")

    def test_each_event_plays_its_cue(self):
        def start():
            self.app = d.App()
            self.splash, self.main = d.open_main_window(self.app)
        self.segment("main window shown", {"startup"}, start)

        stopped = self.segment("Go Auto, sound on", {"watchthis"},
                               lambda: self.walk_briefly(from_start=True))
        self.assert_walk_stopped(stopped)

        self.toggle_switch()
        stopped = self.segment("Go Auto, sound off", set(), self.walk_briefly)
        self.assert_walk_stopped(stopped)
        self.toggle_switch()

        self.segment("Go Key", {"bell"}, lambda: self.click("&Go Key"))

        # Left as far as it is allowed, then once more: only that one is
        # refused, and only it plays the wall sound.
        x, y = self.square_now()
        allowed = 0
        while x - allowed * worked.KEY_STEP > worked.KEY_MARGIN:
            allowed += 1
        edge = (x - allowed * worked.KEY_STEP, y)
        self.assertGreater(allowed, 10)

        def lefts(n):
            d.key(self.main, *["Left"] * n)
            d.wait_for_screenshot(self.main, lambda img: square_centre(img) == edge, TIMEOUT,
                                  "the square at %s" % (edge,))
        self.segment("Left x %d, all allowed" % allowed, set(), lambda: lefts(allowed))
        self.segment("Left at the edge", {"regret"}, lambda: lefts(1))
        self.assertEqual(self.square_now(), edge, "the refused key moved the square")
        d.key(self.main, "Escape")
        self.toggle_switch()

        # Close: the farewell plays although the switch is off, the splash
        # comes back, and the program ends.
        watcher = d.MapWatcher()
        self.addCleanup(watcher.stop)

        def close():
            self.click("&Close")
            return self.app.wait(TIMEOUT)
        status = self.segment("Close, sound off", {"byebye"}, close)
        self.assertEqual(status, 0)
        watcher.stop()
        self.assertIn(self.splash, watcher.mapped(), "the splash was not shown again on Close")


if __name__ == "__main__":
    unittest.main()
