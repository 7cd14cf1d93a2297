"""The real program's command line, as a user meets it in a terminal.

--help, --version and a command line the program does not understand are
answered at once, before any window: the program is given the X platform
and no display, where making its application object would fail, and still
answers with status 0 (or, refused, a non-zero one and the way to --help on
standard error). --version names the version of the Debian changelog.

Qt's own options still reach Qt: started with -display and an empty DISPLAY
in its environment, the program puts its splash on that display. That part needs
an X display and is skipped without one, unless MOTION_DEMO_E2E_REQUIRED=1.

Run by CTest (tests/commandline/CMakeLists.txt).
"""

import os
import re
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import desktop as d  # noqa: E402

TIMEOUT = 20.0


def changelog_version():
    with open(os.path.join(d.REPO_ROOT, "debian", "changelog"), encoding="utf-8") as f:
        return re.match(r"motion-demo \(([^)-]+)", f.readline()).group(1)


def run_without_display(*args):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["QT_QPA_PLATFORM"] = "xcb"
    return subprocess.run([d.executable(), *args], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=TIMEOUT)


class AnsweredWithoutAWindowTest(unittest.TestCase):

    def test_help(self):
        for option in ("--help", "-h"):
            with self.subTest(option):
                r = run_without_display(option)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                self.assertTrue(r.stdout.startswith("Usage: motion-demo [options]\n"), r.stdout)
                for mentioned in ("--help", "--version", "-platform"):
                    self.assertIn(mentioned, r.stdout)

    def test_version_is_the_changelogs(self):
        r = run_without_display("--version")
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (0, "motion-demo %s\n" % changelog_version(), ""))

    def test_refused(self):
        for args in (["--frobnicate"], ["-platform", "offscreen", "--frobnicate"], ["clip.avi"]):
            with self.subTest(args):
                r = run_without_display(*args)
                self.assertNotEqual(r.returncode, 0)
                self.assertGreater(r.returncode, 0, "ended by a signal, not refused")
                self.assertEqual(r.stdout, "")
                self.assertRegex(r.stderr, r"^motion-demo: .*'(frobnicate|clip\.avi)'.*\n"
                                           r"Try 'motion-demo --help' for more information\.\n$")


class QtOptionsReachQtTest(unittest.TestCase):

    def test_display_option(self):
        missing = d.missing_prerequisites(sound=False)
        if missing:
            if os.environ.get("MOTION_DEMO_E2E_REQUIRED") == "1":
                self.fail("no X display: " + "; ".join(missing))
            self.skipTest("no X display: " + "; ".join(missing))
        # An empty DISPLAY is none: only the option names the display.
        app = d.App(args=["-display", os.environ["DISPLAY"]],
                    env={"DISPLAY": "", "WAYLAND_DISPLAY": "", "QT_QPA_PLATFORM": "xcb"})
        self.addCleanup(app.stop)
        d.find_window(d.SPLASH_TITLE, TIMEOUT, app=app)
        app.proc.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait(TIMEOUT), -signal.SIGTERM, app.output())


if __name__ == "__main__":
    unittest.main()
