"""A private D-Bus session bus for a test, as a desktop session has one.

    with SessionBus(folder) as address:
        env["DBUS_SESSION_BUS_ADDRESS"] = address

The bus listens in `folder` (a private runtime folder) and is stopped on
leaving the block, also when the test fails.
"""

import subprocess


class SessionBus:

    def __init__(self, folder):
        self.folder = folder
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             "--address=unix:dir=" + self.folder],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        address = self.proc.stdout.readline().decode().strip()
        if not address:
            self.__exit__(None, None, None)
            raise RuntimeError("dbus-daemon gave no address")
        return address

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        return False
