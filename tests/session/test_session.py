"""tools/test-session, which every desktop test and the benchmark run in:
whatever ends the session - its command ending, failing, or one or two
termination signals, the second arriving while it cleans up - the display,
the session bus and the sound server it started are stopped and its runtime
folder is removed."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(REPO, "tools", "test-session")


def processes_using(folder):
    """Pids of the processes whose command line or open files name folder."""
    found = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                names = [f.read().decode(errors="replace")]
            fds = "/proc/%s/fd" % pid
            names += [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
        except OSError:
            continue
        if any(folder in name for name in names):
            found.add(int(pid))
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class SessionToolTest(unittest.TestCase):
    def run_session(self, command_status, signals):
        """Starts a session whose command notes its runtime folder and then,
        once told, ends with command_status (None: waits to be stopped);
        sends signals, one after the other, once every service is up.
        Returns the tool's exit status, the runtime folder and the services'
        pids."""
        with tempfile.TemporaryDirectory() as scratch:
            note, go = os.path.join(scratch, "runtime"), os.path.join(scratch, "go")
            # The command ends (when told to) or waits to be stopped.
            end = ("sleep 300" if command_status is None else
                   "until [ -e %s ]; do sleep 0.05; done; exit %d" % (go, command_status))
            script = 'echo "$XDG_RUNTIME_DIR" > %s.tmp && mv %s.tmp %s; %s' % (note, note, note, end)
            tool = subprocess.Popen([TOOL, "bash", "-c", script], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 60
                while not os.path.exists(note) and tool.poll() is None:
                    self.assertLess(time.monotonic(), deadline, "the session did not start")
                    time.sleep(0.05)
                with open(note) as f:
                    runtime = f.read().strip()
                services = processes_using(runtime) - {tool.pid}
                open(go, "w").close()
                for number in signals:
                    tool.send_signal(number)
                    time.sleep(0.02)  # the second one lands while it cleans up
                status = tool.wait(60)
            finally:
                if tool.poll() is None:
                    tool.kill()
                    tool.wait()
        return status, runtime, services

    def test_everything_it_started_goes(self):
        cases = [
            ("command ends", 0, [], 0),
            ("command fails", 3, [], 3),
            ("SIGTERM", None, [signal.SIGTERM], 143),
            ("two SIGTERMs", None, [signal.SIGTERM, signal.SIGTERM], 143),
            ("Ctrl-C twice", None, [signal.SIGINT, signal.SIGINT], 130),
        ]
        for name, command_status, signals, expected in cases:
            with self.subTest(name):
                status, runtime, services = self.run_session(command_status, signals)
                self.assertEqual(status, expected)
                # Xvfb, dbus-daemon and pulseaudio at least.
                self.assertGreaterEqual(len(services), 3, services)
                deadline = time.monotonic() + 10
                while any(alive(p) for p in services) and time.monotonic() < deadline:
                    time.sleep(0.05)
                left = [p for p in services if alive(p)]
                for pid in left:
                    os.kill(pid, signal.SIGKILL)
                self.assertEqual(left, [], "services left running")
                self.assertFalse(os.path.exists(runtime), "runtime folder left behind")


if __name__ == "__main__":
    unittest.main()
