"""The program as a native Wayland client, under a headless Weston.

Weston runs in a private runtime folder on a socket of its own (no
Xwayland: it would take an X display of the machine). The program runs with
Qt's wayland platform plugin, without any X display, inside a private D-Bus
session as in a desktop session; WAYLAND_DEBUG=1 makes its Wayland library
log every request it sends, which shows what the compositor was asked for:

* a toplevel window titled as the splash, with the desktop entry's id as its
  app id (so the compositor finds the program's name and icon);
* the splash drawn again and again while its clip plays;
* no other window (an error box), and not a line of output from Qt itself.

Then SIGTERM, as a session ending, ends the program, by that signal.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from session_bus import SessionBus  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from layout import APP_ID, SPLASH_TITLE  # noqa: E402

ARGS = None
FRAMES = 20            # commits of the splash's surface: the clip is playing
START_TIMEOUT = 20.0
EXIT_TIMEOUT = 10.0
POLL = 0.05

# "[1234567.890]  -> xdg_toplevel@26.set_title("...")"
TRACE = re.compile(r"^\[\s*\d+\.\d+\]\s")
REQUEST = re.compile(r'-> (\w+)@(\d+)\.(\w+)\((.*)\)$')


def wait_until(predicate, timeout, what, alive):
    deadline = time.monotonic() + timeout
    while not predicate():
        if not alive():
            raise AssertionError("%s: the process ended first" % what)
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for %s" % what)
        time.sleep(POLL)


class WaylandTest(unittest.TestCase):

    def setUp(self):
        self.runtime = tempfile.mkdtemp(prefix="motion-demo-wayland-")
        os.chmod(self.runtime, 0o700)
        self.addCleanup(shutil.rmtree, self.runtime, True)
        self.socket = "motion-demo-%d" % os.getpid()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = self.runtime
        self.weston_log = open(os.path.join(self.runtime, "weston.log"), "w+b")
        self.weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=" + self.socket, "--idle-time=0"],
            env=env, stdin=subprocess.DEVNULL, stdout=self.weston_log, stderr=subprocess.STDOUT)
        self.addCleanup(self.stop_weston)
        wait_until(lambda: os.path.exists(os.path.join(self.runtime, self.socket)),
                   START_TIMEOUT, "Weston's socket", lambda: self.weston.poll() is None)

    def stop_weston(self):
        if self.weston.poll() is None:
            self.weston.terminate()
            try:
                self.weston.wait(EXIT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.weston.kill()
                self.weston.wait()
        self.weston_log.close()

    def test_splash_runs_natively_and_ends_on_sigterm(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM")}
        bus = SessionBus(self.runtime)
        env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket,
                   QT_QPA_PLATFORM="wayland", WAYLAND_DEBUG="client",
                   DBUS_SESSION_BUS_ADDRESS=bus.__enter__())
        self.addCleanup(bus.__exit__)
        log = open(os.path.join(self.runtime, "motion-demo.log"), "w+b")
        self.addCleanup(log.close)
        proc = subprocess.Popen([ARGS.exe], cwd=self.runtime, env=env,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))

        def lines():
            log.flush()
            with open(log.name, "rb") as f:
                return f.read().decode("utf-8", "replace").splitlines()

        def requests():
            out = []
            for line in lines():
                m = REQUEST.search(line) if TRACE.match(line) else None
                if m:
                    out.append((m.group(1), int(m.group(2)), m.group(3), m.group(4)))
            return out

        def splash_toplevel():
            """The splash's toplevel, once it has its title."""
            reqs = requests()
            titled = [obj for iface, obj, req, arg in reqs
                      if iface == "xdg_toplevel" and req == "set_title" and arg == '"%s"' % SPLASH_TITLE]
            if not titled:
                return None
            return titled[0]

        def splash_frames():
            return sum(1 for iface, _, req, _ in requests() if iface == "wl_surface" and req == "commit")

        alive = lambda: proc.poll() is None  # noqa: E731
        wait_until(lambda: splash_toplevel() is not None, START_TIMEOUT, "the splash's toplevel", alive)
        wait_until(lambda: splash_frames() >= FRAMES, START_TIMEOUT, "the splash's clip frames", alive)
        self.assertTrue(alive(), "the program ended")

        reqs = requests()
        toplevels = {(obj, arg) for iface, obj, req, arg in reqs
                     if iface == "xdg_toplevel" and req in ("set_title", "set_app_id")}
        titles = [arg for iface, _, req, arg in reqs if iface == "xdg_toplevel" and req == "set_title"]
        self.assertEqual(titles, ['"%s"' % SPLASH_TITLE], "one window, the splash")
        self.assertIn('"%s"' % APP_ID, {arg for _, arg in toplevels})
        self.assertNotIn("destroy", {req for iface, _, req, _ in reqs if iface == "xdg_toplevel"})

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(EXIT_TIMEOUT), -signal.SIGTERM)
        noise = [line for line in lines() if line.strip() and not TRACE.match(line)]
        self.assertEqual(noise, [], "the program printed something")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.exe = os.path.abspath(ARGS.exe)
    missing = [tool for tool in ("weston", "dbus-daemon") if not shutil.which(tool)]
    if missing:
        print("skipping: %s not installed" % ", ".join(missing), file=sys.stderr)
        sys.exit(1 if os.environ.get("MOTION_DEMO_E2E_REQUIRED") == "1" else 77)
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
