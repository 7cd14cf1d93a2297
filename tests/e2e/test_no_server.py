"""The program on a desktop with no sound server at all.

Started with PULSE_SERVER naming a socket nobody listens on, the splash and
its clip (which has no sound) work as ever. Every sound after that - the
start-up sound when the splash is clicked, the bell of keyboard steering,
the walk's "watch this", the farewell - shows one error box per user action
and no more, its text starting "No sound output is available" (read through
AT-SPI, as a screen reader reads it). The box comes at once (within
NO_OUTPUT_BOUND of the action): nothing waits for a server that might be on
its way. After its OK the window goes on (a press on the field moves the
square, the walk walks), and after Close (whose farewell may show one box)
the program ends promptly with status 0.

Run by CTest (tests/e2e/CMakeLists.txt); skipped when there is no display,
unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import os
import shutil
import socket
import sys
import tempfile
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
from boxes import BoxReader  # noqa: E402
from layout import BUTTONS, ERROR_BOX_TITLE, SPLASH_SIZE, centre_of, on_field  # noqa: E402
from worked_examples import SEEK_ARRIVAL, SEEK_TARGET, START  # noqa: E402

d.require_desktop(sound=False)

APPEAR_TIMEOUT = 20.0
TIMEOUT = 10.0
# "Promptly": the program has nothing left to do once the last box is gone.
PROMPT = 3.0
CLIP_GREEN = (42, 106, 68)        # the clip's background (tools/make-media)
NO_OUTPUT = "No sound output is available"
# "At once": about a tenth of a second on an idle machine; the bound leaves
# room for a busy one, and none for waiting on a server that never comes.
NO_OUTPUT_BOUND = 1.0
FRAME_MARGIN = 2.0                # mean pixel difference telling two frames apart


def shows_clip_past_its_first_frame(shot):
    """Whether the splash shows a frame of the clip nearer to a later frame
    than to the first: the clip plays (its last frame stays up at its end)."""
    frames = d.clip_frames().astype(np.int16)
    fh, fw = frames.shape[1:3]
    green = np.all(np.abs(shot.astype(int) - CLIP_GREEN) <= 40, axis=2)
    if green.sum() <= 2000:
        return False
    ys, xs = np.nonzero(green)
    x, y = int(xs.min()), int(ys.min())   # the clip's top-left corner is green
    picture = shot[y:y + fh, x:x + fw].astype(np.int16)
    if picture.shape != frames.shape[1:]:
        return False
    errors = np.abs(frames - picture).mean(axis=(1, 2, 3))
    return errors[0] - errors.min() >= FRAME_MARGIN


class NoSoundServerTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="motion-demo-noserver-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.watcher = d.MapWatcher()
        self.addCleanup(self.watcher.stop)
        self.reader = BoxReader()
        self.app = d.App(env=dict(self.without_server(), **BoxReader.ENV))
        self.addCleanup(self.stop_app)
        self.answered = []

    def without_server(self):
        """The environment of a desktop whose sound server has gone: the
        socket is there, nothing listens on it, and no client may start a
        server of its own."""
        path = os.path.join(self.folder, "native")
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(path)
        config = os.path.join(self.folder, "client.conf")
        with open(config, "w") as f:
            f.write("autospawn = no\n")
        return {"PULSE_SERVER": "unix:" + path, "PULSE_CLIENTCONFIG": config}

    def stop_app(self):
        out = self.app.output()
        self.app.stop()
        if out.strip():
            print("\n--- motion-demo output ---\n" + out, file=sys.stderr)

    def boxes_shown(self, *windows):
        """How many times a window other than the program's two has been shown."""
        return sum(1 for w in self.watcher.mapped() if w not in windows)

    def answer_box(self, what, asked=None):
        """Waits for the error box that `what` must bring, checks its text and
        presses its OK. With asked, the time.monotonic() of the action: the
        box came within NO_OUTPUT_BOUND of it."""
        try:
            box = d.find_window(ERROR_BOX_TITLE, APPEAR_TIMEOUT, app=self.app)
        except AssertionError as e:
            raise AssertionError("no error box for %s: %s" % (what, e)) from None
        if asked is not None:
            after = time.monotonic() - asked
            self.assertLessEqual(after, NO_OUTPUT_BOUND,
                                 "the box for %s came %.1f s after the action" % (what, after))
        text = self.reader.text(self.app.proc.pid)
        self.answered.append("%s: %r" % (what, text))
        self.assertTrue(text.startswith(NO_OUTPUT), "the box for %s says %r" % (what, text))
        d.key(box, "Return")
        d.wait_until(lambda: box not in d.search_windows(ERROR_BOX_TITLE), TIMEOUT,
                     "the box for %s to close" % what)

    def assert_boxes(self, count, windows):
        self.assertEqual(d.search_windows(ERROR_BOX_TITLE), [], "a box is still up")
        self.assertEqual(self.boxes_shown(*windows), count,
                         "boxes shown for %d sounds (%s)" % (count, ", ".join(self.answered)))

    def square_at(self, main, centre, what):
        d.wait_for_screenshot(main, lambda img: d.square_centre(img) == centre, TIMEOUT, what)

    def click(self, main, name):
        d.click(main, *centre_of(BUTTONS[name]))

    def test_each_sound_shows_one_box_and_the_program_goes_on(self):
        splash = d.find_window(d.SPLASH_TITLE, APPEAR_TIMEOUT, app=self.app)
        d.wait_for_screenshot(splash, shows_clip_past_its_first_frame, TIMEOUT,
                              "the splash to play its clip")
        self.assertEqual(self.boxes_shown(splash), 0, "a box before the first sound")

        asked = time.monotonic()
        d.click(splash, *centre_of((0, 0) + SPLASH_SIZE))
        # The box may come before the main window is mapped.
        self.answer_box("the start-up sound", asked)
        main = d.find_window(d.MAIN_TITLE, APPEAR_TIMEOUT, app=self.app)
        self.square_at(main, START, "the square at the start")

        # Keyboard steering: its bell fails, and like any failed sound it
        # ends the click's handler there: the buttons stay.
        asked = time.monotonic()
        self.click(main, "&Go Key")
        self.answer_box("the bell of Go Key", asked)
        self.assert_boxes(2, (splash, main))

        # A press on the field needs no sound: the square travels there.
        d.click(main, *on_field(SEEK_TARGET))
        self.square_at(main, SEEK_ARRIVAL, "the square to travel to the press")

        # The walk's first ticks from there stay well clear of the walls
        # (worked_examples.FIRST_WALK): its sound's box and no other.
        asked = time.monotonic()
        self.click(main, "&Go Auto")
        self.answer_box("Go Auto's sound", asked)
        d.wait_for_screenshot(main, lambda img: d.square_centre(img) not in (None, SEEK_ARRIVAL),
                              TIMEOUT, "the walk to move the square")
        self.click(main, "Stop")
        self.assert_boxes(3, (splash, main))

        # Close: the farewell may show its box; then the program ends.
        self.click(main, "&Close")
        d.wait_until(lambda: not self.app.running() or d.search_windows(ERROR_BOX_TITLE),
                     APPEAR_TIMEOUT, "the program to end or the farewell's box")
        if self.app.running():
            self.answer_box("the farewell")
        status = self.app.wait(PROMPT)
        self.assertIsNotNone(status, "still running %.0f s after the last box" % PROMPT)
        self.assertEqual(status, 0)
        self.watcher.stop()
        self.assertLessEqual(self.boxes_shown(splash, main), 4,
                             "boxes shown for 4 sounds (%s)" % ", ".join(self.answered))


if __name__ == "__main__":
    unittest.main()
