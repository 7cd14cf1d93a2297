"""tools/test-session, which every desktop test and the benchmark run in:
whatever ends the session - its command ending, failing, or one or two
termination signals, the second arriving while it cleans up - the display,
the session bus and the sound server it started are stopped and its runtime
folder is removed; with PulseAudio and with PipeWire as the sound server.
The server is supervised: killed, also again while it starts, a fresh one
answers with the same default sink (checked through the tests' own handle on it, tests/e2e/sound_server.py,
whose stop with its guardian is checked here too), and the clean-up stops
whatever server runs then, also one the supervisor is just starting."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(REPO, "tools", "test-session")
CHECKS = os.path.join(REPO, "tests", "session", "sound_server_checks.py")

SERVERS = {
    "pulseaudio": {"pulseaudio"},
    "pipewire": {"pipewire", "wireplumber", "pipewire-pulse"},
}


def processes_using(folder):
    """{pid: name} of the live processes whose command line, open files or
    XDG_RUNTIME_DIR name folder."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                names = [f.read().decode(errors="replace")]
            with open("/proc/%s/environ" % pid, "rb") as f:
                names += [v.decode(errors="replace") for v in f.read().split(b"\0")
                          if v.startswith(b"XDG_RUNTIME_DIR=")]
            fds = "/proc/%s/fd" % pid
            names += [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
            with open("/proc/%s/comm" % pid) as f:
                name = f.read().strip()
        except OSError:
            continue
        if any(folder in name for name in names) and alive(int(pid)):
            found[int(pid)] = name
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class SessionToolTest(unittest.TestCase):
    def run_session(self, server, body, command_status, signals):
        """Starts a session with the given sound server whose command runs
        body (shell), notes its runtime folder and then, once told, ends
        with command_status (None: waits to be stopped); sends signals, one
        after the other, once every service is up. Returns the tool's exit
        status, the runtime folder and the services' {pid: name}."""
        with tempfile.TemporaryDirectory() as scratch:
            note, go = os.path.join(scratch, "runtime"), os.path.join(scratch, "go")
            # The command ends (when told to) or waits to be stopped.
            end = ("sleep 300" if command_status is None else
                   "until [ -e %s ]; do sleep 0.05; done; exit %d" % (go, command_status))
            script = '%s || exit 99; echo "$XDG_RUNTIME_DIR" > %s.tmp && mv %s.tmp %s; %s' % (
                body, note, note, note, end)
            with open(os.path.join(scratch, "log"), "w+") as log:
                tool = subprocess.Popen([TOOL, "--sound-server", server, "bash", "-c", script],
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                        cwd=REPO)
                try:
                    deadline = time.monotonic() + 60
                    while not os.path.exists(note) and tool.poll() is None:
                        self.assertLess(time.monotonic(), deadline, "the session did not start")
                        time.sleep(0.05)
                    log.seek(0)
                    self.assertTrue(os.path.exists(note), "no session (%s): %s"
                                    % (tool.returncode, log.read()))
                    with open(note) as f:
                        runtime = f.read().strip()
                    services = processes_using(runtime)
                    services.pop(tool.pid, None)
                    open(go, "w").close()
                    for number in signals:
                        tool.send_signal(number)
                        time.sleep(0.02)  # the second one lands while it cleans up
                    status = tool.wait(60)
                finally:
                    # A failed case still ends its session, through the clean-up.
                    if tool.poll() is None:
                        tool.terminate()
                        try:
                            tool.wait(30)
                        except subprocess.TimeoutExpired:
                            tool.kill()
                            tool.wait()
        return status, runtime, services

    def assert_all_gone(self, runtime):
        """Nothing that names the runtime folder is left running (a server
        the supervisor started late included), and the folder is gone."""
        deadline = time.monotonic() + 10
        while processes_using(runtime) and time.monotonic() < deadline:
            time.sleep(0.05)
        left = processes_using(runtime)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, {}, "processes left running")
        self.assertFalse(os.path.exists(runtime), "runtime folder left behind")

    def test_everything_it_started_goes(self):
        checks = "python3 %s" % CHECKS
        # name, command's body, its status (None: waits), signals, the
        # tool's status, and whether the server is up when the body is done
        cases = [
            ("command ends", "true", 0, [], 0, True),
            ("command fails", "true", 3, [], 3, True),
            ("SIGTERM", "true", None, [signal.SIGTERM], 143, True),
            ("two SIGTERMs", "true", None, [signal.SIGTERM, signal.SIGTERM], 143, True),
            ("Ctrl-C twice", "true", None, [signal.SIGINT, signal.SIGINT], 130, True),
            ("the server killed and back", checks + " restart", 0, [], 0, True),
            ("the server killed as the session ends", checks + " kill", 0, [], 0, False),
            ("the server killed again as it starts", checks + " kill-starting", 0, [], 0, True),
            ("the server stopped and resumed", checks + " stop", 0, [], 0, True),
        ]
        for server, names in SERVERS.items():
            for name, body, command_status, signals, expected, server_up in cases:
                with self.subTest(server=server, case=name):
                    status, runtime, services = self.run_session(server, body, command_status,
                                                                  signals)
                    self.assertEqual(status, expected)
                    # What the session starts was there to be stopped.
                    started = {"Xvfb", "dbus-daemon"} | (names if server_up else set())
                    self.assertLessEqual(started, set(services.values()), services)
                    self.assert_all_gone(runtime)


if __name__ == "__main__":
    unittest.main()
