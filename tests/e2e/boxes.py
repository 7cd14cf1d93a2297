"""The text of the program's error box, read as a screen reader reads it:
through AT-SPI, from the session bus's accessibility bus. (Qt draws the
text itself, and its message box copies it to the clipboard on Windows
only.)

    reader = BoxReader()                       # before the program starts
    app = d.App(env=reader.ENV)
    ...
    text = reader.text(app.proc.pid)           # once its box is up

Needs a session bus (tools/test-session starts a private one) and
at-spi2-core with python3-pyatspi.
"""

import warnings

import desktop as d

TIMEOUT = 10.0


class BoxReader:
    # Qt's accessibility bridge answers only when asked to, or when a screen
    # reader has switched accessibility on for the desktop.
    ENV = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def __init__(self):
        # pyatspi calls GObject methods that are marked deprecated, and GObject's
        # importer warns of its own age; not ours to fix.
        warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")
        warnings.filterwarnings("ignore", category=ImportWarning)
        import pyatspi
        self.pyatspi = pyatspi
        # Asking for the desktop starts the accessibility bus and its
        # registry; a program started after this registers there as it starts.
        pyatspi.Registry.getDesktop(0).childCount

    def _alert(self, pid):
        for app in self.pyatspi.Registry.getDesktop(0):
            if app is None or app.get_process_id() != pid:
                continue
            for window in app:
                if window is not None and window.getRoleName() == "alert" and \
                        window.getState().contains(self.pyatspi.STATE_SHOWING):
                    return window
        return None

    def text(self, pid, timeout=TIMEOUT):
        """The message of the error box the program `pid` shows: its labels'
        text, one a line."""
        found = []

        def look():
            alert = self._alert(pid)
            if alert is not None:
                found.append("\n".join(child.name for child in alert
                                       if child is not None and child.getRoleName() == "label"
                                       and child.name))
            return bool(found)
        d.wait_until(look, timeout, "the error box of process %d through AT-SPI" % pid)
        return found[0]
