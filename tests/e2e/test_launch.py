"""The program as the desktop launches it and as a shell runs it.

* Its windows, the splash and the main window, carry the WM_CLASS whose
  class the desktop entry's StartupWMClass names, so that a task bar ties
  them to the entry (its name, its icon, a pinned launcher): started by its
  name, through a link of another name, or with Qt's -name.
* Started with a DESKTOP_STARTUP_ID, as a launcher honouring the entry's
  StartupNotify=true starts it, it ends the launcher's feedback: one
  "remove: ID=..." message on the root window, after the splash is mapped,
  and no other when the main window follows.
* The sound server knows it by the name the menu shows: "Motion demo", or
  "Движение объекта" under a Russian locale.
* A termination signal ends it promptly and by that signal, so that a shell
  sees 143 after SIGTERM, 130 after SIGINT and 129 after SIGHUP.

Run by CTest (tests/e2e/CMakeLists.txt); skipped when there is no display,
unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import configparser
import os
import shutil
import re
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
import xprobe  # noqa: E402
from layout import APP_ID  # noqa: E402

d.require_desktop(sound=False)

APPEAR_TIMEOUT = 20.0
EXIT_BOUND = 5.0         # generous: a signal ends the program at once
SOUND_TIMEOUT = 10.0
ENTRY = os.path.join(d.REPO_ROOT, "data", APP_ID + ".desktop")   # as installed


def entry_key(key):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(ENTRY, encoding="utf-8")
    return entry["Desktop Entry"].get(key)


def window_pid(wid):
    out = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_PID"], capture_output=True,
                         text=True, check=True).stdout
    m = re.search(r"= (\d+)", out)
    if not m:
        raise AssertionError("window %d names no process: %r" % (wid, out))
    return int(m.group(1))


def sound_server_names(pid):
    """application.name of each of the process's streams on the sound server."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True,
                         check=True).stdout
    names = []
    for block in re.split(r"\n(?=Sink Input #)", out):
        if re.search(r'application\.process\.id = "%d"' % pid, block):
            m = re.search(r'application\.name = "([^"]*)"', block)
            names.append(m.group(1) if m else None)
    return names


class LaunchTest(d.AppsTestCase):

    def test_windows_carry_the_class_the_desktop_entry_names(self):
        wm_class = entry_key("StartupWMClass")
        self.assertTrue(wm_class, "the entry names no StartupWMClass")
        link_dir = tempfile.mkdtemp(prefix="motion-demo-link-")
        self.addCleanup(lambda: (os.unlink(os.path.join(link_dir, "demo-link")), os.rmdir(link_dir)))
        os.symlink(d.executable(), os.path.join(link_dir, "demo-link"))
        # (how it is started, executable, arguments, the resource name then)
        starts = [("by its name", d.executable(), [], os.path.basename(d.executable())),
                  ("through a link", os.path.join(link_dir, "demo-link"), [], "demo-link"),
                  ("with -name", d.executable(), ["-name", "demo-resource"], "demo-resource")]
        for how, exe, args, resource in starts:
            with self.subTest(how):
                app = self.start(exe=exe, args=args)
                splash, main = d.open_main_window(app, APPEAR_TIMEOUT)
                try:
                    for wid in (splash, main):
                        self.assertEqual(xprobe.wm_class(wid), (resource, wm_class))
                finally:   # before the next start: the windows' titles are the same
                    app.proc.kill()
                    app.proc.wait()

    def test_startup_notification_ends_once_the_splash_is_mapped(self):
        startup_id = "motion-demo-launch-%d_TIME0" % os.getpid()
        watcher = xprobe.StartupInfoWatcher()
        self.addCleanup(watcher.stop)
        app = self.start(env={"DESKTOP_STARTUP_ID": startup_id})
        splash = d.find_window(d.SPLASH_TITLE, APPEAR_TIMEOUT, app=app)
        d.wait_until(watcher.messages, APPEAR_TIMEOUT, "a startup-notification message")
        events = watcher.events()
        first = next(i for i, (kind, _) in enumerate(events) if kind == "message")
        self.assertIn(("mapped", splash), events[:first], "the message came before the splash")
        self.assertEqual(watcher.messages(), ["remove: ID=" + startup_id])
        # The start is over: the main window's showing announces nothing.
        d.click(splash, *d.centre_of((0, 0) + d.layout.SPLASH_SIZE))
        main = d.find_window(d.MAIN_TITLE, APPEAR_TIMEOUT, app=app)
        d.wait_until(lambda: ("mapped", main) in watcher.events(), APPEAR_TIMEOUT,
                     "the main window's map")
        self.assertEqual(watcher.messages(), ["remove: ID=" + startup_id])

    def test_the_sound_server_knows_it_by_the_menus_name(self):
        missing = d.missing_prerequisites(sound=True)
        if missing:
            if os.environ.get("MOTION_DEMO_E2E_REQUIRED") == "1":
                self.fail("no sound server: " + "; ".join(missing))
            self.skipTest("no sound server: " + "; ".join(missing))
        # A Russian locale of the test's own, as a Russian desktop has one.
        locales = tempfile.mkdtemp(prefix="motion-demo-locale-")
        self.addCleanup(shutil.rmtree, locales, True)
        subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8",
                        os.path.join(locales, "ru_RU.UTF-8")], check=True)
        for lang, name in [("C.UTF-8", "Motion demo"), ("ru_RU.UTF-8", "Движение объекта")]:
            with self.subTest(lang=lang):
                app = self.start(env={"LOCPATH": locales, "LANG": lang, "LC_ALL": "",
                                      "LC_MESSAGES": ""})
                d.open_main_window(app, APPEAR_TIMEOUT)   # the start-up sound plays
                d.wait_until(lambda: sound_server_names(app.proc.pid), SOUND_TIMEOUT,
                             "the program's stream on the sound server")
                self.assertEqual(set(sound_server_names(app.proc.pid)), {name})

    def test_a_shell_sees_the_signal_that_ended_it(self):
        for sig, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130), (signal.SIGHUP, 129)):
            with self.subTest(signal=sig.name):
                # The shell's report is all it writes; the program's output goes
                # aside. In a session of their own, both go together if need be.
                shell = subprocess.Popen(["sh", "-c", '"$0" >&2; echo "status $?"', d.executable()],
                                         cwd=d.REPO_ROOT, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                         text=True, start_new_session=True)
                try:
                    splash = d.find_window(d.SPLASH_TITLE, APPEAR_TIMEOUT)
                    os.kill(window_pid(splash), sig)
                    said = shell.communicate(timeout=EXIT_BOUND)[0]
                    self.assertEqual(said.strip(), "status %d" % status)
                except subprocess.TimeoutExpired:
                    self.fail("still running %.0f s after %s" % (EXIT_BOUND, sig.name))
                finally:
                    if shell.poll() is None:
                        os.killpg(shell.pid, signal.SIGKILL)
                        shell.communicate()


if __name__ == "__main__":
    unittest.main()
