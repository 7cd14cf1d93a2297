"""The wall sound through repeated crashes of the sound server.

The walk ("&Go Auto", sound on) runs for minutes, hitting the field's edges
again and again; each hit plays "you'll regret that". Meanwhile the sound
server is killed (SIGKILL) KILLS times, at moments drawn from a seeded
generator: right after a hit, while its sound plays, or while the program is
idle. The session's supervisor starts a fresh server each time
(tools/test-session), as a desktop's service manager does. Checked:

* after each kill a fresh server answers, with its null sink, within
  UP_BOUND;
* from the moment it answers until the next kill, every hit is heard within
  HEARD_BOUND;
* no error box ever comes up, and Close at the end plays the farewell and
  ends the program with status 0.

When each hit happens: the walk's random generator is never seeded, so the
walk is the same in every run (the rules are in src/motion/rules.cpp; the
plan below follows them, and tests/e2e/worked_examples.py has its first
ticks). A thread reads the field from the X server every few milliseconds
and finds the square in the plan, tick by tick, so each hit's tick is known
to have come between two reads. What is heard: the sink's monitor is
recorded from each fresh server's start until the next kill, and the start
of the wall sound is looked for after each hit. Hits are judged from the
recording's first sample on: a fresh PulseAudio's null sink hands out its
first samples about 2 s after it starts (it has rendered its first block
ahead), so what plays before then cannot be heard in time there; a fresh
PipeWire's comes at once.

The seed is printed; MOTION_DEMO_E2E_SEED=<seed> runs the same moments again.
A failing run keeps its recordings and prints where they are.

Run by CTest with PulseAudio and, in a nested session, with PipeWire
(tests/e2e/CMakeLists.txt); skipped when there is no display or sound server,
unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import bisect
import ctypes
import ctypes.util
import os
import random
import shutil
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
import sound_server  # noqa: E402
import worked_examples as worked  # noqa: E402
from boxes import BoxReader  # noqa: E402
from layout import BUTTONS, ERROR_BOX_TITLE, FIELD, MAIN_SIZE, centre_of  # noqa: E402

d.require_desktop()

KILLS = 20
UP_BOUND = 2.0            # a killed server answers again within this
HEARD_BOUND = 2.0         # a hit is heard within this, while the server is up
TIMEOUT = 10.0
FAREWELL_TAIL = 1.0       # what is recorded after the program ended

# The wall sound is known by its start: a hit soon after another starts the
# sound afresh and cuts the earlier one short, and the walk hits a wall on up
# to a dozen ticks in a row. Its first 0.15 s are recognised in a play cut
# short after two ticks; a start that short is less distinct than a whole
# sound (the rest of the wall sound matches it up to 0.66, "watch this" 0.72),
# hence a stricter threshold than the matcher's.
WALL_SOUND = "regret"
WALL_SOUND_START = 0.15   # seconds of it looked for
WALL_SOUND_THRESHOLD = 0.8
# A hit is judged once its sound can have been heard and recognised, with
# room for the recording's own lag.
JUDGED_AFTER = HEARD_BOUND + WALL_SOUND_START + 0.3

# The kill moments. After each fresh server the walk goes on at least until
# one hit has been judged, then up to EXTRA_TICKS more ticks, then:
AFTER_A_HIT = (0.0, 0.15)  # seconds after a hit is on the screen
MID_SOUND = (0.3, 1.0)     # ... while its sound plays
IDLE_TICKS = 35            # this many ticks after the last hit (its sound has
                           # ended and the output given its stream back)...
IDLE_CLEAR = 5             # ...and this many before the next one
EXTRA_TICKS = 30
MOMENT_TIMEOUT = 120.0     # for a kill moment; the walk brings each kind far sooner

TICK_LOOKAHEAD = 400       # how far ahead in the plan a read square is looked for
READ_PAUSE = 0.01          # between two reads of the field
FOLLOW_PAUSE = 0.02        # the main loop's rhythm
BOX_CHECK_EVERY = 0.5


# ---------------------------------------------------------------- the walk


def walk_plan(ticks, field=FIELD[2:]):
    """Where the walk puts the square's centre and how many wall sounds each
    tick plays: ([centre before the first tick, after tick 1, ...],
    [0, sounds at tick 1, ...]). The program's rules: a linear congruential
    generator from seed 0, a step of -25..24 across and then down, the centre
    pushed back to 5 px from a wall it went past, a wall sound per push."""
    width, height = field
    seed = 0

    def draw(n):
        nonlocal seed
        seed = (seed * 134775813 + 1) & 0xFFFFFFFF
        return (seed * n) >> 32

    def along(v, step, extent):
        v += step
        pushes = 0
        if v < 5:
            v, pushes = 5, pushes + 1
        if v > extent - 5:
            v, pushes = extent - 5, pushes + 1
        return v, pushes

    x, y = width // 2, height // 2
    at, sounds = [(x, y)], [0]
    for _ in range(ticks):
        dx = draw(50) - 25
        dy = draw(50) - 25
        x, across = along(x, dx, width)
        y, down = along(y, dy, height)
        at.append((x, y))
        sounds.append(across + down)
    return at, sounds


class FieldReader:
    """Reads the main window's pixels straight from the X server (XGetImage
    through libX11): a few milliseconds a read, where a screenshot tool
    takes a process start."""

    class _XImage(ctypes.Structure):
        # The leading fields of Xlib's XImage.
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                    ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                    ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    _Z_PIXMAP = 2
    _ALL_PLANES = ctypes.c_ulong(-1).value
    # Xlib's own handler of a protocol error (a window gone while it is read)
    # ends the process; this one leaves it to XGetImage's empty answer.
    _ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
        lambda dpy, event: 0)

    def __init__(self, wid):
        self.wid = wid
        lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        lib.XSetErrorHandler(ctypes.cast(self._ERROR_HANDLER, ctypes.c_void_p))
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XGetImage.restype = ctypes.POINTER(self._XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XDestroyImage.argtypes = [ctypes.POINTER(self._XImage)]
        self.lib = lib
        self.dpy = lib.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("cannot open display " + os.environ.get("DISPLAY", "(unset)"))

    def read(self):
        """The window's client area as a (height, width, 3) uint8 RGB array,
        as desktop.screenshot gives it."""
        w, h = MAIN_SIZE
        image = self.lib.XGetImage(self.dpy, self.wid, 0, 0, w, h, self._ALL_PLANES,
                                   self._Z_PIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed on window %d" % self.wid)
        try:
            im = image.contents
            if im.bits_per_pixel != 32 or im.byte_order != 0:
                raise RuntimeError("a %d-bit image in byte order %d; expected 32-bit BGRX"
                                   % (im.bits_per_pixel, im.byte_order))
            raw = ctypes.string_at(im.data, im.bytes_per_line * h)
        finally:
            self.lib.XDestroyImage(image)
        pixels = np.frombuffer(raw, np.uint8).reshape(h, -1, 4)[:, :w]
        return pixels[:, :, 2::-1]

    def close(self):
        self.lib.XCloseDisplay(self.dpy)


class WalkWatcher:
    """Follows the walk on the screen, in a thread of its own: reads the
    field again and again and finds the square's place in the plan, from the
    tick it was last seen at on. Each change is noted as (last read before
    it began, first read after it ended, tick now shown): the ticks in
    between reached the screen within those two moments."""

    def __init__(self, wid, plan):
        self.plan = plan
        self._reader = FieldReader(wid)
        self._lock = threading.Lock()
        self._changes = []
        self._tick = 0
        self._last_read = None     # when the read that showed self._tick began
        self._lost = None
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        try:
            while not self._done.is_set():
                began = time.monotonic()
                centre = d.square_centre(self._reader.read())
                ended = time.monotonic()
                if centre is not None:
                    self._place(centre, began, ended)
                time.sleep(READ_PAUSE)
        except Exception as e:  # noqa: BLE001  (reported by the test's thread)
            with self._lock:
                self._lost = "the field could not be read: %s" % e
        finally:
            self._reader.close()

    def _place(self, centre, began, ended):
        at = self.plan
        if at[self._tick] == centre:
            self._last_read = began
            return
        ahead = at[self._tick + 1:self._tick + 1 + TICK_LOOKAHEAD]
        if centre not in ahead:
            with self._lock:
                if self._lost is None:
                    self._lost = ("the square at %s, which the walk does not reach within %d "
                                  "ticks of tick %d at %s" % (centre, TICK_LOOKAHEAD,
                                                              self._tick, at[self._tick]))
            return
        tick = self._tick + 1 + ahead.index(centre)
        with self._lock:
            self._changes.append((self._last_read, ended, tick))
            self._tick = tick
            self._last_read = began

    def tick(self):
        """The tick the screen shows now."""
        with self._lock:
            return self._tick

    def changes(self):
        with self._lock:
            return list(self._changes)

    def lost(self):
        """Why the screen no longer follows the plan; None while it does."""
        with self._lock:
            return self._lost

    def stop(self):
        self._done.set()
        self._thread.join(5.0)


def hit_moments(changes, sounds, after=0.0):
    """[(tick, earliest, latest)] of the ticks that play the wall sound and
    reached the screen after the moment `after`: the tick's handler ran
    after `earliest` (the last read before the tick before it reached the
    screen) and had drawn by `latest`."""
    hits = []
    begin = bisect.bisect_left([latest for _, latest, _ in changes], after)
    for i in range(begin, len(changes)):
        latest, tick = changes[i][1:]
        first = changes[i - 1][2] + 1 if i else 1
        for t in range(first, tick + 1):
            if sounds[t]:
                # The tick before it reached the screen in the same change, or
                # in an earlier one.
                j = i
                while j > 0 and changes[j - 1][2] >= t - 1:
                    j -= 1
                earliest = changes[j][0]
                if earliest is not None:
                    hits.append((t, earliest, latest))
    return hits


# ---------------------------------------------------------------- hearing


class Listening:
    """A recording of the sink's monitor, with when its samples were taken:
    the file grows as the samples come in, so the first sample was taken no
    later than any moment of a read minus the length read by then."""

    def __init__(self, keep_dir, name, flowing):
        self.path = os.path.join(keep_dir, name + ".wav")
        open(self.path, "wb").close()   # the recorder waits for it to grow
        self.recorder = d.Recorder(self.path, flowing=flowing)
        self.start = None          # when the first sample was taken, at the latest
        self.judged_from = 0.0     # how long after its stretch began hits were judged
        self._data_offset = None

    def note(self):
        """Looks at how far the recording has come, now."""
        now = time.monotonic()
        try:
            size = os.path.getsize(self.path)
        except OSError:
            return
        if self._data_offset is None:
            self._data_offset = data_offset(self.path)
            if self._data_offset is None:
                return
        recorded = max(0, size - self._data_offset) // 2 / d.RATE
        if recorded > 0:
            start = now - recorded
            self.start = start if self.start is None else min(self.start, start)

    def stop(self):
        """Stops recording; returns the samples."""
        self.note()
        return self.recorder.stop()


def data_offset(path):
    """Where a WAV file's samples begin, once its header is written."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if len(head) < 12 or head[:4] != b"RIFF":
        return None
    pos = 12
    while pos + 8 <= len(head):
        tag, size = head[pos:pos + 4], int.from_bytes(head[pos + 4:pos + 8], "little")
        if tag == b"data":
            return pos + 8
        pos += 8 + size + (size & 1)
    return None


