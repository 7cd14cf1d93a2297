"""A termination signal ends the program whenever it comes.

* SIGTERM at moments spread over the first 200 ms after exec - while the
  libraries load, while Qt and GStreamer start, while the splash is put up -
  ends the program within 1 s, by SIGTERM (a shell sees 143): before the
  program catches it (its bit in SigCgt of /proc/PID/status, read just
  before the signal is sent) through the signal's default action, after that
  by raising it again once the program has shut down. A crash on the way
  out would end it by another signal.
* SIGTERM while an error box is up before the program's event loop runs (the
  splash's clip is missing) ends it within 1 s, by SIGTERM.

Run by CTest (tests/e2e/CMakeLists.txt); skipped when there is no display,
unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
from layout import ERROR_BOX_TITLE  # noqa: E402

d.require_desktop(sound=False)

LAUNCHES = 25
SPAN = 0.200                       # seconds after exec the signal moments cover
EXIT_BOUND = 1.0                   # what a signal may take to end the program
APPEAR_TIMEOUT = 20.0
SIGTERM_BIT = 1 << (signal.SIGTERM - 1)


def catches_sigterm(pid):
    """Whether the process has a handler for SIGTERM installed."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) & SIGTERM_BIT)
    except OSError:
        pass
    return False


def describe(status):
    if status is None:
        return "still running"
    return "killed by %s" % signal.Signals(-status).name if status < 0 else "exit %d" % status


class SignalMomentsTest(d.AppsTestCase):

    def test_sigterm_at_any_moment_of_the_start(self):
        for i in range(LAUNCHES):
            moment = SPAN * i / (LAUNCHES - 1)
            with self.subTest(ms=round(moment * 1000)):
                app = self.start()
                started = time.monotonic()   # Popen returns once the exec has succeeded
                time.sleep(max(0.0, started + moment - time.monotonic()))
                caught = catches_sigterm(app.proc.pid)
                sent = time.monotonic() - started
                app.proc.send_signal(signal.SIGTERM)
                status = app.wait(EXIT_BOUND)
                print("SIGTERM %5.1f ms after exec, handler %s: %s"
                      % (sent * 1000, "installed" if caught else "not yet", describe(status)),
                      file=sys.stderr)
                self.assertIsNotNone(status, "still running %.0f s after SIGTERM at %.0f ms"
                                     % (EXIT_BOUND, sent * 1000))
                self.assertEqual(status, -signal.SIGTERM, "SIGTERM %s at %.0f ms, then %s"
                                 % ("caught" if caught else "sent", sent * 1000,
                                    describe(status)))

    def program_without_its_clip(self):
        """A copy of the program beside a copy of its media folder that
        lacks the splash's clip: it looks for its media beside itself."""
        top = tempfile.mkdtemp(prefix="motion-demo-noclip-")
        self.addCleanup(shutil.rmtree, top, True)
        shutil.copytree(d.MEDIA_DIR, os.path.join(top, "Media_Files"),
                        ignore=shutil.ignore_patterns(d.CLIP))
        exe = os.path.join(top, "motion-demo")
        shutil.copy2(d.executable(), exe)
        return exe, top

    def test_sigterm_while_the_start_up_error_box_is_up(self):
        exe, folder = self.program_without_its_clip()
        app = self.start(exe=exe, cwd=folder)
        d.find_window(ERROR_BOX_TITLE, APPEAR_TIMEOUT, app=app)
        app.proc.send_signal(signal.SIGTERM)
        status = app.wait(EXIT_BOUND)
        self.assertIsNotNone(status, "still running %.0f s after SIGTERM with the box up"
                             % EXIT_BOUND)
        self.assertEqual(status, -signal.SIGTERM, describe(status))


if __name__ == "__main__":
    unittest.main()
