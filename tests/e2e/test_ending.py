"""How the real program ends, and keyboard steering that survives the focus,
on an X display with a real sound server.

* Closed while the walk runs along a wall, with clicks on the splash while
  the farewell plays: "bye bye" is heard whole and no other cue after the
  close, the main window is never shown again, and the program exits with 0.
* An arrow repeated against a wall with the sound on: every screenshot shows
  the square (each key erases and redraws it around opening the wall sound).
* Keyboard steering after a click on the sound switch, and after a failed
  wall sound's error box has been dismissed: the arrows still steer, Esc
  still gives the buttons back.
* SIGTERM, SIGINT and SIGHUP in every state - splash, main window, an error
  box open, the farewell - end the program promptly and by that signal, as
  a shell expects (143, 130, 129); SIGHUP ignored by its starter (nohup)
  stays ignored.

Run by CTest (tests/e2e/CMakeLists.txt); skipped when there is no display
or sound server, unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
from layout import BUTTONS, CHECKBOX, ERROR_BOX_TITLE  # noqa: E402
from worked_examples import KEY_MARGIN, KEY_STEP  # noqa: E402

d.require_desktop()

TIMEOUT = 10.0                        # for anything the program should do by itself
EXIT_TIMEOUT = 10.0                   # generous: a signal ends the program at once
SINK_LATENCY = 2.5                    # what reaches the sink's monitor comes this late


square_centre = d.square_centre


def describe(scores):
    return ", ".join("%s %.2f at %.1f s" % (n, s, t) for n, (s, t) in scores.items())


def write_tone(path, seconds, rate=22050):
    """A 16-bit mono WAV of a plain tone."""
    t = np.arange(int(seconds * rate)) / rate
    samples = (0.3 * 32767 * np.sin(2 * np.pi * 440 * t)).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


class EndingTest(d.AppsTestCase):

    def media_folder(self, change):
        """A folder holding a copy of Media_Files with change(folder) applied:
        started there, the program's relative cue names resolve to the copy."""
        top = tempfile.mkdtemp(prefix="motion-demo-media-")
        self.addCleanup(shutil.rmtree, top, True)
        media = os.path.join(top, "Media_Files")
        shutil.copytree(d.MEDIA_DIR, media)
        change(media)
        return top

    def click(self, wid, name):
        d.click(wid, *d.centre_of(BUTTONS[name]))

    def steer_to_left_wall(self, main):
        """Keyboard steering from the centre to the left edge (x = 6)."""
        img = d.wait_for_screenshot(main, lambda shot: square_centre(shot) is not None,
                                    TIMEOUT, "the whole square")
        x, y = square_centre(img)
        self.click(main, "&Go Key")
        presses = 0
        while x - presses * KEY_STEP > KEY_MARGIN:
            presses += 1
        edge = (x - presses * KEY_STEP, y)
        d.key(main, *["Left"] * presses)
        d.wait_for_screenshot(main, lambda shot: square_centre(shot) == edge, TIMEOUT,
                              "the square at the left edge %s" % (edge,))
        return edge

    # ------------------------------------------------------------ the ending

    def test_close_while_walking_along_a_wall_then_clicks_on_the_splash(self):
        app = self.start()
        splash, main = d.open_main_window(app)
        # From the left edge the walk's first step (-25 across) hits the wall
        # and half of the later ones do: a wall sound every few ticks.
        edge = self.steer_to_left_wall(main)
        d.key(main, "Escape")
        self.click(main, "&Go Auto")
        d.wait_for_screenshot(main, lambda shot: square_centre(shot) not in (None, edge), TIMEOUT,
                              "the walk to move the square")

        watcher = d.MapWatcher()
        self.addCleanup(watcher.stop)
        recorder = d.Recorder()
        self.addCleanup(recorder.discard)
        self.addCleanup(recorder.stop)
        self.click(main, "&Close")
        d.wait_until(lambda: splash in watcher.mapped(), TIMEOUT, "the splash to show again")
        clicks = 0
        while app.running() and clicks < 6:
            d.click(splash, 30 + 35 * clicks, 40 + 20 * clicks)
            clicks += 1
        status = app.wait(EXIT_TIMEOUT)
        self.assertIsNotNone(status, "still running %.0f s after Close" % EXIT_TIMEOUT)
        self.assertEqual(status, 0)
        time.sleep(SINK_LATENCY)
        watcher.stop()
        scores = d.match_scores(recorder.stop())
        print("after Close (%d clicks on the splash): %s" % (clicks, describe(scores)),
              file=sys.stderr)

        self.assertNotIn(main, watcher.mapped(), "the main window showed again after Close")
        self.assertGreaterEqual(scores["byebye"][0], d.MATCH_THRESHOLD,
                                "the farewell was not heard whole: " + describe(scores))
        others = [n for n, (s, _) in scores.items() if n != "byebye" and s >= d.MATCH_THRESHOLD]
        self.assertEqual(others, [], "heard after Close: " + describe(scores))

    # ------------------------------------------------------------ no flicker

    def test_arrow_repeated_against_a_wall_keeps_the_square_on_screen(self):
        app = self.start()
        _, main = d.open_main_window(app)
        edge = self.steer_to_left_wall(main)

        # Every press is refused: erase, open and play the wall sound, redraw.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], check=True)
        typing = subprocess.Popen(["xdotool", "key", "--delay", "15", *["Left"] * 150])
        self.addCleanup(lambda: typing.poll() is None and typing.kill())
        shots = missing = 0
        while typing.poll() is None or shots < 20:
            if shots >= 300:
                break
            centre = square_centre(d.screenshot(main))
            shots += 1
            if centre != edge:
                missing += 1
        print("%d screenshots while Left repeated at the wall, %d without the square"
              % (shots, missing), file=sys.stderr)
        self.assertEqual(missing, 0, "the square was missing or misplaced in %d of %d screenshots"
                         % (missing, shots))

    # ------------------------------------------------------------ steering keeps the keys

    def assert_steers_then_gives_back(self, main, at):
        """From centre at, Right then Down move the square; Esc gives the
        buttons back: "&Go Auto" loses its disabled look."""
        target = (at[0] + KEY_STEP, at[1] + KEY_STEP)
        d.key(main, "Right", "Down")
        locked = d.wait_for_screenshot(main, lambda shot: square_centre(shot) == target, TIMEOUT,
                                       "the square steered to %s" % (target,))
        go_auto = BUTTONS["&Go Auto"]
        d.key(main, "Escape")
        d.wait_for_screenshot(main, lambda shot: not np.array_equal(d.crop(shot, go_auto),
                                                                    d.crop(locked, go_auto)),
                              TIMEOUT, "Esc to give the buttons back")

    def test_steering_after_a_click_on_the_sound_switch(self):
        app = self.start()
        _, main = d.open_main_window(app)
        at = square_centre(d.wait_for_screenshot(main, lambda shot: square_centre(shot) is not None,
                                                 TIMEOUT, "the whole square"))
        self.click(main, "&Go Key")
        before = d.crop(d.screenshot(main), CHECKBOX)
        d.click(main, *d.centre_of(CHECKBOX))
        d.wait_for_screenshot(main, lambda shot: not np.array_equal(d.crop(shot, CHECKBOX), before),
                              TIMEOUT, "the sound switch to take the click")
        self.assert_steers_then_gives_back(main, at)

    def test_steering_after_a_failed_wall_sound(self):
        folder = self.media_folder(lambda m: os.remove(os.path.join(m, "YOULLREGRETTHAT.WAV")))
        app = self.start(cwd=folder)
        _, main = d.open_main_window(app)
        edge = self.steer_to_left_wall(main)
        d.key(main, "Left")  # refused: the wall sound fails, its box comes up
        box = d.find_window(ERROR_BOX_TITLE, TIMEOUT, app=app)
        self.assertIsNone(square_centre(d.screenshot(main)), "the failed key's erase is not shown")
        d.key(box, "Return")
        d.wait_until(lambda: not d.search_windows(ERROR_BOX_TITLE), TIMEOUT, "the box to go")
        self.assert_steers_then_gives_back(main, edge)

    # ------------------------------------------------------------ signals

    def states(self):
        """(name, how to reach it from a fresh start) for each state a
        termination signal may find the program in."""
        def no_bell():
            return self.media_folder(lambda m: os.remove(os.path.join(m, "bell.wav")))

        def long_farewell():
            return self.media_folder(lambda m: write_tone(os.path.join(m, "BYEBYE.WAV"), 12.0))

        def splash(app):
            d.find_window(d.SPLASH_TITLE, 20.0, app=app)

        def main_window(app):
            d.open_main_window(app)

        def error_box(app):
            _, main = d.open_main_window(app)
            self.click(main, "&Go Key")
            d.find_window(ERROR_BOX_TITLE, TIMEOUT, app=app)

        def farewell(app):
            splash_id, main = d.open_main_window(app)
            watcher = d.MapWatcher()
            try:
                self.click(main, "&Close")
                d.wait_until(lambda: splash_id in watcher.mapped(), TIMEOUT,
                             "the splash to show again")
            finally:
                watcher.stop()

        return [("splash", None, splash), ("main window", None, main_window),
                ("error box", no_bell, error_box), ("farewell", long_farewell, farewell)]

    def test_termination_signals_end_every_state_by_that_signal(self):
        for state, folder, reach in self.states():
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                with self.subTest(state=state, signal=sig.name):
                    app = self.start(cwd=folder() if folder else None)
                    reach(app)
                    self.assertTrue(app.running(), "the program ended before the signal")
                    sent = time.monotonic()
                    app.proc.send_signal(sig)
                    status = app.wait(EXIT_TIMEOUT)
                    print("%-12s %-8s exit %s after %.2f s" % (state, sig.name, status,
                                                                time.monotonic() - sent),
                          file=sys.stderr)
                    self.assertIsNotNone(status, "still running %.0f s after %s"
                                         % (EXIT_TIMEOUT, sig.name))
                    self.assertEqual(status, -sig)

    def test_sighup_ignored_under_nohup(self):
        app = self.start(exe="nohup", args=[d.executable()])
        splash = d.find_window(d.SPLASH_TITLE, 20.0, app=app)
        app.proc.send_signal(signal.SIGHUP)
        # Still serving events after the signal: a click brings the main window.
        d.click(splash, 122, 94)
        d.find_window(d.MAIN_TITLE, TIMEOUT, app=app)
        self.assertTrue(app.running())
        app.proc.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait(EXIT_TIMEOUT), -signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
