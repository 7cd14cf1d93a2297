"""Helpers for motion-demo's end-to-end tests.

They drive the real program on an X display (Xvfb under tools/run-tests) and
listen to what it plays through a PulseAudio null sink:

* App            start the executable from the repository root, wait for it
* find_window    poll `xdotool search --name` for an exact (UTF-8) title
* open_main_window   the splash, clicked through to the main window
* geometry, click, clicks, key, close_window, screenshot, wait_for_screenshot,
  save_png
* clip_frames    the splash clip's frames, decoded
* MapWatcher     which windows get mapped (shown), watched on the root window
* Recorder       parecord on the sink's monitor, stopped with SIGINT
* read_wav, match_scores, matches   which reference sounds a recording holds
* features, match_curve   where in a recording a sound recurs

Only the Python standard library, numpy and Debian's command-line tools
(xdotool, xwininfo, ImageMagick's import, parecord) are used; closing a window
the way a window manager's close button does, and watching windows being
mapped, is done through libX11 with ctypes, since the test display has no
window manager.
"""

import atexit
import ctypes
import ctypes.util
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layout  # noqa: E402
from layout import centre_of  # noqa: E402,F401  (kept here for the tests that use d.centre_of)

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MEDIA_DIR = os.path.join(REPO_ROOT, "Media_Files")

# Exit status that CTest's SKIP_RETURN_CODE turns into "skipped".
SKIP_RETURN_CODE = 77

POLL_SECONDS = 0.05

SPLASH_TITLE = layout.SPLASH_TITLE
MAIN_TITLE = layout.MAIN_TITLE

CLIP = "speedis.avi"
CLIP_SIZE = (160, 120)             # width, height (tools/make-media)

# Every sound the program ships, by a short name.
REFERENCE_SOUNDS = {
    "startup": "Windows XP - запуск.wav",
    "byebye": "BYEBYE.WAV",
    "watchthis": "WATCHTHIS.WAV",
    "regret": "YOULLREGRETTHAT.WAV",
    "bell": "bell.wav",
}


def executable():
    return os.environ.get("MOTION_DEMO_EXE") or os.path.join(REPO_ROOT, "build", "motion-demo")


def pulse_sink():
    return os.environ.get("MOTION_DEMO_PULSE_SINK", "nullsink")


# ---------------------------------------------------------------- prerequisites

def _quiet_ok(cmd):
    try:
        return subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def missing_prerequisites(sound=True):
    """What is missing for a desktop test: a list of reasons, empty when fine."""
    missing = []
    if not os.environ.get("DISPLAY"):
        missing.append("DISPLAY is not set")
    elif not _quiet_ok(["xdpyinfo"]):
        missing.append("no X server answers on DISPLAY=" + os.environ["DISPLAY"])
    if sound:
        if not _quiet_ok(["pactl", "info"]):
            missing.append("no PulseAudio server answers")
        elif not _quiet_ok(["pactl", "list", "short", "sinks"]) or \
                pulse_sink() not in subprocess.run(["pactl", "list", "short", "sinks"],
                                                   capture_output=True, text=True).stdout.split():
            missing.append("PulseAudio has no sink named " + pulse_sink())
    return missing


def require_desktop(sound=True):
    """Called at the top of a test module: leaves the process with status 77
    (CTest reports the test as skipped) when there is no display or sound
    server, unless MOTION_DEMO_E2E_REQUIRED=1 (set by tools/run-tests), where
    a missing piece is a failure."""
    missing = missing_prerequisites(sound)
    if not missing:
        return
    if os.environ.get("MOTION_DEMO_E2E_REQUIRED") == "1":
        raise RuntimeError("end-to-end prerequisites missing: " + "; ".join(missing))
    print("skipping end-to-end tests: " + "; ".join(missing), file=sys.stderr)
    sys.stderr.flush()
    os._exit(SKIP_RETURN_CODE)


# ---------------------------------------------------------------- the program

