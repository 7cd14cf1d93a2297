"""motion-demo's benchmark, driven from outside on an X display (see bench/run,
which builds everything and provides the display and a sound server).

Start-up, click-to-main-window and peak memory are medians over --runs runs
after one warm-up, with this build of motion-demo, an earlier one (--before,
optional), the baseline program and the Qt Multimedia peer taking turns.
CPU use, walk ticks and repainted pixels come from one longer session per
build of motion-demo: idle, walking with the sound switch off and on (the
walk started next to a wall, so it hits walls often; as the first walk of a
run it walks the same way in every run and build, and bench/walkplan says
how many wall sounds fall into the measured part), seeking (presses on
the field far from the square). Ticks are read from the X server's damage
notifications for the main window, repainted pixels from the pictures the
program sends the X server (its image requests, through the RECORD
extension: bench/xwatch.cpp).

How long a cue holds the GUI thread comes from clicks on "&Go Auto", each
of which plays a cue: every click is followed by a _NET_WM_PING, which the
program's GUI thread answers once it has handled the click, so the answer's
delay is how long the click (and its cue) held the GUI thread. The same
clicks with the sound switch off give the part that is not the cue's. A
burst of 1000 clicks then shows how long the window stays busy afterwards.

What a cue costs in CPU comes from the cue run, a fresh program per build
under each sound server asked for (--sound-servers; any but the session's
own in a nested tools/test-session on the same display): the square held at
the left wall in "&Go Key" mode, where each press of the Left arrow plays
the wall sound and nothing else, --key-cues presses --cue-gap ms apart with
the sound switch off, then an idle run, then the presses with the switch on,
the three of one length. The program's share of a cue is its CPU with the
sound on minus off; the sound server's (all its processes, found by the
session's runtime folder) with the sound on minus idle; both over the number
of cues, each of which is counted.

The targets are held to figures of the same run, so that a slower or busier
machine moves them with the program: the cost of a cue to a tenth of the
baseline's start-up (its wall time from exec to its window mapped), memory
and the walk's wake-ups to the earlier build (--before), if one is measured;
without it those targets are not judged.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import desktop as d  # noqa: E402
import sound_server  # noqa: E402
from layout import BUTTONS, CHECKBOX, FIELD, SPLASH_SIZE, centre_of, on_field, square_rect  # noqa: E402

BASELINE_TITLE = "motion-demo baseline"
CHECKBOX1 = (CHECKBOX[0] + 10, CHECKBOX[1] + CHECKBOX[3] // 2)   # the "Звук" switch's box
GO_AUTO = centre_of(BUTTONS["&Go Auto"])
GO_KEY = centre_of(BUTTONS["&Go Key"])
STOP = centre_of(BUTTONS["Stop"])
TICK_HZ = os.sysconf("SC_CLK_TCK")
TICK_GAP_MS = 30.0                     # damage closer than this belongs to one tick
WALK_START = (8, 116)                  # field point pressed before the walk
WALK_SKIP = 1.0                        # s from "&Go Auto" to the measured part of the walk
# How long each of the cue run's windows goes on after the last press's gap:
# the wall sound (1.3 s) plays out, and the program gives its stream back
# (2 s after the sound ends), inside the window.
CUE_PLAYED_OUT = 3.0


def cpu_ticks_of(pid):
    """The process's utime + stime, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def threads_of(pids, thread_names):
    """{thread id: (ns on a CPU, times it was switched in)} of the processes'
    threads, from schedstat: exact, unlike the clock-tick sampled utime and
    stime. Each thread's name is noted in thread_names. A process that is
    gone is an error (FileNotFoundError); a thread that ends while it is
    read is left out."""
    out = {}
    for pid in pids:
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    ns, _, slices = (int(v) for v in f.read().split())
                if tid not in thread_names:
                    with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                        thread_names[tid] = f.read().strip()
            except (FileNotFoundError, ProcessLookupError, ValueError):
                continue
            out[tid] = (ns, slices)
    return out


class Launched:
    """A program started by `xwatch launch`, which reports when its window
    was mapped (and its first picture drawn) and stays its parent."""

    def __init__(self, xwatch, exe, title, first_frame=False, cwd=REPO, args=()):
        cmd = [xwatch, "launch", title] + (["--first-frame"] if first_frame else []) + ["--", exe,
                                                                                       *args]
        self.proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.info = {}
        self.thread_names = {}
        for line in self.proc.stdout:
            key, _, value = line.strip().partition(" ")
            if key == "ready":
                break
            self.info[key] = value
        if "window" not in self.info:
            self.stop()
            raise RuntimeError("%s: no window %r (%s)" % (exe, title, self.info))
        self.pid = int(self.info["pid"])
        self.window = int(self.info["window"])

    def ms(self, key):
        return float(self.info[key])

    def cpu_ticks(self):
        return cpu_ticks_of(self.pid)

    def threads(self):
        return threads_of([self.pid], self.thread_names)

    def status_kib(self, field):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise RuntimeError("no %s" % field)

    def peak_kib(self):
        return self.status_kib("VmHWM")

    def anon_kib(self):
        return self.status_kib("RssAnon")

    def stop(self):
        if self.proc.poll() is None and "pid" in self.info:
            try:
                os.kill(int(self.info["pid"]), 9)
            except ProcessLookupError:
                pass
        self.proc.wait(10)


