"""What the program tells the X server, asked of it directly through libX11
with ctypes (the test display has no window manager):

* answers_ping   whether a window answers a _NET_WM_PING in time. Qt answers
                 from its GUI thread, so while that thread is held elsewhere
                 (waiting on a sound server, say) the ping goes unanswered.
* wm_class       a window's WM_CLASS: (instance name, class name)
* StartupInfoWatcher   the startup-notification messages clients broadcast
                 on the root window (_NET_STARTUP_INFO), as a launcher hears
                 them
"""

import ctypes
import ctypes.util
import os
import re
import subprocess
import time

import desktop as d

# The Xlib event layout desktop.py uses for closing windows.
_XEvent = d._XEvent

_CLIENT_MESSAGE = 33
_STRUCTURE_NOTIFY_MASK = 1 << 17
_PROPERTY_CHANGE_MASK = 1 << 22


def _xlib():
    lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    vp, ul, c_int = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
    signatures = {
        "XOpenDisplay": (vp, [ctypes.c_char_p]),
        "XCloseDisplay": (c_int, [vp]),
        "XDefaultRootWindow": (ul, [vp]),
        "XInternAtom": (ul, [vp, ctypes.c_char_p, c_int]),
        "XSelectInput": (c_int, [vp, ul, ctypes.c_long]),
        "XSendEvent": (c_int, [vp, ul, c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]),
        "XCheckTypedEvent": (c_int, [vp, c_int, ctypes.POINTER(_XEvent)]),
        "XPending": (c_int, [vp]),
        "XSync": (c_int, [vp, c_int]),
    }
    for name, (restype, argtypes) in signatures.items():
        getattr(lib, name).restype = restype
        getattr(lib, name).argtypes = argtypes
    return lib


def answers_ping(wid, timeout):
    """Whether the window answers a _NET_WM_PING within timeout seconds. Qt
    sends the answer to the root window, for its StructureNotify listeners."""
    lib = _xlib()
    dpy = lib.XOpenDisplay(None)
    if not dpy:
        raise RuntimeError("cannot open display " + os.environ.get("DISPLAY", "(unset)"))
    try:
        ping = lib.XInternAtom(dpy, b"_NET_WM_PING", 0)
        lib.XSelectInput(dpy, lib.XDefaultRootWindow(dpy), _STRUCTURE_NOTIFY_MASK)
        ev = _XEvent()
        ev.xclient.type = _CLIENT_MESSAGE
        ev.xclient.window = wid
        ev.xclient.message_type = lib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = ping
        ev.xclient.data[1] = 0   # CurrentTime
        ev.xclient.data[2] = wid
        lib.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev))
        lib.XSync(dpy, 0)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while lib.XCheckTypedEvent(dpy, _CLIENT_MESSAGE, ctypes.byref(ev)):
                if ev.xclient.data[0] == ping and ev.xclient.data[2] == wid:
                    return True
            time.sleep(0.01)
        return False
    finally:
        lib.XCloseDisplay(dpy)


def wm_class(wid):
    """The window's WM_CLASS as (instance name, class name), read by xprop."""
    out = subprocess.run(["xprop", "-notype", "-id", str(wid), "WM_CLASS"], capture_output=True,
                         text=True, check=True).stdout
    names = re.findall(r'"((?:[^"\\]|\\.)*)"', out)
    if len(names) != 2:
        raise AssertionError("window %d has no WM_CLASS of two names: %r" % (wid, out))
    return names[0], names[1]


class StartupInfoWatcher(d.MapWatcher):
    """What a launcher's task bar hears on the root window, from construction
    until stop(), in the X server's order: the top-level windows mapped
    (("mapped", window id)) and the startup-notification messages
    (("message", text)). A message travels in pieces of 20 bytes: a
    _NET_STARTUP_INFO_BEGIN client message, then _NET_STARTUP_INFO ones, all
    naming the same window, up to the piece with the terminating NUL byte."""

    # Senders address the root window's PropertyChange listeners.
    _EVENT_MASK = _PROPERTY_CHANGE_MASK | d.MapWatcher._SUBSTRUCTURE_NOTIFY_MASK

    def _setup(self, lib, dpy):
        self._begin = lib.XInternAtom(dpy, b"_NET_STARTUP_INFO_BEGIN", 0)
        self._more = lib.XInternAtom(dpy, b"_NET_STARTUP_INFO", 0)
        self._partial = {}   # the window a message names -> its bytes so far

    def _handle(self, ev):
        if ev.type == self._MAP_NOTIFY:
            self._note(("mapped", int(ev.xmap.window)))
            return
        if ev.type != _CLIENT_MESSAGE or ev.xclient.format != 8:
            return
        kind, sender = ev.xclient.message_type, ev.xclient.window
        if kind == self._begin:
            self._partial[sender] = b""
        elif kind != self._more or sender not in self._partial:
            return
        piece = ctypes.string_at(ctypes.addressof(ev.xclient.data), 20)
        text = self._partial[sender] + piece.split(b"\0", 1)[0]
        if b"\0" in piece:
            del self._partial[sender]
            self._note(("message", text.decode("utf-8", "replace")))
        else:
            self._partial[sender] = text

    def events(self):
        """Everything heard so far, in order."""
        with self._lock:
            return list(self._events)

    def mapped(self):
        return [wid for kind, wid in self.events() if kind == "mapped"]

    def messages(self):
        """The whole startup-notification messages heard so far, in order."""
        return [text for kind, text in self.events() if kind == "message"]
