"""What the end-to-end tests ask the X server themselves, through libX11
with ctypes (the test display has no window manager and no clipboard tool):

* box_text       the text of an error box, copied as a user copies it (Ctrl+C
                 on a Qt message box puts its title, text and buttons on the
                 clipboard), then read from the CLIPBOARD selection
* answers_ping   whether a window answers a _NET_WM_PING in time: Qt answers
                 from its GUI thread, so a thread held elsewhere does not
"""

import ctypes
import ctypes.util
import os
import time

import desktop as d

_SELECTION_NOTIFY = 31
_CLIENT_MESSAGE = 33
_STRUCTURE_NOTIFY_MASK = 1 << 17
# What Qt's message box writes around each part of what it copies.
_BOX_SEPARATOR = "---------------------------\n"


class _XSelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xselection", _XSelectionEvent),
                ("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _xlib():
    lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    vp, ul, c_int, c_long = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long
    signatures = {
        "XOpenDisplay": (vp, [ctypes.c_char_p]),
        "XCloseDisplay": (c_int, [vp]),
        "XDefaultRootWindow": (ul, [vp]),
        "XInternAtom": (ul, [vp, ctypes.c_char_p, c_int]),
        "XCreateSimpleWindow": (ul, [vp, ul, c_int, c_int, ctypes.c_uint, ctypes.c_uint,
                                     ctypes.c_uint, ul, ul]),
        "XSetSelectionOwner": (c_int, [vp, ul, ul, ul]),
        "XConvertSelection": (c_int, [vp, ul, ul, ul, ul, ul]),
        "XCheckTypedWindowEvent": (c_int, [vp, ul, c_int, ctypes.POINTER(_XEvent)]),
        "XCheckTypedEvent": (c_int, [vp, c_int, ctypes.POINTER(_XEvent)]),
        "XGetWindowProperty": (c_int, [vp, ul, ul, c_long, c_long, c_int, ul,
                                       ctypes.POINTER(ul), ctypes.POINTER(c_int),
                                       ctypes.POINTER(ul), ctypes.POINTER(ul),
                                       ctypes.POINTER(ctypes.c_void_p)]),
        "XFree": (c_int, [vp]),
        "XSelectInput": (c_int, [vp, ul, c_long]),
        "XSendEvent": (c_int, [vp, ul, c_int, c_long, ctypes.POINTER(_XEvent)]),
        "XSync": (c_int, [vp, c_int]),
        "XFlush": (c_int, [vp]),
    }
    for name, (restype, argtypes) in signatures.items():
        getattr(lib, name).restype = restype
        getattr(lib, name).argtypes = argtypes
    return lib


class _Connection:
    """A display connection of our own with a small window to receive on;
    both go when the block ends."""

    def __enter__(self):
        self.lib = _xlib()
        self.dpy = self.lib.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("cannot open display " + os.environ.get("DISPLAY", "(unset)"))
        self.root = self.lib.XDefaultRootWindow(self.dpy)
        self.window = self.lib.XCreateSimpleWindow(self.dpy, self.root, 0, 0, 1, 1, 0, 0, 0)
        return self

    def atom(self, name):
        return self.lib.XInternAtom(self.dpy, name.encode(), 0)

    def next_event(self, check, deadline):
        """The first event check(event) accepts, polled until deadline; None after."""
        ev = _XEvent()
        while time.monotonic() < deadline:
            if check(ev):
                return ev
            time.sleep(0.01)
        return None

    def __exit__(self, *exc):
        self.lib.XCloseDisplay(self.dpy)   # the window goes with the connection
        return False


def _clear_clipboard():
    """Leaves the CLIPBOARD without an owner: taken by a window of ours,
    which goes at once. Whatever the selection held before cannot be read
    as something copied later."""
    with _Connection() as x:
        x.lib.XSetSelectionOwner(x.dpy, x.atom("CLIPBOARD"), x.window, 0)
        x.lib.XSync(x.dpy, 0)


def clipboard_text(timeout=2.0):
    """The CLIPBOARD selection as UTF-8 text; None when nobody owns it or its
    owner gives no text within timeout seconds."""
    with _Connection() as x:
        prop = x.atom("MOTION_DEMO_TEST_CLIPBOARD")
        x.lib.XConvertSelection(x.dpy, x.atom("CLIPBOARD"), x.atom("UTF8_STRING"), prop,
                                x.window, 0)
        x.lib.XFlush(x.dpy)
        ev = x.next_event(lambda e: x.lib.XCheckTypedWindowEvent(
            x.dpy, x.window, _SELECTION_NOTIFY, ctypes.byref(e)), time.monotonic() + timeout)
        if ev is None or ev.xselection.property == 0:
            return None
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, left, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if x.lib.XGetWindowProperty(x.dpy, x.window, prop, 0, 1 << 20, 1, 0, ctypes.byref(kind),
                                    ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(left),
                                    ctypes.byref(data)) != 0 or not data:
            return None
        try:
            return ctypes.string_at(data, count.value).decode("utf-8", "replace")
        finally:
            x.lib.XFree(data)


def box_text(box, timeout=10.0):
    """The message of the Qt message box window `box`: Ctrl+C copies its
    title, text and buttons between separator lines."""
    _clear_clipboard()
    d.key(box, "ctrl+c")
    deadline = time.monotonic() + timeout
    while True:
        copied = clipboard_text()
        if copied and copied.count(_BOX_SEPARATOR) >= 3:
            return copied.split(_BOX_SEPARATOR)[2].rstrip("\n")
        if time.monotonic() > deadline:
            raise AssertionError("the box %d copied no message within %.0f s (clipboard: %r)"
                                 % (box, timeout, copied))
        time.sleep(d.POLL_SECONDS)


def answers_ping(wid, timeout):
    """Whether the window answers a _NET_WM_PING within timeout seconds. Qt
    sends the answer to the root window, for its StructureNotify listeners."""
    with _Connection() as x:
        protocols, ping = x.atom("WM_PROTOCOLS"), x.atom("_NET_WM_PING")
        x.lib.XSelectInput(x.dpy, x.root, _STRUCTURE_NOTIFY_MASK)
        x.lib.XSync(x.dpy, 0)
        ev = _XEvent()
        ev.xclient.type = _CLIENT_MESSAGE
        ev.xclient.window = wid
        ev.xclient.message_type = protocols
        ev.xclient.format = 32
        ev.xclient.data[0] = ping
        ev.xclient.data[1] = 0   # CurrentTime
        ev.xclient.data[2] = wid
        x.lib.XSendEvent(x.dpy, wid, 0, 0, ctypes.byref(ev))
        x.lib.XFlush(x.dpy)

        def pong(e):
            while x.lib.XCheckTypedEvent(x.dpy, _CLIENT_MESSAGE, ctypes.byref(e)):
                if e.xclient.data[0] == ping and e.xclient.data[2] == wid:
                    return True
            return False
        return x.next_event(pong, time.monotonic() + timeout) is not None