class App:
    """The program under test, run from the repository root (or cwd)."""

    def __init__(self, exe=None, args=(), env=None, cwd=None):
        self.exe = exe or executable()
        self.log = tempfile.NamedTemporaryFile(prefix="motion-demo-", suffix=".log", delete=False)
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen([self.exe, *args], cwd=cwd or REPO_ROOT, env=full_env,
                                     stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        atexit.register(self._kill)

    def _kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        """Exit status, or None if it is still running after timeout seconds."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def output(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        try:
            os.unlink(self.log.name)
        except OSError:
            pass


class AppsTestCase(unittest.TestCase):
    """A test that starts the program (start()), perhaps several times: each
    one is stopped when the test ends, and what it printed is shown."""

    def setUp(self):
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            out = app.output()
            app.stop()
            if out.strip():
                print("\n--- motion-demo output ---\n" + out, file=sys.stderr)

    def start(self, **kwargs):
        app = App(**kwargs)
        self.apps.append(app)
        return app


# ---------------------------------------------------------------- windows

_ERE_SPECIAL = set(".[]{}()\\*+?|^$")


def exact_title_regex(title):
    """An anchored POSIX extended regex (xdotool's dialect) matching title."""
    return "^" + "".join("\\" + c if c in _ERE_SPECIAL else c for c in title) + "$"


def search_windows(title, visible=True):
    cmd = ["xdotool", "search"]
    if visible:
        cmd.append("--onlyvisible")
    cmd += ["--name", exact_title_regex(title)]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def find_window(title, timeout=10.0, visible=True, app=None):
    """The id of the window called exactly title, polled every 50 ms.
    Raises AssertionError after timeout seconds, or as soon as app exits."""
    deadline = time.monotonic() + timeout
    while True:
        wids = search_windows(title, visible)
        if wids:
            return wids[0]
        if app is not None and not app.running():
            raise AssertionError("program exited with status %s before window %r appeared"
                                 % (app.proc.returncode, title))
        if time.monotonic() > deadline:
            raise AssertionError("no window titled %r within %.1f s" % (title, timeout))
        time.sleep(POLL_SECONDS)


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(POLL_SECONDS)


def open_main_window(app, timeout=20.0):
    """Waits for the splash, clicks it and waits for the main window;
    returns (splash id, main window id)."""
    splash = find_window(SPLASH_TITLE, timeout, app=app)
    click(splash, *centre_of((0, 0, *layout.SPLASH_SIZE)))
    main = find_window(MAIN_TITLE, timeout, app=app)
    return splash, main


def geometry(wid):
    """(x, y, width, height) of the window's client area on the screen."""
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True,
                         check=True).stdout
    fields = {}
    for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
        m = re.search(r"^\s*" + re.escape(key) + r":\s*(-?\d+)", out, re.M)
        if not m:
            raise RuntimeError("xwininfo gave no %r for window %d" % (key, wid))
        fields[key] = int(m.group(1))
    return (fields["Absolute upper-left X"], fields["Absolute upper-left Y"],
            fields["Width"], fields["Height"])


def window_title(wid):
    out = subprocess.run(["xdotool", "getwindowname", str(wid)], capture_output=True,
                         check=True).stdout
    return out.decode("utf-8", "replace").rstrip("\n")


def click(wid, x, y, button=1):
    """A real (XTEST) click at client point (x, y) of the window."""
    subprocess.run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y),
                    "click", str(button)], check=True)


def clicks(wid, *points):
    """Real clicks at several client points, in one xdotool run: they reach
    the program back to back, with no test process started between them."""
    cmd = ["xdotool"]
    for x, y in points:
        cmd += ["mousemove", "--window", str(wid), str(x), str(y), "click", "1"]
    subprocess.run(cmd, check=True)


def key(wid, *keys):
    """Gives the window the input focus, then types keys (xdotool names,
    e.g. "alt+c") through XTEST, as a keyboard would."""
    subprocess.run(["xdotool", "windowfocus", "--sync", str(wid)], check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def close_window(wid):
    """Asks the window to close as a window manager's close button does:
    sends it a WM_PROTOCOLS / WM_DELETE_WINDOW client message."""
    lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = lib.XOpenDisplay(None)
    if not dpy:
        raise RuntimeError("cannot open display " + os.environ.get("DISPLAY", "(unset)"))
    try:
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = wid
        ev.xclient.message_type = lib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = lib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.data[1] = 0  # CurrentTime
        if not lib.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev)):
            raise RuntimeError("XSendEvent failed for window %d" % wid)
        lib.XFlush(dpy)
    finally:
        lib.XCloseDisplay(dpy)


class _XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _XAnyEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _XMapEvent), ("xclient", _XClientMessageEvent),
                ("pad", ctypes.c_long * 24)]


