"""The main window of the real program on an X display: the square steered
with the keyboard up to the left edge while the buttons are locked, the
square sent to a point with a mouse press (its moves waiting for no answer
from the X server), the window's layout as drawn on the screen, and a
termination signal ending the program at once.

Run by CTest (tests/e2e/CMakeLists.txt); skipped when there is no display
or sound server, unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import os
import signal
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
import sound_server  # noqa: E402
import worked_examples as worked  # noqa: E402
from layout import (BUTTONS, CHECKBOX, FIELD, LABEL_AREA, MAIN_SIZE, NAVY, RED,  # noqa: E402
                    SQUARE_REACH, SQUARE_SIDE, centre_of, on_field, square_rect)

d.require_desktop()

TIMEOUT = 10.0                        # for anything the program should do by itself
STILL_SECONDS = 1.0                   # how long "nothing moves" is watched
IDLE_SECONDS = 20.0                   # how long an idle program is watched: past GLib's 15 s


# A press near the left edge: the square takes 41 steps of 5 px from the
# centre and stops within 5 px of it.
FAR_TARGET = (8, 116)
FAR_ARRIVAL = (11, 116)
FAR_MOVES = 41


def x_reader_thread(pid):
    """The program's thread that reads its X connection (Qt names it)."""
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
            if f.read().strip() == "QXcbEventQueue":
                return "/proc/%d/task/%s" % (pid, tid)
    raise AssertionError("no QXcbEventQueue thread in process %d" % pid)


def runs_of(thread):
    """How many times the thread has been put on a CPU so far."""
    with open(thread + "/schedstat") as f:
        return int(f.read().split()[2])


def thread_runs(pid):
    """{thread id: how many times it has been put on a CPU} for the process."""
    runs = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            runs[tid] = runs_of("/proc/%d/task/%s" % (pid, tid))
        except FileNotFoundError:
            pass    # it ended meanwhile
    return runs


def is_colour(img, colour):
    return np.all(img == np.array(colour, np.uint8), axis=-1)


def field_of(img):
    return d.crop(img, FIELD)


def square_box(img):
    """(x0, x1, y0, y1), inclusive, of the red pixels on the field in field
    coordinates, or None when there are none."""
    ys, xs = np.nonzero(is_colour(field_of(img), RED))
    if len(xs) == 0:
        return None
    return int(xs.min()), int(xs.max()), int(ys.min()), int(ys.max())


def box_around(centre):
    """The square's pixels for a centre, inclusive, in field coordinates:
    centre - 5 .. centre + 4."""
    cx, cy = centre
    low, high = SQUARE_REACH, SQUARE_SIDE - SQUARE_REACH - 1
    return cx - low, cx + high, cy - low, cy + high


def field_problems(img, centre):
    """What is wrong with the field for a square centred at centre: red
    exactly on the square, navy everywhere else. An empty string when right."""
    x0, x1, y0, y1 = box_around(centre)
    field = field_of(img)
    expected_red = np.zeros(field.shape[:2], bool)
    expected_red[y0:y1 + 1, x0:x1 + 1] = True
    red = is_colour(field, RED)
    navy = is_colour(field, NAVY)
    problems = []
    if not red[expected_red].all():
        problems.append("%d square pixels are not red" % int((~red & expected_red).sum()))
    wrong = ~expected_red & ~navy
    if wrong.any():
        ys, xs = np.nonzero(wrong)
        problems.append("%d pixels off the square are not navy, e.g. field (%d,%d) = %s"
                        % (len(xs), xs[0], ys[0], field[ys[0], xs[0]].tolist()))
    return "; ".join(problems)