def wall_sound_starts(samples):
    """(frame offsets where the wall sound starts in the recording, how well
    its start matches at each offset): the peaks that reach the matcher's
    threshold."""
    x, rate = d.read_wav(os.path.join(d.MEDIA_DIR, d.REFERENCE_SOUNDS[WALL_SOUND]))
    curve = d.match_curve(d.features(x[:int(WALL_SOUND_START * rate)], rate),
                          d.features(samples))
    inner = curve[1:-1]
    peaks = 1 + np.nonzero((inner >= WALL_SOUND_THRESHOLD) & (inner >= curve[:-2])
                           & (inner > curve[2:]))[0]
    return peaks, curve


# ---------------------------------------------------------------- the test


class ServerKillsTest(unittest.TestCase):

    def setUp(self):
        seed = os.environ.get("MOTION_DEMO_E2E_SEED")
        self.seed = int(seed) if seed else random.SystemRandom().randrange(1 << 32)
        print("\nkill moments from seed %d (MOTION_DEMO_E2E_SEED=%d runs them again)"
              % (self.seed, self.seed), file=sys.stderr)
        self.keep_dir = tempfile.mkdtemp(prefix="motion-demo-kills-")
        self.addCleanup(self.tidy)
        # A box that comes up is read, so the failure says what it told.
        self.reader = BoxReader()
        self.app = d.App(env=BoxReader.ENV)
        self.addCleanup(self.stop_app)
        self.problems = []
        self.passed = False
        self.listening = None
        self.kills = 0
        self.at, self.sounds = walk_plan(100000)
        self.assertEqual(self.at[:len(worked.FIRST_WALK) + 2],
                         [worked.START, *worked.FIRST_WALK, worked.FIRST_PUSH],
                         "the walk's plan is not the program's (tests/e2e/worked_examples.py)")

    def tidy(self):
        if self.listening is not None:
            self.listening.recorder.stop()
        if self.passed:
            shutil.rmtree(self.keep_dir, ignore_errors=True)
            return
        # The session's sound server log (tools/test-session) tells how its
        # restarts went.
        log = os.path.join(os.environ.get("XDG_RUNTIME_DIR", ""), "sound-server.log")
        if os.path.exists(log):
            shutil.copy(log, self.keep_dir)
        print("the recordings are kept in " + self.keep_dir, file=sys.stderr)

    def stop_app(self):
        out = self.app.output()
        self.app.stop()
        if out.strip():
            print("\n--- motion-demo output ---\n" + out, file=sys.stderr)

    # ---- following the walk

    def follow(self, until, timeout, what, ending=False):
        """Runs the test's side until until() holds: notes the recording's
        progress, looks for error boxes, and stops at once when the program
        ends (unless `ending`) or the screen leaves the walk's plan."""
        deadline = time.monotonic() + timeout
        next_box_check = 0.0
        while True:
            now = time.monotonic()
            if self.listening is not None:
                self.listening.note()
            if until():
                return
            if not ending and not self.app.running():
                self.stop_run("the program ended (status %s)" % self.app.proc.returncode)
            if now >= next_box_check:
                self.check_no_box()
                next_box_check = now + BOX_CHECK_EVERY
            lost = self.watcher.lost()
            if lost:
                self.stop_run(lost)
            if now > deadline:
                self.stop_run("timed out after %.0f s waiting for %s" % (timeout, what))
            time.sleep(FOLLOW_PAUSE)

    def check_no_box(self):
        boxes = d.search_windows(ERROR_BOX_TITLE)
        if boxes:
            path = os.path.join(self.keep_dir, "error-box.png")
            d.save_png(d.screenshot(boxes[0]), path)
            try:
                text = repr(self.reader.text(self.app.proc.pid))
            except AssertionError as e:
                text = "not read: %s" % e
            self.stop_run("an error box came up: %s (its picture: %s)" % (text, path))

    def fresh_after(self, old):
        """The fresh server after a kill. One that never answers, even once
        killed again as stuck, is killed once more for whatever runs next
        in the session, and the run ends."""
        try:
            return sound_server.fresh_after(old)
        except AssertionError as e:
            try:
                sound_server.restart()
            except AssertionError:
                pass
            self.stop_run("the fresh server never answered: %s" % e)

    def stop_run(self, why):
        """Fails at once, with what went wrong before."""
        self.fail("after kill %d of %d: %s; seed %d%s"
                  % (self.kills, KILLS, why, self.seed,
                     "".join("\n  before that, " + p for p in self.problems)))

    def last_hit_before(self, tick):
        while tick > 0 and not self.sounds[tick]:
            tick -= 1
        return tick

    def next_hit_after(self, tick):
        tick += 1
        while not self.sounds[tick]:
            tick += 1
        return tick

    def first_hit_judged(self, since):
        """Whether a hit after `since`, and after the recording's start, has
        been on the screen long enough to be judged."""
        if self.listening.start is None:
            return False
        since = max(since, self.listening.start)
        hits = hit_moments(self.watcher.changes(), self.sounds, since)
        return any(earliest >= since and time.monotonic() >= earliest + JUDGED_AFTER
                   for _, earliest, _ in hits)

    def wait_for_moment(self, kind, rng, since):
        """Follows the walk until the kill moment of the given kind: returns
        what it was, for the log."""
        self.follow(lambda: self.first_hit_judged(since), MOMENT_TIMEOUT,
                    "a hit to be judged after the fresh server answered")
        extra = self.watcher.tick() + rng.randrange(EXTRA_TICKS + 1)
        self.follow(lambda: self.watcher.tick() >= extra, MOMENT_TIMEOUT, "tick %d" % extra)
        if kind == "idle":
            def quiet():
                tick = self.watcher.tick()
                return (tick - self.last_hit_before(tick) >= IDLE_TICKS
                        and self.next_hit_after(tick) - tick >= IDLE_CLEAR)
            self.follow(quiet, MOMENT_TIMEOUT, "a quiet stretch of the walk")
            tick = self.watcher.tick()
            return "idle at tick %d, %d ticks after a hit, %s stream(s) at the server" % (
                tick, tick - self.last_hit_before(tick),
                len(sound_server.streams_of(self.app.proc.pid) or []))
        low, high = AFTER_A_HIT if kind == "after a hit" else MID_SOUND
        delay = rng.uniform(low, high)
        hit = self.next_hit_after(self.watcher.tick())
        self.follow(lambda: self.watcher.tick() >= hit, MOMENT_TIMEOUT, "the hit at tick %d" % hit)
        seen = time.monotonic()
        self.follow(lambda: time.monotonic() >= seen + delay, TIMEOUT, "the kill moment")
        return "%s: %.2f s after the hit at tick %d reached the screen" % (kind, delay, hit)

    # ---- judging a stretch between two kills

    def judge(self, stretch, listening, samples, since, until):
        """Every hit whose whole hearing window lies in [since, until] and in
        the recording was heard within HEARD_BOUND. Returns how many were
        judged and the delays of those heard; notes each miss in
        self.problems. What was judged is written beside the recording."""
        start = listening.start
        if start is None:
            self.problems.append("%s: nothing was recorded" % stretch)
            return 0, []
        starts, curve = wall_sound_starts(samples)
        listening.judged_from = max(0.0, start - since)
        since = max(since, start)
        until = min(until, start + len(samples) / d.RATE)
        judged, delays, notes = 0, [], []
        for tick, earliest, latest in hit_moments(self.watcher.changes(), self.sounds, since):
            if earliest < since or earliest + JUDGED_AFTER > until:
                continue
            judged += 1
            first = max(0, int(np.floor((earliest - start) / d.FRAME_STEP)))
            last = int(np.ceil((earliest + HEARD_BOUND - start) / d.FRAME_STEP))
            heard = starts[(starts >= first) & (starts <= last)]
            shown = "the hit at tick %d, on the screen %.2f..%.2f s into %s" % (
                tick, earliest - start, latest - start, os.path.basename(listening.path))
            if len(heard):
                delays.append(heard[0] * d.FRAME_STEP + start - earliest)
                notes.append("%s: heard %.2f s after" % (shown, delays[-1]))
            else:
                notes.append("%s: not heard within %.1f s (best match %.2f)"
                             % (shown, HEARD_BOUND, float(curve[first:last + 1].max(initial=0.0))))
                self.problems.append("%s: %s" % (stretch, notes[-1]))
        if judged == 0:
            self.problems.append("%s: no hit could be judged (%.1f s recorded)"
                                 % (stretch, len(samples) / d.RATE))
        with open(os.path.splitext(listening.path)[0] + ".txt", "w") as f:
            f.write("".join(note + "\n" for note in notes))
        return judged, delays

    # ---- the run

    def test_wall_sound_heard_through_server_kills(self):
        rng = random.Random(self.seed)
        kinds = (["after a hit", "mid-sound", "idle"] * KILLS)[:KILLS]
        rng.shuffle(kinds)

        self.splash, self.main = d.open_main_window(self.app)
        d.wait_for_screenshot(self.main, lambda img: d.square_centre(img) == worked.START,
                              TIMEOUT, "the square at the start")
        self.watcher = WalkWatcher(self.main, self.at)
        self.addCleanup(self.watcher.stop)
        self.listening = Listening(self.keep_dir, "stretch-00", flowing=True)
        since = time.monotonic()
        d.click(self.main, *centre_of(BUTTONS["&Go Auto"]))
        self.follow(lambda: self.watcher.tick() > 0, TIMEOUT, "the walk to start")

        for n, kind in enumerate(kinds, 1):
            stretch = "stretch %d" % (n - 1)
            moment = self.wait_for_moment(kind, rng, since)
            killed, tick = time.monotonic(), self.watcher.tick()
            old = sound_server.crash()
            self.kills = n
            listening, self.listening = self.listening, None
            samples = listening.stop()
            judged, delays = self.judge(stretch, listening, samples, since, killed)
            fresh = self.fresh_after(old)
            since = time.monotonic()
            up = since - killed
            print("kill %2d at tick %4d, %s; before it %d of %d hit(s) heard, within %.2f s "
                  "(judged from %.2f s after the server answered); the fresh %s answered after "
                  "%.2f s" % (n, tick, moment, len(delays), judged, max(delays, default=0.0),
                              listening.judged_from, sound_server.kind(), up), file=sys.stderr)
            if up > UP_BOUND:
                self.problems.append("kill %d: the fresh server answered only after %.2f s (%s)"
                                     % (n, up, fresh))
            self.listening = Listening(self.keep_dir, "stretch-%02d" % n, flowing=False)

        # The last stretch, then Close: the farewell, and the program's end.
        self.follow(lambda: self.first_hit_judged(since), MOMENT_TIMEOUT,
                    "a hit to be judged after the last kill")
        # The main window goes at Close: the field is read up to then.
        self.watcher.stop()
        closed = time.monotonic()
        d.click(self.main, *centre_of(BUTTONS["&Close"]))
        self.follow(lambda: not self.app.running(), TIMEOUT, "the program to end after Close",
                    ending=True)
        status = self.app.wait(TIMEOUT)
        ended = time.monotonic()
        self.follow(lambda: time.monotonic() >= ended + FAREWELL_TAIL, TIMEOUT, "the farewell's end",
                    ending=True)
        listening, self.listening = self.listening, None
        samples = listening.stop()
        judged, delays = self.judge("stretch %d" % KILLS, listening, samples, since, closed)
        closed_at = int(max(0.0, closed - (listening.start or closed)) * d.RATE)
        farewell = d.match_scores(samples[closed_at:])["byebye"][0]
        print("after the last kill: %d of %d hit(s) heard, within %.2f s; the farewell matched %.2f"
              % (len(delays), judged, max(delays, default=0.0), farewell), file=sys.stderr)

        self.assertEqual(status, 0, "the program did not end cleanly on Close")
        self.assertGreaterEqual(farewell, d.MATCH_THRESHOLD, "the farewell was not heard")
        self.assertEqual(self.problems, [], "seed %d:\n  " % self.seed + "\n  ".join(self.problems))
        self.passed = True


if __name__ == "__main__":
    unittest.main()
