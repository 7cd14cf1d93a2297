"""A sound server that stops answering never freezes the program.

The test run's own sound server (PulseAudio, or PipeWire with its session
manager and PulseAudio service) is stopped (SIGSTOP) under the running
program:
* each cue then fails, and the error box comes up while the server is still
  stopped (the wait is bounded; the player's tests check its text,
  "Timed out opening ..."), the walk keeps walking and the keys keep
  steering; once the server is resumed (SIGCONT) the cues are heard again;
* a termination signal while a sound waits on the stopped server - Go
  Auto's cue, or the start-up sound as the splash is clicked - ends the
  program within 1 s, by that signal, and no error box shows on the way;
* stopped from before the launch, the splash closed (as a window manager's
  close button does) before the main window opens, while the start-up
  sound's preparation waits on the server: the program ends within 1 s of
  the close, with status 0;
* Close while the server is stopped shows at most one box (the farewell's,
  after the bound) and then the program ends promptly, with status 0;
* stopped while the program starts - longer than the bound, after the
  splash is up, when the start-up sound is prepared - and resumed before
  the splash is clicked: no box, and the start-up sound is heard.

The server is resumed on every path: by the test, by its clean-up, and by a
guardian process that resumes it if this test process dies in any way
(sound_server.stopped()).

Run by CTest (tests/e2e/CMakeLists.txt); skipped when there is no display
or sound server, unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
from boxes import BoxReader  # noqa: E402
import sound_server  # noqa: E402
import xprobe  # noqa: E402
from layout import BUTTONS, ERROR_BOX_TITLE, SPLASH_SIZE, centre_of  # noqa: E402

d.require_desktop()

TIMEOUT = 10.0
# The player's open bound is 5 s; the box must come well before the server
# is resumed, which this test only does once it has seen the box.
BOX_TIMEOUT = 30.0
OPEN_BOUND = 5.0
EXIT_BOUND = 1.0                   # what a termination signal may take
PROMPT = 3.0                       # an ending with nothing left to wait for
PING_TIMEOUT = 0.5                 # a GUI thread this slow to answer is held


class StuckServerTest(unittest.TestCase):

    def setUp(self):
        self.reader = None

    def start(self, read_boxes=False):
        """Starts the program; with read_boxes, its error boxes' text can be
        read (self.box_text)."""
        if read_boxes:
            self.reader = BoxReader()
        self.app = d.App(env=BoxReader.ENV if read_boxes else None)
        self.addCleanup(self.stop_app, self.app)

    def box_text(self):
        return self.reader.text(self.app.proc.pid)

    def stop_app(self, app):
        out = app.output()
        app.stop()
        if out.strip():
            print("\n--- motion-demo output ---\n" + out, file=sys.stderr)

    def open_main_window(self, read_boxes=False):
        self.start(read_boxes)
        self.splash, self.main = d.open_main_window(self.app)

    def click(self, name):
        d.click(self.main, *centre_of(BUTTONS[name]))

    def dismiss_box(self):
        """Waits for the error box that must come up, then presses its OK."""
        box = d.find_window(ERROR_BOX_TITLE, BOX_TIMEOUT, app=self.app)
        d.key(box, "Return")
        d.wait_until(lambda: box not in d.search_windows(ERROR_BOX_TITLE), TIMEOUT,
                     "the box to close")

    def whole_square(self):
        return d.square_centre(d.wait_for_screenshot(
            self.main, lambda img: d.square_centre(img) is not None, TIMEOUT, "the whole square"))

    def square_moves(self, action, what):
        start = self.whole_square()
        action()
        d.wait_for_screenshot(self.main,
                              lambda img: d.square_centre(img) not in (None, start),
                              TIMEOUT, what)

    def heard(self, action, expected):
        """Records while action() runs and 3 s after: were `expected` heard?"""
        recorder = d.Recorder()
        try:
            action()
            time.sleep(3.0)
            samples = recorder.stop()
        finally:
            recorder.stop()
            recorder.discard()
        return expected <= d.matches(samples)

    def test_cues_time_out_and_the_window_goes_on(self):
        self.open_main_window()
        self.click("&Go Key")
        with sound_server.stopped() as server:
            self.square_moves(lambda: d.key(self.main, "Left", "Left", "Left"),
                              "the keys to steer")
            d.key(self.main, "Escape")

            self.click("&Go Auto")
            # Up while the server is still stopped: the wait had a bound.
            self.dismiss_box()
            self.square_moves(lambda: None, "the walk to go on")
            self.click("Stop")
            self.click("&Go Key")
            self.dismiss_box()
            server.resume()

        # The server answers again, and so do the cues. The media thread
        # first finishes what it was stuck on, so a cue at once may still
        # find it busy and say so.
        def go_auto():
            self.click("Stop")
            self.click("&Go Auto")
        deadline = time.monotonic() + 30.0
        while not self.heard(go_auto, {"watchthis"}):
            while d.search_windows(ERROR_BOX_TITLE):
                self.dismiss_box()
            self.assertLess(time.monotonic(), deadline, "no cue heard after the server resumed")
        self.click("Stop")

    def own_windows(self):
        """The program's two windows, shown or not (a window is made before
        its show handler runs)."""
        return set(d.search_windows(d.SPLASH_TITLE, visible=False)
                   + d.search_windows(d.MAIN_TITLE, visible=False))

    def go_auto_waits(self):
        """A click on Go Auto, whose cue waits on the stopped server; returns
        once the program has taken it: its GUI thread is either held by the
        cue (it answers no ping) or free, with the walk moving the square."""
        before = self.whole_square()

        def taken():
            if not xprobe.answers_ping(self.main, PING_TIMEOUT):
                return True
            return d.square_centre(d.screenshot(self.main)) not in (None, before)
        self.click("&Go Auto")
        d.wait_until(taken, TIMEOUT, "the click to be taken")

    def start_up_sound_waits(self):
        """The program started with the server stopped, its splash clicked:
        the main window's start-up sound waits on the server as the window
        opens. Returns once the click is taken: the GUI thread is held (the
        splash answers no ping) or the main window is up."""
        self.start()
        splash = d.find_window(d.SPLASH_TITLE, BOX_TIMEOUT, app=self.app)
        d.click(splash, *centre_of((0, 0) + SPLASH_SIZE))

        def taken():
            return not xprobe.answers_ping(splash, PING_TIMEOUT) or d.search_windows(d.MAIN_TITLE)
        d.wait_until(taken, TIMEOUT, "the click to be taken")

    def test_termination_signal_ends_a_wait_on_the_stopped_server(self):
        # (what waits, what is done before the server stops, what then waits)
        waits = [
            ("Go Auto's cue", self.open_main_window, self.go_auto_waits),
            ("the start-up sound", lambda: None, self.start_up_sound_waits),
        ]
        for name, before, waiting in waits:
            with self.subTest(waiting=name):
                before()
                self.signal_while(waiting)

    def signal_while(self, waiting):
        """SIGTERM while waiting() has a sound wait on the stopped server: the
        program ends within EXIT_BOUND, by the signal, and shows no box."""
        watcher = d.MapWatcher()
        self.addCleanup(watcher.stop)
        with sound_server.stopped():
            waiting()
            self.assertEqual(d.search_windows(ERROR_BOX_TITLE), [],
                             "the box came before the signal could be sent")
            own = self.own_windows()
            self.app.proc.send_signal(signal.SIGTERM)
            status = self.app.wait(EXIT_BOUND)
        self.assertIsNotNone(status, "still running %.0f s after SIGTERM while a sound waited "
                             "on the stopped server" % EXIT_BOUND)
        self.assertEqual(status, -signal.SIGTERM)
        watcher.stop()
        self.assertEqual([w for w in watcher.mapped() if w not in own], [],
                         "a window shown after the signal: an error box")

    def test_closing_the_splash_with_the_server_stopped_from_the_launch(self):
        with sound_server.stopped():
            self.start()
            splash = d.find_window(d.SPLASH_TITLE, BOX_TIMEOUT, app=self.app)
            # Once the splash is up the start-up sound is prepared, and its
            # output waits on the stopped server.
            d.wait_until(lambda: sound_server.waiting_clients() > 0, BOX_TIMEOUT,
                         "the program to wait on the stopped server")
            closed = time.monotonic()
            d.close_window(splash)
            status = self.app.wait(EXIT_BOUND)
            if status is None:
                ended = self.app.wait(BOX_TIMEOUT)
                self.fail("still running %.0f s after its splash was closed; %s"
                          % (EXIT_BOUND, "still running" if ended is None else
                             "ended %.1f s after" % (time.monotonic() - closed)))
        self.assertEqual(status, 0)

    def box_or_end(self, what):
        d.wait_until(lambda: not self.app.running() or d.search_windows(ERROR_BOX_TITLE),
                     BOX_TIMEOUT, what)

    def what_came_next(self, since):
        """For a failure's message: what the program did next, and when."""
        self.box_or_end("the program to end or another box")
        after = time.monotonic() - since
        if self.app.running():
            return "another box %.1f s after the OK: %r" % (after, self.box_text())
        return "its end %.1f s after the OK" % after

    def test_close_while_stopped_shows_at_most_one_box_then_ends(self):
        self.open_main_window(read_boxes=True)
        watcher = d.MapWatcher()
        self.addCleanup(watcher.stop)
        with sound_server.stopped():
            self.click("&Close")
            self.box_or_end("the program to end or the farewell's box")
            if self.app.running():
                self.assertIn("BYEBYE.WAV", self.box_text(), "a box, not the farewell's")
                self.dismiss_box()
            answered = time.monotonic()
            status = self.app.wait(PROMPT)
            self.assertIsNotNone(status, "still running %.0f s after the farewell's box; then %s"
                                 % (PROMPT, self.what_came_next(answered)))
        self.assertEqual(status, 0)
        watcher.stop()
        boxes = [w for w in watcher.mapped() if w not in (self.splash, self.main)]
        self.assertLessEqual(len(boxes), 1, "boxes shown after Close")

    def test_stopped_while_the_program_starts(self):
        with sound_server.stopped():
            self.start(read_boxes=True)
            splash = d.find_window(d.SPLASH_TITLE, BOX_TIMEOUT, app=self.app)
            # The start-up sound is prepared once the splash is up: that
            # preparation must outlast the bound while the server is stopped.
            time.sleep(OPEN_BOUND + 2.0)
        d.wait_until(sound_server.answers, TIMEOUT, "the sound server to answer again")
        recorder = d.Recorder()
        self.addCleanup(recorder.discard)
        self.addCleanup(recorder.stop)
        d.click(splash, *centre_of((0, 0) + SPLASH_SIZE))
        startup = d.reference_features(["startup"])
        deadline = time.monotonic() + TIMEOUT
        while d.match_scores(recorder.samples(), references=startup)["startup"][0] \
                < d.MATCH_THRESHOLD:
            if d.search_windows(ERROR_BOX_TITLE):
                self.fail("an error box instead of the start-up sound: %r" % self.box_text())
            self.assertTrue(self.app.running(), "the program ended")
            self.assertLess(time.monotonic(), deadline, "the start-up sound was not heard")
            time.sleep(0.25)
        self.assertEqual(d.search_windows(ERROR_BOX_TITLE), [], "an error box with the sound")


if __name__ == "__main__":
    unittest.main()