class MapWatcher:
    """Notes every top-level window the X server maps (shows), from
    construction until stop(). With no window manager the program's windows
    are children of the root window, whose SubstructureNotify events report
    each MapNotify however briefly the window stays up; polling for visible
    windows could miss one. A watcher of other root-window events derives
    from it: it selects _EVENT_MASK, and _handle() notes what it hears."""

    _MAP_NOTIFY = 19
    _SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
    _EVENT_MASK = _SUBSTRUCTURE_NOTIFY_MASK

    def __init__(self):
        self._lock = threading.Lock()
        self._events = []
        self._ready = threading.Event()
        self._done = threading.Event()
        self._error = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        self._ready.wait(10.0)
        if self._error or not self._ready.is_set():
            self.stop()
            raise RuntimeError("cannot watch the root window: %s" % (self._error or "timed out"))
        atexit.register(self.stop)

    def _run(self):
        lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XPending.argtypes = [ctypes.c_void_p]
        lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XAnyEvent)]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = lib.XOpenDisplay(None)
        if not dpy:
            self._error = "cannot open display " + os.environ.get("DISPLAY", "(unset)")
            self._ready.set()
            return
        try:
            self._setup(lib, dpy)
            lib.XSelectInput(dpy, lib.XDefaultRootWindow(dpy), self._EVENT_MASK)
            lib.XSync(dpy, 0)  # selected: every later event is reported
            self._ready.set()
            ev = _XAnyEvent()
            while not self._done.is_set():
                if not lib.XPending(dpy):
                    time.sleep(0.01)
                    continue
                lib.XNextEvent(dpy, ctypes.byref(ev))
                self._handle(ev)
        finally:
            lib.XCloseDisplay(dpy)

    def _setup(self, lib, dpy):
        """Runs on the watching thread before it selects its events."""

    def _handle(self, ev):
        if ev.type == self._MAP_NOTIFY:
            self._note(int(ev.xmap.window))

    def _note(self, event):
        with self._lock:
            self._events.append(event)

    def mapped(self):
        """Window ids mapped so far, in order (a window shown twice is there twice)."""
        with self._lock:
            return list(self._events)

    def stop(self):
        """Stops watching, after the events the server has already sent."""
        self._done.set()
        self._thread.join(5.0)


def crop(img, rect):
    """The part of a screenshot inside an (x, y, width, height) rectangle."""
    x, y, w, h = rect
    return img[y:y + h, x:x + w]


def screenshot(wid):
    """The window's client area as a (height, width, 3) uint8 RGB array."""
    data = subprocess.run(["import", "-silent", "-window", str(wid), "-depth", "8", "ppm:-"],
                          capture_output=True, check=True).stdout
    return parse_ppm(data)


