"""Whether a window's GUI thread is free, asked of the X server directly
through libX11 with ctypes (the test display has no window manager):

* answers_ping   whether a window answers a _NET_WM_PING in time. Qt answers
                 from its GUI thread, so while that thread is held elsewhere
                 (waiting on a sound server, say) the ping goes unanswered.
"""

import ctypes
import ctypes.util
import os
import time

import desktop as d

# The Xlib event layout desktop.py uses for closing windows.
_XEvent = d._XEvent

_CLIENT_MESSAGE = 33
_STRUCTURE_NOTIFY_MASK = 1 << 17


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
