"""A sound server that stops answering never freezes the program.

The test run's own PulseAudio server is stopped (SIGSTOP) under the running
program: each cue then fails, and the error box comes up while the server is
still stopped (the wait is bounded; the player's tests check its text,
"Timed out opening ..."), the walk keeps walking and the keys keep steering;
once the server is resumed (SIGCONT) the cues are heard again. A termination
signal while a cue waits on the stopped server ends the program with status
0 before the wait's bound has run out.

The server is resumed on every path: by the test, by its clean-up, and by a
guardian process that resumes it if this test process dies in any way.

Run by CTest (tests/e2e/CMakeLists.txt); skipped when there is no display
or sound server, unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import os
import signal
import subprocess
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

d.require_desktop()

RED = (255, 0, 0)
FIELD = (56, 32, 433, 233)         # x, y, width, height in the main window
BUTTONS = {
    "&Close": (384, 271, 81, 26),
    "&Go Auto": (288, 272, 75, 25),
    "Stop": (192, 272, 75, 25),
    "&Go Key": (96, 272, 75, 25),
}
BOX_TITLE = "Motion-demo"          # the error box, titled after the program
TIMEOUT = 10.0
# The player's open bound is 5 s; the box must come well before the server
# is resumed, which this test only does once it has seen the box.
BOX_TIMEOUT = 30.0
OPEN_BOUND = 5.0


def own_pulse_server():
    """The pid of this test run's PulseAudio server: the one started with
    this run's private XDG_RUNTIME_DIR, serving this run's PULSE_SERVER.
    Refuses to guess when that does not single out one process."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    expected_socket = "unix:" + os.path.join(runtime, "pulse", "native")
    if not runtime or os.environ.get("PULSE_SERVER") != expected_socket:
        raise unittest.SkipTest("PULSE_SERVER is not this run's private server")
    mine = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as f:
                if f.read().strip() != "pulseaudio":
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if ("XDG_RUNTIME_DIR=" + runtime).encode() in env:
            mine.append(int(entry))
    if len(mine) != 1:
        raise AssertionError("expected one PulseAudio server in %s, found %s" % (runtime, mine))
    return mine[0]


class StoppedServer:
    """SIGSTOPs the server on entry and SIGCONTs it on exit, whatever
    happens; a guardian process resumes it should this process die first."""

    def __init__(self, pid):
        self.pid = pid
        self.guardian = None

    def __enter__(self):
        self.guardian = subprocess.Popen(
            ["sh", "-c", "while kill -0 %d 2>/dev/null; do sleep 0.2; done; kill -CONT %d"
             % (os.getpid(), self.pid)], stdin=subprocess.DEVNULL)
        os.kill(self.pid, signal.SIGSTOP)
        return self

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)

    def __exit__(self, *exc):
        self.resume()
        self.guardian.kill()
        self.guardian.wait()
        return False


def square_centre(img):
    ys, xs = np.nonzero(np.all(d.crop(img, FIELD) == np.array(RED, np.uint8), axis=2))
    if len(xs) != 100 or xs.max() - xs.min() != 9 or ys.max() - ys.min() != 9:
        return None
    return int(xs.min()) + 5, int(ys.min()) + 5


def in_bounded_wait(pid):
    """Whether the program's GUI thread sleeps in the player's bounded wait:
    poll() or ppoll() on exactly two descriptors (the job's and the abort
    flag's); the event loop polls on more."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 2 and fields[0] in ("7", "271") and int(fields[2], 16) == 2


class StuckServerTest(unittest.TestCase):

    def setUp(self):
        self.server = own_pulse_server()
        self.app = d.App()
        self.addCleanup(self.stop_app)
        self.splash, self.main = d.open_main_window(self.app)

    def stop_app(self):
        out = self.app.output()
        self.app.stop()
        if out.strip():
            print("\n--- motion-demo output ---\n" + out, file=sys.stderr)

    def click(self, name):
        d.click(self.main, *d.centre_of(BUTTONS[name]))

    def dismiss_box(self):
        """Waits for the error box that must come up, then presses its OK."""
        box = d.find_window(BOX_TITLE, BOX_TIMEOUT, app=self.app)
        d.key(box, "Return")
        d.wait_until(lambda: box not in d.search_windows(BOX_TITLE), TIMEOUT, "the box to close")

    def square_moves(self, action, what):
        before = d.wait_for_screenshot(self.main, lambda img: square_centre(img) is not None,
                                       TIMEOUT, "the whole square")
        start = square_centre(before)
        action()
        d.wait_for_screenshot(self.main,
                              lambda img: square_centre(img) not in (None, start),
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
        self.click("&Go Key")
        with StoppedServer(self.server) as server:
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
            while d.search_windows(BOX_TITLE):
                self.dismiss_box()
            self.assertLess(time.monotonic(), deadline, "no cue heard after the server resumed")
        self.click("Stop")

        # Closing while the server is stopped: the farewell and then the
        # splash's clip fail in turn, and the program still ends, cleanly.
        with StoppedServer(self.server):
            self.click("&Close")
            deadline = time.monotonic() + 3 * BOX_TIMEOUT
            while self.app.running():
                try:
                    self.dismiss_box()
                except (AssertionError, subprocess.CalledProcessError):
                    pass   # the program ended meanwhile, taking its box along
                self.assertLess(time.monotonic(), deadline, "the program did not end")
                time.sleep(d.POLL_SECONDS)
            self.assertEqual(self.app.wait(TIMEOUT), 0)

    def test_termination_signal_ends_a_wait_on_the_stopped_server(self):
        with StoppedServer(self.server):
            self.click("&Go Auto")
            d.wait_until(lambda: in_bounded_wait(self.app.proc.pid), TIMEOUT,
                         "the cue to wait on the stopped server")
            self.app.proc.send_signal(signal.SIGTERM)
            # Sooner than the wait's own bound (5 s) could have run out.
            status = self.app.wait(OPEN_BOUND - 1.0)
        self.assertEqual(status, 0, "the program did not end on SIGTERM before the open bound")


if __name__ == "__main__":
    unittest.main()