class SoundServer:
    """The session's sound server, every process of it (PulseAudio:
    pulseaudio; PipeWire: pipewire, wireplumber and pipewire-pulse), told
    apart from other sessions' servers by the session's XDG_RUNTIME_DIR in
    their environment (tests/e2e/sound_server.py). Read as a program is, so
    CpuUse measures it too."""

    def __init__(self):
        try:
            self.processes = sound_server.own_processes()
        except unittest.SkipTest as e:
            raise RuntimeError("no private sound server to measure (%s); run under tools/test-session" % e)
        self.kind = sound_server.kind()
        self.pids = sorted(self.processes.values())
        self.thread_names = {}

    def cpu_ticks(self):
        return sum(cpu_ticks_of(pid) for pid in self.pids)

    def threads(self):
        return threads_of(self.pids, self.thread_names)

    def check_same(self):
        """A server restarted while it was measured would lose its counters:
        an error, not a figure."""
        now = sound_server.own_processes()
        if now != self.processes:
            raise RuntimeError("the sound server changed while measured: %s, now %s" % (self.processes, now))


def xwatch_click(xwatch, wid, x, y, title):
    out = subprocess.run([xwatch, "click", str(wid), str(x), str(y), title],
                         capture_output=True, text=True, check=True).stdout
    return float(out.split()[1])




PEER_TITLE = "motion-demo peer"
CLIP = os.path.join(REPO, "Media_Files", "speedis.avi")
STARTUP_SOUND = os.path.join(REPO, "Media_Files", "Windows XP - запуск.wav")


def programs(args):
    """{name: path} of the builds of motion-demo measured: this one first."""
    out = {"after": args.program}
    if args.before:
        out["before"] = args.before
    return out