def wait_for_screenshot(wid, predicate, timeout, what):
    """Screenshots of the window until predicate(image) holds; returns that
    image. Raises AssertionError after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        img = screenshot(wid)
        if predicate(img):
            return img
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(POLL_SECONDS)


def square_centre(img):
    """The square's centre in field coordinates, from its red pixels in a
    screenshot of the main window; None while it is not whole on the screen."""
    field = crop(img, layout.FIELD)
    ys, xs = np.nonzero(np.all(field == np.array(layout.RED, np.uint8), axis=2))
    side = layout.SQUARE_SIDE
    if len(xs) != side * side or xs.max() - xs.min() != side - 1 or ys.max() - ys.min() != side - 1:
        return None
    return int(xs.min()) + layout.SQUARE_REACH, int(ys.min()) + layout.SQUARE_REACH


def wait_until_square_still(wid, timeout):
    """Waits until two screenshots three walk ticks apart show the whole
    square at the same place; returns that centre."""
    last = [None]

    def still(img):
        centre = square_centre(img)
        settled = centre is not None and centre == last[0]
        last[0] = centre
        if not settled:
            time.sleep(0.3)   # three of the walk's ticks
        return settled
    wait_for_screenshot(wid, still, timeout, "the square to stop")
    return last[0]


_clip_frames = None


def clip_frames():
    """Every frame of the splash's clip as an (n, height, width, 3) uint8 RGB
    array, decoded by GStreamer as the program decodes it."""
    global _clip_frames
    if _clip_frames is None:
        out = subprocess.run(
            ["gst-launch-1.0", "-q", "filesrc", "location=" + os.path.join(MEDIA_DIR, CLIP),
             "!", "avidemux", "!", "jpegdec", "!", "videoconvert", "!",
             "video/x-raw,format=RGB,width=%d,height=%d" % CLIP_SIZE, "!", "fdsink", "fd=1"],
            capture_output=True, check=True).stdout
        w, h = CLIP_SIZE
        _clip_frames = np.frombuffer(out, np.uint8).reshape(-1, h, w, 3)
    return _clip_frames


def parse_ppm(data):
    m = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not m:
        raise ValueError("not a binary PPM image")
    w, h, maxval = (int(g) for g in m.groups())
    if maxval != 255:
        raise ValueError("PPM with maxval %d, expected 255" % maxval)
    pixels = np.frombuffer(data, dtype=np.uint8, count=w * h * 3, offset=m.end())
    return pixels.reshape(h, w, 3)


def save_png(image, path):
    """Writes an (h, w, 3) uint8 array as an RGB PNG."""
    image = np.ascontiguousarray(image, dtype=np.uint8)
    h, w, _ = image.shape
    raw = b"".join(b"\x00" + image[y].tobytes() for y in range(h))

    def chunk(tag, body):
        return (struct.pack(">I", len(body)) + tag + body
                + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF))

    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


# ---------------------------------------------------------------- sound

RATE = 22050


class Recorder:
    """Records the sink's monitor (what the program plays) to a WAV file,
    from construction until stop(). Constructed, it records: its samples
    flow. With flowing=False it returns once the server holds its record
    stream, which is quicker after a server's start (a fresh PulseAudio's
    idle sink hands out its first samples a few seconds later); whatever
    plays from then on is recorded once they flow."""

    def __init__(self, path=None, sink=None, flowing=True):
        if path is None:
            fd, path = tempfile.mkstemp(prefix="motion-demo-rec-", suffix=".wav")
            os.close(fd)
            self._own = True
        else:
            self._own = False
        self.path = path
        self.proc = subprocess.Popen(
            ["parecord", "--latency-msec=20", "-d", (sink or pulse_sink()) + ".monitor",
             "--file-format=wav", "--format=s16le", "--rate=%d" % RATE, "--channels=1",
             path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        atexit.register(self._kill)
        if flowing:
            self._wait_flowing(10.0)
        else:
            self._wait_connected(10.0)

    def _kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def _wait_flowing(self, timeout):
        # parecord connects and writes the header at once, but the monitor's
        # samples only start to arrive a moment later; whatever plays before
        # then is not recorded, so wait for the first of them.
        deadline = time.monotonic() + timeout
        while os.path.getsize(self.path) <= 44:
            if self.proc.poll() is not None:
                err = self.proc.stderr.read().decode("utf-8", "replace")
                raise RuntimeError("parecord exited (%s): %s" % (self.proc.returncode, err))
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("parecord recorded nothing within %.0f s" % timeout)
            time.sleep(0.02)

    def _wait_connected(self, timeout):
        marker = 'application.process.id = "%d"' % self.proc.pid
        deadline = time.monotonic() + timeout
        while True:
            out = subprocess.run(["pactl", "list", "source-outputs"], capture_output=True,
                                 text=True).stdout
            if marker in out:
                return
            if self.proc.poll() is not None:
                err = self.proc.stderr.read().decode("utf-8", "replace")
                raise RuntimeError("parecord exited (%s): %s" % (self.proc.returncode, err))
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("parecord had no stream at the server within %.0f s" % timeout)
            time.sleep(0.02)

    def samples(self):
        """What has been recorded so far (the file may still be growing)."""
        try:
            return read_wav(self.path)[0]
        except (OSError, ValueError):
            return np.zeros(0)

    def stop(self):
        """Stops recording; returns the samples."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        err = ""
        if not self.proc.stderr.closed:
            err = self.proc.stderr.read().decode("utf-8", "replace")
            self.proc.stderr.close()
        if self.proc.returncode not in (0, -signal.SIGINT) and not os.path.getsize(self.path):
            raise RuntimeError("parecord failed (%s): %s" % (self.proc.returncode, err))
        return self.samples()

    def discard(self):
        if self._own:
            try:
                os.unlink(self.path)
            except OSError:
                pass