class MotionTest(unittest.TestCase):

    def setUp(self):
        self.app = d.App()
        self.addCleanup(self.stop_app)
        self.splash, self.main = d.open_main_window(self.app)
        self.initial = self.wait_square_at(worked.START, "the square at the start")

    def stop_app(self):
        out = self.app.output()
        self.app.stop()
        if out.strip():
            print("\n--- motion-demo output ---\n" + out, file=sys.stderr)

    def wait_square_at(self, centre, what, timeout=TIMEOUT):
        """The first screenshot with the square's red exactly where a square
        centred at centre belongs."""
        box = box_around(centre)
        try:
            return d.wait_for_screenshot(self.main, lambda img: square_box(img) == box,
                                         timeout, what)
        except AssertionError:
            self.fail("%s: red at %s, expected %s (field x0, x1, y0, y1)"
                      % (what, square_box(d.screenshot(self.main)), box))

    def assert_still(self, before, what):
        """Watches the field for STILL_SECONDS: it must stay as in before."""
        deadline = time.monotonic() + STILL_SECONDS
        while time.monotonic() < deadline:
            time.sleep(0.2)
            now = d.screenshot(self.main)
            self.assertTrue(np.array_equal(field_of(now), field_of(before)),
                            "%s: the field changed, square now at %s"
                            % (what, square_box(now)))

    def click_button(self, name):
        d.click(self.main, *centre_of(BUTTONS[name]))

    def test_keyboard_steering_locks_buttons_and_stops_at_the_edge(self):
        before = self.initial
        self.click_button("&Go Key")
        # Every button takes its disabled look; the hint is written in red.
        locked = d.wait_for_screenshot(
            self.main,
            lambda img: all(not np.array_equal(d.crop(img, r), d.crop(before, r))
                            for r in BUTTONS.values()),
            TIMEOUT, "all four buttons to change their look after Go Key")
        self.assertTrue(is_colour(d.crop(locked, LABEL_AREA), RED).any(),
                        "no red hint next to the field's top-left")

        # After the moving presses the rest are refused, so the square stays
        # at the edge however many arrive.
        stop = worked.LEFT_STOP
        d.key(self.main, *["Left"] * (worked.LEFT_MOVES + 8))
        img = self.wait_square_at(stop, "the square at the left edge after %d Left"
                                  % (worked.LEFT_MOVES + 8))
        self.assertEqual(field_problems(img, stop), "")
        self.assertTrue(is_colour(d.crop(img, square_rect(stop)), RED).all())

        # A click on the disabled "&Go Auto" does not start the walk.
        self.click_button("&Go Auto")
        self.assert_still(img, "after clicking the disabled Go Auto")

        # Esc gives the buttons back: they lose the disabled look ("Stop",
        # neither under the mouse nor focused, looks as before), the hint
        # goes, and "&Go Auto" starts the walk.
        d.key(self.main, "Escape")
        back = d.wait_for_screenshot(
            self.main,
            lambda shot: np.array_equal(d.crop(shot, BUTTONS["Stop"]), d.crop(before, BUTTONS["Stop"]))
            and all(not np.array_equal(d.crop(shot, r), d.crop(locked, r)) for r in BUTTONS.values()),
            TIMEOUT, "the buttons to lose their disabled look after Esc")
        self.assertFalse(is_colour(d.crop(back, LABEL_AREA), RED).any(), "the hint stayed")
        self.assertEqual(square_box(back), box_around(worked.LEFT_STOP))
        self.click_button("&Go Auto")
        d.wait_for_screenshot(
            self.main, lambda shot: not np.array_equal(field_of(shot), field_of(back)),
            TIMEOUT, "the square to move after Go Auto")
        self.click_button("Stop")

    def test_mouse_press_sends_the_square_to_the_point(self):
        # Seeking takes 5 px steps until within 5 px of the pressed point.
        d.click(self.main, *on_field(worked.SEEK_TARGET))
        img = self.wait_square_at(worked.SEEK_ARRIVAL, "the square near the pressed point %s"
                                  % (worked.SEEK_TARGET,))
        self.assertEqual(field_problems(img, worked.SEEK_ARRIVAL), "")
        self.assert_still(img, "after arriving")

    def test_moves_wait_for_no_answer_from_the_display(self):
        # Each move repaints where the square was a tick before. A repaint
        # that first waits for the X server's answer (as Qt's shared memory
        # drawing does) wakes the thread that reads the X connection at
        # every tick; the square's trip must not wake it more than the press
        # that started it does.
        reader = x_reader_thread(self.app.proc.pid)
        woken = runs_of(reader)
        d.click(self.main, *on_field(FAR_TARGET))
        self.wait_square_at(FAR_ARRIVAL, "the square at the far point %s" % (FAR_TARGET,))
        woken = runs_of(reader) - woken
        self.assertLess(woken, FAR_MOVES // 2,
                        "the X connection's reader woke %d times over %d moves"
                        % (woken, FAR_MOVES))

    def test_layout_on_screen(self):
        img = self.initial
        self.assertEqual(img.shape[:2], (MAIN_SIZE[1], MAIN_SIZE[0]))
        fx, fy, fw, fh = FIELD

        # The navy field: its bounds, and nothing else on it but the square.
        ys, xs = np.nonzero(is_colour(img, NAVY))
        self.assertEqual((xs.min(), ys.min(), xs.max(), ys.max()),
                         (fx, fy, fx + fw - 1, fy + fh - 1))
        self.assertEqual(field_problems(img, worked.START), "")
        self.assertTrue(is_colour(d.crop(img, square_rect(worked.START)), RED).all())

        # The window's background: the most common colour off the field.
        off_field = np.ones(img.shape[:2], bool)
        off_field[fy:fy + fh, fx:fx + fw] = False
        colours, counts = np.unique(img[off_field], axis=0, return_counts=True)
        background = colours[counts.argmax()]
        drawn = np.any(img != background, axis=2)

        # Each button fills its rectangle: its edges (but for the rounded
        # corner pixels) are drawn, the pixels just outside are background.
        for name, (x, y, w, h) in BUTTONS.items():
            with self.subTest(name):
                edges = np.concatenate([drawn[y, x + 1:x + w - 1], drawn[y + h - 1, x + 1:x + w - 1],
                                        drawn[y + 1:y + h - 1, x], drawn[y + 1:y + h - 1, x + w - 1]])
                self.assertTrue(edges.all(), "%d edge pixels of the button are background"
                                % int((~edges).sum()))
                outside = np.concatenate([drawn[y - 1, x - 1:x + w + 1], drawn[y + h, x - 1:x + w + 1],
                                          drawn[y:y + h, x - 1], drawn[y:y + h, x + w]])
                self.assertFalse(outside.any(), "%d pixels just outside the button are drawn"
                                 % int(outside.sum()))

        # The check box starts at its rectangle's left edge.
        cx, cy, cw, ch = CHECKBOX
        self.assertTrue(drawn[cy:cy + ch, cx].any(), "nothing drawn at the check box's left edge")
        self.assertFalse(drawn[cy:cy + ch, cx - 1].any(), "drawn left of the check box")

        # Nothing is drawn off the field but the buttons and the check box.
        allowed = ~off_field
        for x, y, w, h in [*BUTTONS.values(), CHECKBOX]:
            allowed[y:y + h, x:x + w] = True
        stray = drawn & ~allowed
        if stray.any():
            ys, xs = np.nonzero(stray)
            self.fail("%d pixels drawn outside every control, within x %d..%d, y %d..%d"
                      % (len(xs), xs.min(), xs.max(), ys.min(), ys.max()))

    def test_idle_program_runs_no_thread(self):
        # Once the start-up sound has played and its stream is given back,
        # nothing in the program has a reason to run: no timer ticks, no
        # stream is asked for sound, and no media thread waits out an idle
        # limit (GLib's pool ends a waiting thread after 15 s if not told
        # otherwise, waking the program long after it went quiet).
        pid = self.app.proc.pid
        d.wait_until(lambda: sound_server.streams_of(pid), TIMEOUT, "the start-up sound's stream")
        d.wait_until(lambda: sound_server.streams_of(pid) == [], TIMEOUT,
                     "the start-up sound's stream given back")
        before = thread_runs(pid)
        time.sleep(IDLE_SECONDS)
        after = thread_runs(pid)
        woken = ["%s (%s)" % (tid, "ended" if tid not in after else "%d times" % (after[tid] - runs))
                 for tid, runs in before.items() if after.get(tid) != runs]
        woken += ["%s (new)" % tid for tid in after if tid not in before]
        self.assertEqual(woken, [], "threads ran in %.0f s of idle" % IDLE_SECONDS)

    def test_sigterm_ends_at_once_without_farewell_or_splash(self):
        watcher = d.MapWatcher()
        self.addCleanup(watcher.stop)
        recorder = d.Recorder()
        self.addCleanup(recorder.discard)
        self.addCleanup(recorder.stop)
        # The start-up sound may still be playing: its tail does no harm.
        self.app.proc.send_signal(signal.SIGTERM)
        status = self.app.wait(TIMEOUT)
        self.assertIsNotNone(status, "still running %.0f s after SIGTERM" % TIMEOUT)
        self.assertEqual(status, -signal.SIGTERM)
        # Whatever it played reaches the sink's monitor within ~2 s.
        time.sleep(2.5)
        watcher.stop()
        scores = d.match_scores(recorder.stop())
        print("after SIGTERM: " + ", ".join("%s %.2f" % (n, s) for n, (s, _) in scores.items()),
              file=sys.stderr)
        self.assertNotIn(self.splash, watcher.mapped(), "the splash was shown again after SIGTERM")
        self.assertLess(scores["byebye"][0], d.MATCH_THRESHOLD, "the farewell was heard")


if __name__ == "__main__":
    unittest.main()
