"""Both windows as a screen reader meets them: read through AT-SPI, the
desktop's accessibility bus, from outside the real program.

A private D-Bus session (whose accessibility bus the AT-SPI launcher starts
on demand) and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 stand in for a desktop
with a screen reader running. The test asserts the roles, names and actions
of both windows and their controls (each control with a caption named by
it, as a voice-control user would say it; the player and the timers left
out), passes the splash by its press action, and starts and stops the walk
through the actions of the buttons found by those names ("Go Auto", "Stop"),
watching the square on the X display.

Run by CTest (tests/a11y/CMakeLists.txt); skipped without an X display,
unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import desktop as d  # noqa: E402
import worked_examples as worked  # noqa: E402
from session_bus import SessionBus  # noqa: E402

d.require_desktop(sound=False)

pyatspi = None  # imported once the private bus is in the environment

TIMEOUT = 20.0
SPLASH = ("frame", d.SPLASH_TITLE)
MAIN = ("frame", d.MAIN_TITLE)
SPLASH_CHILDREN = [("panel", "Видеозаставка")]
MAIN_CHILDREN = [
    ("canvas", "Поле"),
    ("label", ""),
    ("push button", "Close"),
    ("push button", "Go Auto"),
    ("push button", "Stop"),
    ("push button", "Go Key"),
    ("check box", "Звук"),
]
START_CENTRE = worked.START
square_centre = d.square_centre


def describe(node):
    return (node.getRoleName(), node.name)


def actions(node):
    action = node.queryAction()
    return {action.getName(i): i for i in range(action.nActions)}


class AtSpiTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        global pyatspi
        cls.runtime = tempfile.mkdtemp(prefix="motion-demo-a11y-")
        os.chmod(cls.runtime, 0o700)
        cls.bus = SessionBus(cls.runtime)
        address = cls.bus.__enter__()
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=address, XDG_RUNTIME_DIR=cls.runtime)
        # pyatspi calls GObject methods that are marked deprecated; not ours to fix.
        warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")
        import pyatspi as module
        pyatspi = module
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        cls.log = open(os.path.join(cls.runtime, "motion-demo.log"), "w+b")
        cls.proc = subprocess.Popen([os.path.abspath(d.executable())], cwd=d.REPO_ROOT, env=env,
                                    stdin=subprocess.DEVNULL, stdout=cls.log,
                                    stderr=subprocess.STDOUT)

    @classmethod
    def tearDownClass(cls):
        if cls.proc.poll() is None:
            cls.proc.kill()
        cls.proc.wait()
        cls.log.seek(0)
        out = cls.log.read().decode("utf-8", "replace")
        if out.strip():
            print("\n--- motion-demo output ---\n" + out, file=sys.stderr)
        cls.log.close()
        cls.bus.__exit__()
        shutil.rmtree(cls.runtime, True)

    def running(self):
        return self.proc.poll() is None

    def window(self, role_and_name, showing=True):
        """The program's window with this role and name, polled for."""
        def find():
            for app in pyatspi.Registry.getDesktop(0):
                if app is None:
                    continue
                for win in app:
                    if win is not None and describe(win) == role_and_name and \
                            (not showing or win.getState().contains(pyatspi.STATE_SHOWING)):
                        return win
            return None
        found = [None]

        def look():
            found[0] = find()
            return found[0] is not None
        try:
            d.wait_until(lambda: look() or not self.running(), TIMEOUT, "the window %r" % (role_and_name,))
        except AssertionError:
            seen = [describe(win) for app in pyatspi.Registry.getDesktop(0) if app for win in app if win]
            raise AssertionError("no window %r; the desktop has %r" % (role_and_name, seen))
        self.assertTrue(self.running(), "the program exited")
        return found[0]

    def children(self, node):
        return [describe(child) for child in node]

    def test_windows_controls_and_actions(self):
        splash = self.window(SPLASH)
        self.assertEqual(self.children(splash), SPLASH_CHILDREN)
        panel = splash[0]
        self.assertTrue(panel.description, "the splash's panel says what it does")
        self.assertIn("Press", actions(panel))
        self.assertTrue(panel.getState().contains(pyatspi.STATE_FOCUSABLE))

        panel.queryAction().doAction(actions(panel)["Press"])
        main = self.window(MAIN)
        self.assertEqual(self.children(main), MAIN_CHILDREN)
        for child in main:
            with self.subTest(child.name):
                self.assertEqual(child.childCount, 0)
                if child.getRoleName() == "push button":
                    self.assertTrue(child.description, "a button says what it does")
                    self.assertIn("Press", actions(child))
        self.assertFalse(splash.getState().contains(pyatspi.STATE_SHOWING))

        # The walk, started and stopped through the buttons' press actions.
        buttons = {child.name: child for child in main}
        wid = d.find_window(d.MAIN_TITLE, TIMEOUT)
        self.assertEqual(square_centre(d.wait_for_screenshot(
            wid, lambda img: square_centre(img) is not None, TIMEOUT, "the square")), START_CENTRE)
        go = buttons["Go Auto"]
        go.queryAction().doAction(actions(go)["Press"])
        d.wait_for_screenshot(wid, lambda img: square_centre(img) not in (None, START_CENTRE),
                              TIMEOUT, "the square to walk")
        stop = buttons["Stop"]
        stop.queryAction().doAction(actions(stop)["Press"])
        stopped = d.wait_until_square_still(wid, TIMEOUT)
        time.sleep(0.3)
        self.assertEqual(square_centre(d.screenshot(wid)), stopped, "the walk went on")


if __name__ == "__main__":
    unittest.main()