def startup_runs(args):
    """{program: {figure: [values]}} over the runs, the programs taking turns."""
    names = list(programs(args)) + ["baseline", "peer"]
    figures = {n: {"mapped": [], "frame": [], "main": [], "peak": [], "anon": []} for n in names}
    for run in range(args.runs + 1):
        line = []
        for name in names:
            f = figures[name]
            if name in ("baseline", "peer"):
                exe, title, extra = ((args.baseline, BASELINE_TITLE, ()) if name == "baseline"
                                     else (args.peer, PEER_TITLE, (CLIP, STARTUP_SOUND)))
                app = Launched(args.xwatch, exe, title, args=extra)
                try:
                    mapped = app.ms("mapped_ms")
                    time.sleep(args.settle)
                    peak, anon = app.peak_kib(), app.anon_kib()
                finally:
                    app.stop()
                frame = main_ms = None
            else:
                app = Launched(args.xwatch, programs(args)[name], d.SPLASH_TITLE, first_frame=True)
                try:
                    mapped, frame = app.ms("mapped_ms"), app.ms("frame_ms")
                    main_ms = xwatch_click(args.xwatch, app.window, SPLASH_SIZE[0] // 2,
                                           SPLASH_SIZE[1] // 2, d.MAIN_TITLE)
                    time.sleep(args.settle)
                    peak, anon = app.peak_kib(), app.anon_kib()
                finally:
                    app.stop()
            line.append("%s %.1f ms %.1f MiB" % (name, mapped, peak / 1024))
            if run == 0:
                continue
            for key, value in (("mapped", mapped), ("frame", frame), ("main", main_ms),
                               ("peak", peak), ("anon", anon)):
                if value is not None:
                    f[key].append(value)
        print("  %-8s %s" % ("warm-up" if run == 0 else "run %d" % run, " | ".join(line)),
              file=sys.stderr)
    return figures


class CpuUse:
    """CPU used by the program from construction to done(): utime+stime in
    ms (clock ticks, so in 10 ms steps), on-CPU ms from schedstat, and how
    many times one of its threads ran. A thread's counters go with it when
    it ends, so they are read every 50 ms meanwhile: a thread that ends in
    the period counts as last read, plus one run for ending."""

    def __init__(self, app):
        self.app = app
        self.ticks = app.cpu_ticks()
        self.threads = app.threads()
        self.last = dict(self.threads)
        self._stop = threading.Event()
        self._reader = threading.Thread(target=self._read_often, daemon=True)
        self._reader.start()

    def _read_often(self):
        while not self._stop.wait(0.05):
            self.last.update(self.app.threads())

    def done(self):
        self._stop.set()
        self._reader.join()
        ticks = self.app.cpu_ticks()
        after = self.app.threads()
        self.last.update(after)
        self.stat_ms = (ticks - self.ticks) * 1000.0 / TICK_HZ
        self.ended = sum(1 for t in self.last if t not in after)
        self.sched_ms = sum(ns - self.threads.get(t, (0, 0))[0] for t, (ns, _) in self.last.items()) / 1e6
        self.runs = sum(n - self.threads.get(t, (0, 0))[1] for t, (_, n) in self.last.items()) + self.ended
        # Where the runs go, by thread name (threads of one name together).
        self.runs_by_name = {}
        for t, (_, n) in self.last.items():
            name = re.sub(r"\d+", "#", self.app.thread_names.get(t, "?"))
            self.runs_by_name[name] = self.runs_by_name.get(name, 0) + n - self.threads.get(t, (0, 0))[1]
        return self

    def figures(self):
        """The figures that cross from a nested session: ms on a CPU, runs."""
        return {"ms": self.sched_ms, "runs": self.runs}

    def text(self, seconds):
        per = 1000.0 * seconds / 100.0
        ended = ", %d of them ending" % self.ended if self.ended else ""
        return "on CPU %.1f ms (%.2f %%), ran %d times%s; utime+stime %.0f ms" % (
            self.sched_ms, self.sched_ms / per, self.runs, ended, self.stat_ms)


def cpu_over(app, seconds):
    use = CpuUse(app)
    time.sleep(seconds)
    return use.done()


def damage_log(args, wid, seconds):
    return subprocess.Popen([args.xwatch, "damage", str(wid), str(seconds)],
                            stdout=subprocess.PIPE, text=True)


def parse_rects(proc):
    """What a damage or upload log saw: [(ms, x, y, w, h)]."""
    out = proc.communicate()[0]
    rects = []
    for line in out.splitlines():
        t, x, y, w, h = line.split()[:5]
        rects.append((float(t), int(x), int(y), int(w), int(h)))
    return rects


def upload_log(args, wid, seconds):
    return subprocess.Popen([args.xwatch, "uploads", str(wid), str(seconds)],
                            stdout=subprocess.PIPE, text=True)


def ticks_of(rects):
    """Damage grouped into ticks: [(start ms, [rects])]."""
    ticks = []
    for r in rects:
        if ticks and r[0] - ticks[-1][1][-1][0] < TICK_GAP_MS:
            ticks[-1][1].append(r)
        else:
            ticks.append((r[0], [r]))
    return ticks


def union_area(rects):
    pixels = set()
    for _, x, y, w, h in rects:
        pixels.update((i, j) for i in range(x, x + w) for j in range(y, y + h))
    return len(pixels)


def in_field(rect):
    fx, fy, fw, fh = FIELD
    _, x, y, w, h = rect
    return x >= fx and y >= fy and x + w <= fx + fw and y + h <= fy + fh


def percentile(values, p):
    v = sorted(values)
    k = max(0, min(len(v) - 1, int(round(p / 100.0 * len(v) + 0.5)) - 1))
    return v[k]


def click_latencies(args, wid, x, y, count, gap_ms, ping_each=True):
    """([ms from each click until the GUI thread had handled it], ms the GUI
    thread stayed busy after the last click)."""
    cmd = [args.xwatch, "clicks", str(wid), str(x), str(y), str(count), str(gap_ms)]
    out = subprocess.run(cmd + (["--ping-each"] if ping_each else []), capture_output=True,
                         text=True, check=True, timeout=600).stdout
    clicks, after = [], None
    for line in out.splitlines():
        key, value = line.split()
        if key == "click":
            clicks.append(float(value))
        else:
            after = float(value)
    return clicks, after


def walk_plan(args, start, seconds):
    """The first walk of a run from a press at start, worked out with the
    program's own rules (bench/walkplan): {"seek_ticks": ticks until the
    square has arrived, "arrived": its centre then, "path": its centre after
    each walk tick, "wall_sounds": wall sounds between WALK_SKIP and
    WALK_SKIP + seconds after "&Go Auto"}."""
    first = round(WALK_SKIP * 10)
    last = first + round(seconds * 10)
    out = subprocess.run([args.walkplan, str(FIELD[2]), str(FIELD[3]), str(start[0]), str(start[1]), str(last)],
                         capture_output=True, text=True, check=True).stdout
    plan = {"seek_ticks": 0, "arrived": None, "path": [], "wall_sounds": 0}
    for line in out.splitlines():
        key, *values = line.split()
        values = [int(v) for v in values]
        if key == "seek_ticks":
            plan["seek_ticks"] = values[0]
        elif key == "arrived":
            plan["arrived"] = tuple(values)
        elif key == "at":
            plan["path"].append(tuple(values[1:]))
        elif first < values[0] <= last:
            plan["wall_sounds"] += values[1]
    return plan


def moves_as_planned(plan, rects):
    """(moves whose repaint covers exactly the square's old and new place as
    the plan has them, moves seen): whether the walk measured was the one
    worked out."""
    def box(rs):
        return (min(r[0] for r in rs), min(r[1] for r in rs),
                max(r[0] + r[2] for r in rs), max(r[1] + r[3] for r in rs))

    seen = ticks_of([r for r in rects if in_field(r)])
    matched, before = 0, plan["arrived"]
    for (_, rs), now in zip(seen, plan["path"]):
        matched += box([r[1:] for r in rs]) == box([square_rect(before), square_rect(now)])
        before = now
    return matched, min(len(seen), len(plan["path"]))


def cue_phase(args, app, main):
    """Go Auto clicked args.cues times, 700 ms apart, each followed by pings,
    for how long each click held the GUI thread: [latencies]. (The clicks
    also start the walk, whose wall sounds play with the sound on: the CPU
    a cue takes comes from the cue run, where every sound is counted.)"""
    latencies, _ = click_latencies(args, main, *GO_AUTO, args.cues, 700)
    d.click(main, *STOP)
    time.sleep(3.0)
    return latencies


def cue_run(args, program):
    """The CPU a cue costs the program and the session's sound server, with
    every cue counted. A fresh program: the main window, the square taken to
    the left wall, "&Go Key"; then three windows of one length: args.key_cues
    presses of the Left arrow, args.cue_gap ms apart, with the sound switch
    off (the wall refuses each, the square stays put); nothing at all (the
    server's idle); the same presses with the switch on, each playing the
    wall sound and nothing else. CPU and wake-ups of the program and of the
    server over each, and the presses the window answered (repainted the
    square in place) in the two runs of presses: a plain dict, so that it
    can come from a nested session."""
    server = SoundServer()
    app = Launched(args.xwatch, program, d.SPLASH_TITLE, first_frame=True)
    out = {"server": server.kind, "processes": sorted(server.processes), "cues": args.key_cues}
    try:
        time.sleep(1.0)
        xwatch_click(args.xwatch, app.window, SPLASH_SIZE[0] // 2, SPLASH_SIZE[1] // 2, d.MAIN_TITLE)
        main = d.find_window(d.MAIN_TITLE, 20.0)
        time.sleep(6.0)                      # the start-up sound ends, its output is let go
        plan = walk_plan(args, WALK_START, 0)
        d.click(main, *on_field(WALK_START))
        time.sleep(plan["seek_ticks"] * 0.1 + 1.0)
        d.click(main, *GO_KEY)               # the bell; the arrows move the square
        time.sleep(1.0)
        # To the wall (KeyMargin is within three steps of where the seek
        # ends), and the wall sound played once before it is measured, as
        # in a session that has hit a wall before.
        subprocess.run([args.xwatch, "keys", str(main), "Left", "3", str(args.cue_gap)],
                       check=True, capture_output=True, timeout=60)
        streams = sound_server.streams_of(app.pid)
        if not streams:
            raise RuntimeError("%s: the wall sound reached no stream of the sound server (%s)"
                               % (program, streams))
        time.sleep(CUE_PLAYED_OUT + 1.0)
        d.click(main, *CHECKBOX1)            # sound off; the arrows still reach the square
        time.sleep(1.0)
        window = args.key_cues * args.cue_gap / 1000.0 + CUE_PLAYED_OUT
        out["seconds"] = window

        def measured(name, presses):
            log = damage_log(args, main, window) if presses else None
            time.sleep(0.2 if presses else 0)    # xwatch is watching
            uses = CpuUse(app), CpuUse(server)
            start = time.monotonic()
            if presses:
                subprocess.run([args.xwatch, "keys", str(main), "Left", str(args.key_cues),
                                str(args.cue_gap)], check=True, capture_output=True, timeout=600)
            time.sleep(max(0.0, start + window - time.monotonic()))
            out["program " + name], out["server " + name] = (u.done().figures() for u in uses)
            server.check_same()
            if presses:
                # One repaint of the square in one place per press.
                ticks = ticks_of([r for r in parse_rects(log) if in_field(r)])
                boxes = {(min(r[1] for r in rs), min(r[2] for r in rs),
                          max(r[1] + r[3] for r in rs), max(r[2] + r[4] for r in rs)) for _, rs in ticks}
                out["answered " + name] = [len(ticks), len(boxes)]

        measured("off", True)
        measured("idle", False)
        d.click(main, *CHECKBOX1)            # sound on
        time.sleep(1.0)
        measured("on", True)
    finally:
        app.stop()
    return out


def cue_runs_in(args, server_kind):
    """{build: cue_run()} under a sound server of the given kind: this
    session's own, or a nested session's (tools/test-session on this
    display), this script running the cue runs there and handing back their
    figures through a file."""
    if server_kind == sound_server.kind():
        runs = {}
        for name, program in programs(args).items():
            print("cue run of %s under %s: %d presses with the sound off, idle, with it on"
                  % (name, server_kind, args.key_cues), file=sys.stderr)
            runs[name] = cue_run(args, program)
        return runs
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "cue-runs.json")
        subprocess.run([os.path.join(REPO, "tools", "test-session"), "--keep-display", "--sound-server",
                        server_kind, sys.executable, os.path.abspath(__file__)] + sys.argv[1:] +
                       ["--cue-runs-only", path], check=True)
        with open(path) as f:
            return json.load(f)


def session(args, program):
    app = Launched(args.xwatch, program, d.SPLASH_TITLE, first_frame=True)
    out = {}
    try:
        time.sleep(1.0)                      # as a user would, not at the first frame
        out["main_later"] = xwatch_click(args.xwatch, app.window, SPLASH_SIZE[0] // 2,
                                         SPLASH_SIZE[1] // 2, d.MAIN_TITLE)
        main = d.find_window(d.MAIN_TITLE, 20.0)
        time.sleep(6.0)                      # the start-up sound ends, its output is let go
        out["idle"] = cpu_over(app, args.seconds)

        fx, fy, fw, fh = FIELD
        # Next to the left wall, so the walk starts hitting walls at once.
        # The walk starts only once the square has got there: the first walk
        # of a run is always the same, so every build and every run then
        # measures the same ticks with the same wall sounds.
        plan = walk_plan(args, WALK_START, args.seconds)
        d.click(main, *on_field(WALK_START))
        time.sleep(plan["seek_ticks"] * 0.1 + 1.0)
        log = damage_log(args, main, WALK_SKIP + args.seconds + 0.5)
        time.sleep(0.2)                      # xwatch is watching
        d.click(main, *GO_AUTO)              # sound on: the walk's wall cues play
        time.sleep(WALK_SKIP)
        out["walking, sound on"] = cpu_over(app, args.seconds)
        out["wall sounds"] = plan["wall_sounds"]
        out["walk as planned"] = moves_as_planned(plan, parse_rects(log))
        d.click(main, *STOP)

        d.click(main, *CHECKBOX1)            # sound off
        d.click(main, *GO_AUTO)
        time.sleep(0.5)
        walk_seconds = max(args.seconds, args.ticks * 0.1) + 2
        log = damage_log(args, main, walk_seconds)
        uploads = upload_log(args, main, walk_seconds)
        time.sleep(1.0)
        out["walking, sound off"] = cpu_over(app, args.seconds)
        out["walk_rects"] = parse_rects(log)
        out["walk_uploads"] = parse_rects(uploads)
        d.click(main, *STOP)
        time.sleep(0.5)

        corners = [(fx + 8, fy + 8), (fx + fw - 8, fy + fh - 8)]
        log = damage_log(args, main, args.seconds + 2)
        uploads = upload_log(args, main, args.seconds + 2)
        use = CpuUse(app)
        start = time.monotonic()
        n = 0
        while time.monotonic() - start < args.seconds:
            d.click(main, *corners[n % 2])
            n += 1
            time.sleep(min(2.0, max(0.0, args.seconds - (time.monotonic() - start))))
        out["seeking"] = use.done()
        out["seek_rects"] = parse_rects(log)
        out["seek_uploads"] = parse_rects(uploads)

        out["cues off"] = cue_phase(args, app, main)
        d.click(main, *CHECKBOX1)            # sound on again
        time.sleep(0.5)
        out["cues on"] = cue_phase(args, app, main)
        _, out["burst"] = click_latencies(args, main, *GO_AUTO, 1000, 3.5, ping_each=False)
        out["peak"] = app.peak_kib()
    finally:
        app.stop()
    return out


NOT_JUDGED = "n/a"


def verdict(ok):
    """A target line's last column: PASS, MISS, or NOT_JUDGED when the run
    has nothing to hold the figure to."""
    if ok is None:
        return ""
    if ok is NOT_JUDGED:
        return ok
    return "PASS" if ok else "MISS"


def print_startup_medians(starts):
    """Exec to splash (or window) mapped: each program's median and spread,
    against the baseline's."""
    base = statistics.median(starts["baseline"]["mapped"])
    for name, f in starts.items():
        values = sorted(f["mapped"])
        print("%-8s exec to mapped: median %.1f ms (%.2f x baseline), quartiles %.1f-%.1f ms, %d launches"
              % (name, statistics.median(values), statistics.median(values) / base,
                 percentile(values, 25), percentile(values, 75), len(values)))


def print_session_peaks(args):
    """Whole sessions, the builds taking turns, --runs of each: each build's
    peak RSS, its median and range (a single session's moves by a few
    hundred KiB from one to the next)."""
    peaks = {name: [] for name in programs(args)}
    for run in range(args.runs):
        for name, program in programs(args).items():
            peaks[name].append(session(args, program)["peak"])
            print("  run %-4d %s %.2f MiB" % (run + 1, name, peaks[name][-1] / 1024), file=sys.stderr)
    for name, values in peaks.items():
        print("%-8s peak RSS, whole session: median %.2f MiB, range %.2f-%.2f MiB, %d sessions"
              % (name, statistics.median(values) / 1024, min(values) / 1024, max(values) / 1024,
                 len(values)))


def per_cue(run, who, against):
    """(on-CPU ms, wake-ups) a cue cost `who` ("program" or "server") in a
    cue run: the run with the sound on minus the `against` one ("off" or
    "idle"), over its cues."""
    return ((run[who + " on"]["ms"] - run[who + " " + against]["ms"]) / run["cues"],
            (run[who + " on"]["runs"] - run[who + " " + against]["runs"]) / run["cues"])


def print_cue_costs(kind, runs, before_name):
    """What a cue costs each build under one server, from its cue run."""
    for name, r in runs.items():
        print("%-8s under %s, per cue: program %.2f ms, %.1f wake-ups (on minus off); "
              "server %.2f ms, %.0f wake-ups (on minus idle)"
              % (("this" if name == "after" else before_name, kind)
                 + per_cue(r, "program", "off") + per_cue(r, "server", "idle")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--before", help="an earlier build of motion-demo, measured alongside")
    ap.add_argument("--before-name", default="earlier build", help="what the table calls it")
    ap.add_argument("--baseline", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--xwatch", required=True)
    ap.add_argument("--walkplan", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--ticks", type=int, default=220)
    ap.add_argument("--cues", type=int, default=30, help="Go Auto clicks timed with the sound off and on")
    ap.add_argument("--key-cues", type=int, default=40, help="cues in each run of the cue run")
    ap.add_argument("--cue-gap", type=int, default=700, help="ms between the cue run's cues")
    ap.add_argument("--sound-servers", default="pulseaudio,pipewire",
                    help="the servers the cue run is measured under, comma-separated; any but the "
                    "session's own in a nested session of its own")
    ap.add_argument("--settle", type=float, default=1.0)
    ap.add_argument("--startup-only", action="store_true",
                    help="only the start-up launches, each program's median printed (with many --runs, a "
                    "start-up difference the full run's few launches cannot tell from noise)")
    ap.add_argument("--cues-only", action="store_true",
                    help="only the cue runs, each build's cost per cue printed (with --before, what one "
                    "change to the sound path costs, without the quarter hour of a full run)")
    ap.add_argument("--sessions-only", action="store_true",
                    help="only the whole sessions, --runs of each build taking turns, each build's median "
                    "peak RSS printed (the full run has one session a build)")
    ap.add_argument("--cue-runs-only", metavar="FILE", help=argparse.SUPPRESS)
    args = ap.parse_args()
    servers = [k for k in args.sound_servers.split(",") if k]
    unknown = [k for k in servers if k not in sound_server.PROCESSES]
    if unknown:
        ap.error("unknown sound server %s (known: %s)" % (", ".join(unknown), ", ".join(sound_server.PROCESSES)))

    if args.cue_runs_only:
        # In a nested session: only the cue runs, handed back as JSON.
        runs = cue_runs_in(args, sound_server.kind())
        with open(args.cue_runs_only, "w") as f:
            json.dump(runs, f)
        return 0

    if args.cues_only:
        for kind in servers:
            print_cue_costs(kind, cue_runs_in(args, kind), args.before_name)
        return 0

    if args.sessions_only:
        print_session_peaks(args)
        return 0

    print("load before: %.2f %.2f %.2f" % os.getloadavg(), file=sys.stderr)
    print("start-up: %d runs after a warm-up" % args.runs, file=sys.stderr)
    starts = startup_runs(args)
    if args.startup_only:
        print_startup_medians(starts)
        return 0
    sessions = {}
    for name, program in programs(args).items():
        print("session of %s: idle, walking, seeking, %.0f s each; %d Go Auto clicks off and on; "
              "1000 clicks" % (name, args.seconds, args.cues), file=sys.stderr)
        sessions[name] = session(args, program)
    cue_runs = {kind: cue_runs_in(args, kind) for kind in servers}
    print("load after: %.2f %.2f %.2f" % os.getloadavg(), file=sys.stderr)

    med = statistics.median
    builds = list(programs(args))
    rows = []

    def row(name, values, target="-", ok=None):
        rows.append([name] + [values.get(b, "-") for b in builds] + [target, verdict(ok)])

    def not_above_before(figures, text):
        """(target, verdict) of a figure that must not grow past the earlier
        build's: figures is {build: value}, text formats a value."""
        if "before" not in figures:
            return "not above the earlier build's (none measured)", NOT_JUDGED
        return ("<= %s (%s's)" % (text(figures["before"]), args.before_name),
                figures["after"] <= figures["before"])

    m = {n: med(f["mapped"]) for n, f in starts.items()}
    pk = {n: med(f["peak"]) for n, f in starts.items()}
    row("exec to splash mapped", {b: "%.1f ms" % m[b] for b in builds},
        *not_above_before({b: m[b] for b in builds}, lambda v: "%.1f ms" % v))
    row("  x baseline (%.1f ms)" % m["baseline"], {b: "%.2f" % (m[b] / m["baseline"]) for b in builds},
        "<= 1.5", m["after"] <= 1.5 * m["baseline"])
    row("  x peer (%.1f ms)" % m["peer"], {b: "%.2f" % (m[b] / m["peer"]) for b in builds})
    row("exec to first clip frame", {b: "%.1f ms" % med(starts[b]["frame"]) for b in builds})
    mains = {b: med(starts[b]["main"]) for b in builds}
    row("splash click (at the first frame) to main window mapped", {b: "%.1f ms" % mains[b] for b in builds}, "<= 20 ms",
        mains["after"] <= 20)
    row("  clicked 1 s after the splash showed (one sample)",
        {b: "%.1f ms" % sessions[b]["main_later"] for b in builds}, "<= 20 ms",
        sessions["after"]["main_later"] <= 20)

    # Two decimals: the figure is held to the earlier build's, and a miss
    # must show in the figures themselves.
    def mib(kib):
        return "%.2f MiB" % (kib / 1024)
    row("peak RSS, main window shown", {b: mib(pk[b]) for b in builds},
        *not_above_before({b: pk[b] for b in builds}, mib))
    row("  x baseline (%.1f MiB)" % (pk["baseline"] / 1024),
        {b: "%.2f" % (pk[b] / pk["baseline"]) for b in builds})
    row("  x peer (%.1f MiB)" % (pk["peer"] / 1024), {b: "%.2f" % (pk[b] / pk["peer"]) for b in builds})
    row("  of it anonymous (private)", {b: "%.1f MiB" % (med(starts[b]["anon"]) / 1024) for b in builds})
    row("peak RSS, whole session", {b: mib(sessions[b]["peak"]) for b in builds},
        *not_above_before({b: sessions[b]["peak"] for b in builds}, mib))

    per = 1000.0 * args.seconds / 100.0      # 1 % of a core over the period, in ms
    # Idle means no thread of the program ran at all: no time on a CPU and
    # no wake-up.
    idle = sessions["after"]["idle"]
    row("CPU, %.0f s idle" % args.seconds, {b: sessions[b]["idle"].text(args.seconds) for b in builds},
        "0 ms on CPU, 0 wake-ups", idle.sched_ms == 0 and idle.runs == 0)
    # Judged by the on-CPU time from schedstat, which is exact; utime and
    # stime count whole 10 ms clock ticks, a seventh of a 70 ms figure.
    for name, limit in (("walking, sound on", None), ("walking, sound off", 0.5), ("seeking", 1.0)):
        uses = {b: sessions[b][name] for b in builds}
        label = name
        if name == "walking, sound on":
            label += ", %d wall sounds" % sessions["after"]["wall sounds"]
        # Walking with the sound on is judged by what the sound adds (below).
        row("CPU, %.0f s %s" % (args.seconds, label), {b: u.text(args.seconds) for b, u in uses.items()},
            *(("<= %.1f %% of a core (%.1f ms)" % (limit, limit * per), uses["after"].sched_ms <= limit * per)
              if limit else ("-", None)))
        if name == "walking, sound on":
            # Every time one of its threads is switched in, whether it woke
            # or was preempted: what keeps a core from sleeping.
            row("  wake-ups in it (times a thread ran)", {b: "%d" % u.runs for b, u in uses.items()})
            row("  of them, by thread", {b: ", ".join(
                "%s %d" % item for item in sorted(u.runs_by_name.items(), key=lambda i: -i[1]) if item[1])
                for b, u in uses.items()})

    row("  moves of that walk as worked out by bench/walkplan",
        {b: "%d of %d" % sessions[b]["walk as planned"] for b in builds}, "all",
        sessions["after"]["walk as planned"][0] == sessions["after"]["walk as planned"][1] > 0)

    def wall_sound_cpu(b):
        on, off = sessions[b]["walking, sound on"], sessions[b]["walking, sound off"]
        return (on.sched_ms - off.sched_ms) / max(1, sessions[b]["wall sounds"])
    row("  on-CPU per wall sound (walking, sound on minus off)",
        {b: "%.1f ms" % wall_sound_cpu(b) for b in builds})

    def blocked(b):
        on, off = sessions[b]["cues on"], sessions[b]["cues off"]
        return med(on), max(on), med(off), max(off)
    row("GUI thread per Go Auto click (its pings' slowest answer), sound on",
        {b: "median %.1f, longest %.1f ms" % blocked(b)[:2] for b in builds})
    row("  the same, sound off (no cue)", {b: "median %.1f, longest %.1f ms" % blocked(b)[2:] for b in builds})
    # The median difference is the cue's usual share; the maximum with the
    # sound on bounds what a click with its cue ever held the GUI thread.
    cue_part = {b: (blocked(b)[0] - blocked(b)[2], blocked(b)[1]) for b in builds}
    row("  cue's part: median on minus off; longest with the sound on",
        {b: "median %.1f, longest %.1f ms" % cue_part[b] for b in builds},
        "median <= 3, max <= 20 ms", cue_part["after"][0] <= 3 and cue_part["after"][1] <= 20)

    def sound_difference(b):
        on, off = sessions[b]["walking, sound on"], sessions[b]["walking, sound off"]
        clicks = blocked(b)
        return "%+.2f %%, %+d; %+.1f, %+.1f ms" % (
            (on.sched_ms - off.sched_ms) / per, on.runs - off.runs, clicks[0] - clicks[2], clicks[1] - clicks[3])
    on, off = sessions["after"]["walking, sound on"], sessions["after"]["walking, sound off"]
    clicks = blocked("after")
    row("sound on minus off: walk CPU, wake-ups; click answer median, longest",
        {b: sound_difference(b) for b in builds}, "walk <= +0.05 %, longest <= +2 ms",
        (on.sched_ms - off.sched_ms) / per <= 0.05 and clicks[1] - clicks[3] <= 2)
    row("busy after 1000 Go Auto clicks in 3.5 s", {b: "%.0f ms" % sessions[b]["burst"] for b in builds},
        "<= 2 s", sessions["after"]["burst"] <= 2000)

    # Against the baseline's start-up of this run: the one figure here of a
    # bare Qt + GStreamer program on this machine at this moment.
    cue_limit = 0.015 * m["baseline"]
    for kind, runs in cue_runs.items():
        first = runs["after"]
        # A heading over the rows below: one string, across the columns.
        rows.append("cues under %s (%s): %d wall sounds %d ms apart, runs of %.1f s"
                    % (kind, ", ".join(first["processes"]), first["cues"], args.cue_gap, first["seconds"]))

        cpu, wakeups = per_cue(first, "program", "off")
        row("  program per cue (sound on minus off): on CPU, wake-ups",
            {b: "%.2f ms, %.1f" % per_cue(runs[b], "program", "off") for b in builds},
            "<= %.2f ms (0.015 x baseline start-up, %.1f ms wall), <= 12" % (cue_limit, m["baseline"]),
            cpu <= cue_limit and wakeups <= 12)
        row("  sound server per cue (sound on minus idle): on CPU, wake-ups",
            {b: "%.2f ms, %.0f" % per_cue(runs[b], "server", "idle") for b in builds},
            *not_above_before({b: per_cue(runs[b], "server", "idle")[0] for b in builds}, lambda v: "%.2f ms" % v))
        row("  sound server on CPU in each run: idle, sound off, on",
            {b: "%.1f, %.1f, %.1f ms" % tuple(runs[b]["server " + w]["ms"] for w in ("idle", "off", "on"))
             for b in builds})
        row("  program while idle between the runs",
            {b: "%.1f ms on CPU, %d wake-ups" % (runs[b]["program idle"]["ms"], runs[b]["program idle"]["runs"])
             for b in builds})
        # Every press reached the window and was refused by the wall: one
        # repaint each, all of the square in one place.
        def answered(b):
            r = runs[b]
            moved = any(r["answered " + w][1] != 1 for w in ("off", "on"))
            return "%d, %d of %d%s" % (r["answered off"][0], r["answered on"][0], r["cues"],
                                      ", the square moved" if moved else "")
        row("  presses answered, square in place: sound off, on", {b: answered(b) for b in builds}, "all",
            all(runs["after"]["answered " + w] == [runs["after"]["cues"], 1] for w in ("off", "on")))

    walk_rects = [r for r in sessions["after"]["walk_rects"] if in_field(r)]
    walk_ticks = ticks_of(walk_rects)
    intervals = [b[0] - a[0] for a, b in zip(walk_ticks, walk_ticks[1:])]
    if len(intervals) >= 2:
        imed, ip99, imax = med(intervals), percentile(intervals, 99), max(intervals)
        row("walk tick interval (%d ticks)" % len(intervals),
            {"after": "median %.1f, p99 %.1f, max %.1f ms" % (imed, ip99, imax)},
            "median 100+-1 ms, p99 < 110 ms", abs(imed - 100) <= 1 and ip99 < 110)
    else:
        row("walk tick interval", {"after": "no ticks seen"}, "median 100+-1 ms, p99 < 110 ms", False)
    # What the program sent, not the damage: a picture drawn without shared
    # memory reaches the window as a copy of its bounding box clipped to the
    # painted parts, and the damage is the whole box.
    for name in ("walking", "seeking"):
        def areas(b):
            uploads = [r for r in sessions[b][name[:4] + "_uploads"] if in_field(r)]
            return [union_area(rs) for _, rs in ticks_of(uploads)]
        row("pixels repainted per move, %s" % name,
            {b: "median %d, max %d px (%d moves)" % (med(areas(b)), max(areas(b)), len(areas(b)))
             if areas(b) else "none seen" for b in builds},
            "<= 200 px (two 10x10)", bool(areas("after")) and max(areas("after")) <= 200)

    header = ["measure"] + ["this build" if b == "after" else args.before_name for b in builds] + ["target", ""]
    cells = [r for r in rows + [header] if not isinstance(r, str)]
    widths = [max(len(str(r[i])) for r in cells) for i in range(len(header))]
    for r in [header] + rows:
        print(r if isinstance(r, str) else "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