def read_wav(path):
    """(samples as float64 in [-1, 1], mono, rate) of a 16-bit PCM WAV file.
    Tolerates a header whose sizes were never filled in (a file still being
    recorded): the data then runs to the end of the file."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s: not a RIFF/WAVE file" % path)
    pos, fmt, pcm = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = pos + 8
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[body:body + 16])
        elif tag == b"data":
            end = len(data) if size in (0, 0xFFFFFFFF) or body + size > len(data) else body + size
            pcm = data[body:end]
            break
        pos = body + size + (size & 1)
    if fmt is None or pcm is None:
        raise ValueError("%s: no fmt or data chunk" % path)
    audio_format, channels, rate, _, _, bits = fmt
    if audio_format not in (1, 0xFFFE) or bits != 16:
        raise ValueError("%s: not 16-bit PCM" % path)
    frames = len(pcm) // (2 * channels)
    x = np.frombuffer(pcm, dtype="<i2", count=frames * channels).astype(np.float64) / 32768.0
    x = x.reshape(frames, channels).mean(axis=1)
    return x, rate


def resample(x, rate, to_rate=RATE):
    if rate == to_rate or len(x) == 0:
        return x
    n = int(round(len(x) * to_rate / rate))
    return np.interp(np.arange(n) * (rate / to_rate), np.arange(len(x)), x)


_FRAME = 512   # 23 ms at 22050 Hz
_HOP = 256     # 11.6 ms
_BANDS = np.geomspace(100.0, 8000.0, 41)  # 40 bands, each about 11 % wide
FRAME_STEP = _HOP / RATE   # seconds from one feature frame to the next


def features(x, rate=RATE):
    """A loudness-like spectrogram: (frames, 40 bands), the cube root of the
    energy in log-spaced bands from 100 Hz to 8 kHz."""
    x = resample(np.asarray(x, dtype=np.float64), rate)
    if len(x) < _FRAME:
        x = np.concatenate([x, np.zeros(_FRAME - len(x))])
    n = 1 + (len(x) - _FRAME) // _HOP
    frames = np.lib.stride_tricks.sliding_window_view(x, _FRAME)[::_HOP][:n]
    spec = np.abs(np.fft.rfft(frames * np.hanning(_FRAME), axis=1)) ** 2
    freqs = np.fft.rfftfreq(_FRAME, 1.0 / RATE)
    idx = np.searchsorted(_BANDS, freqs) - 1
    bands = np.zeros((n, len(_BANDS) - 1))
    for b in range(len(_BANDS) - 1):
        sel = idx == b
        if sel.any():
            bands[:, b] = spec[:, sel].sum(axis=1)
    return np.cbrt(bands)


def best_match(ref_feat, rec_feat):
    """(score, frame offset): the highest Pearson correlation between the
    reference's spectrogram and an equally long stretch of the recording's,
    over every offset. 1.0 is a perfect match; scale does not matter."""
    score = match_curve(ref_feat, rec_feat)
    i = int(np.argmax(score))
    return float(score[i]), i


def match_curve(ref_feat, rec_feat):
    """The Pearson correlation between the reference's spectrogram and the
    equally long stretch of the recording's at each frame offset (one score
    per offset, FRAME_STEP seconds apart): where a sound recurs, each time
    is a peak."""
    t = ref_feat.shape[0]
    if rec_feat.shape[0] < t:
        pad = np.zeros((t - rec_feat.shape[0], rec_feat.shape[1]))
        rec_feat = np.concatenate([rec_feat, pad])
    r = ref_feat - ref_feat.mean()
    r_norm = np.sqrt((r * r).sum())
    if r_norm == 0:
        return np.zeros(rec_feat.shape[0] - t + 1)
    windows = np.lib.stride_tricks.sliding_window_view(rec_feat, t, axis=0)  # (L, B, t)
    num = np.einsum("lbt,tb->l", windows, r)
    size = r.size
    row_sum = rec_feat.sum(axis=1)
    row_sq = (rec_feat * rec_feat).sum(axis=1)
    csum = np.concatenate([[0.0], np.cumsum(row_sum)])
    csq = np.concatenate([[0.0], np.cumsum(row_sq)])
    s = csum[t:] - csum[:-t]
    sq = csq[t:] - csq[:-t]
    var = np.maximum(sq - s * s / size, 0.0)
    den = np.sqrt(var) * r_norm
    return np.where(den > 1e-12, num / np.maximum(den, 1e-12), 0.0)


# A reference counts as heard when its best match reaches this. Each sound
# scores above 0.9 against itself through the null sink and below 0.5
# against every other one (see test_soundmatch.py).
MATCH_THRESHOLD = 0.7


_reference_cache = {}


def reference_features(names=None):
    """{short name: features} of the shipped sounds (all by default)."""
    out = {}
    for name in names or REFERENCE_SOUNDS:
        if name not in _reference_cache:
            x, rate = read_wav(os.path.join(MEDIA_DIR, REFERENCE_SOUNDS[name]))
            _reference_cache[name] = features(x, rate)
        out[name] = _reference_cache[name]
    return out


def match_scores(samples, rate=RATE, references=None):
    """{reference name: (score, seconds into the recording)}."""
    rec = features(samples, rate)
    refs = references if references is not None else reference_features()
    result = {}
    for name, ref in refs.items():
        score, offset = best_match(ref, rec)
        result[name] = (score, offset * _HOP / RATE)
    return result


def matches(samples, rate=RATE, references=None, threshold=MATCH_THRESHOLD):
    """The set of reference names heard in the recording."""
    return {n for n, (s, _) in match_scores(samples, rate, references).items() if s >= threshold}
