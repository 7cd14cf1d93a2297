"""motion-demo's benchmark, driven from outside on an X display (see bench/run,
which builds everything and provides the display and a sound server).

Start-up, click-to-main-window and peak memory are medians over --runs runs
after one warm-up, with motion-demo and the baseline program taking turns.
CPU use, walk ticks and repainted pixels come from one longer session:
idle, walking (sound switch off, Go Auto), seeking (presses on the field far
from the square). Ticks and pixels are read from the X server's damage
notifications for the main window (bench/xwatch.cpp).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import desktop as d  # noqa: E402

BASELINE_TITLE = "motion-demo baseline"
SPLASH_SIZE = (244, 189)
FIELD = (56, 32, 433, 233)            # x, y, width, height in the main window
CHECKBOX1 = (368 + 10, 8 + 8)          # the "Звук" switch's box
GO_AUTO = (288 + 37, 272 + 12)
STOP = (192 + 37, 272 + 12)
TICK_HZ = os.sysconf("SC_CLK_TCK")
TICK_GAP_MS = 30.0                     # damage closer than this belongs to one tick


class Launched:
    """A program started by `xwatch launch`, which reports when its window
    was mapped (and its first picture drawn) and stays its parent."""

    def __init__(self, xwatch, exe, title, first_frame=False, cwd=REPO):
        cmd = [xwatch, "launch", title] + (["--first-frame"] if first_frame else []) + ["--", exe]
        self.proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.info = {}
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
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])   # utime + stime

    def threads(self):
        """{thread id: (ns on a CPU, times it was switched in)} from
        schedstat: exact, unlike the clock-tick sampled utime and stime."""
        out = {}
        for tid in os.listdir("/proc/%d/task" % self.pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (self.pid, tid)) as f:
                    ns, _, slices = (int(v) for v in f.read().split())
            except (FileNotFoundError, ProcessLookupError, ValueError):
                continue
            out[tid] = (ns, slices)
        return out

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


def xwatch_click(xwatch, wid, x, y, title):
    out = subprocess.run([xwatch, "click", str(wid), str(x), str(y), title],
                         capture_output=True, text=True, check=True).stdout
    return float(out.split()[1])




def startup_runs(args):
    prog = {"mapped": [], "frame": [], "main": [], "peak": [], "anon": []}
    base = {"mapped": [], "peak": [], "anon": []}
    for run in range(args.runs + 1):
        app = Launched(args.xwatch, args.program, d.SPLASH_TITLE, first_frame=True)
        try:
            mapped, frame = app.ms("mapped_ms"), app.ms("frame_ms")
            main_ms = xwatch_click(args.xwatch, app.window, SPLASH_SIZE[0] // 2,
                                   SPLASH_SIZE[1] // 2, d.MAIN_TITLE)
            time.sleep(args.settle)
            peak, anon = app.peak_kib(), app.anon_kib()
        finally:
            app.stop()
        b = Launched(args.xwatch, args.baseline, BASELINE_TITLE)
        try:
            b_mapped = b.ms("mapped_ms")
            time.sleep(args.settle)
            b_peak, b_anon = b.peak_kib(), b.anon_kib()
        finally:
            b.stop()
        label = "warm-up" if run == 0 else "run %d" % run
        print("  %-8s splash %6.1f ms, clip %6.1f ms, main %6.1f ms, peak %6.1f MiB | "
              "baseline %6.1f ms, %6.1f MiB"
              % (label, mapped, frame, main_ms, peak / 1024, b_mapped, b_peak / 1024),
              file=sys.stderr)
        if run == 0:
            continue
        prog["mapped"].append(mapped)
        prog["frame"].append(frame)
        prog["main"].append(main_ms)
        prog["peak"].append(peak)
        prog["anon"].append(anon)
        base["mapped"].append(b_mapped)
        base["peak"].append(b_peak)
        base["anon"].append(b_anon)
    return prog, base


class CpuUse:
    """CPU used by the program from construction to done(): utime+stime in
    ms (clock ticks, so in 10 ms steps), on-CPU ms from schedstat, and how
    many times one of its threads ran."""

    def __init__(self, app):
        self.app = app
        self.ticks = app.cpu_ticks()
        self.threads = app.threads()

    def done(self):
        ticks = self.app.cpu_ticks()
        after = self.app.threads()
        self.stat_ms = (ticks - self.ticks) * 1000.0 / TICK_HZ
        self.sched_ms = sum(ns - self.threads.get(t, (0, 0))[0] for t, (ns, _) in after.items()) / 1e6
        self.runs = sum(n - self.threads.get(t, (0, 0))[1] for t, (_, n) in after.items())
        return self

    def text(self, seconds):
        per = 1000.0 * seconds / 100.0
        return "%.0f ms (%.2f %%); on CPU %.1f ms, ran %d times" % (
            self.stat_ms, self.stat_ms / per, self.sched_ms, self.runs)


def cpu_over(app, seconds):
    use = CpuUse(app)
    time.sleep(seconds)
    return use.done()


def damage_log(args, wid, seconds):
    return subprocess.Popen([args.xwatch, "damage", str(wid), str(seconds)],
                            stdout=subprocess.PIPE, text=True)


def parse_damage(proc):
    out = proc.communicate()[0]
    rects = []
    for line in out.splitlines():
        t, x, y, w, h = line.split()
        rects.append((float(t), int(x), int(y), int(w), int(h)))
    return rects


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


def session(args):
    app = Launched(args.xwatch, args.program, d.SPLASH_TITLE, first_frame=True)
    try:
        xwatch_click(args.xwatch, app.window, SPLASH_SIZE[0] // 2, SPLASH_SIZE[1] // 2,
                     d.MAIN_TITLE)
        main = d.find_window(d.MAIN_TITLE, 20.0)
        time.sleep(3.0)                      # the start-up sound ends
        idle = cpu_over(app, args.seconds)

        d.click(main, *CHECKBOX1)            # sound off
        d.click(main, *GO_AUTO)
        time.sleep(0.5)
        walk_seconds = max(args.seconds, args.ticks * 0.1) + 2
        log = damage_log(args, main, walk_seconds)
        time.sleep(1.0)
        walking = cpu_over(app, args.seconds)
        walk_rects = parse_damage(log)
        d.click(main, *STOP)
        time.sleep(0.5)

        fx, fy, fw, fh = FIELD
        corners = [(fx + 8, fy + 8), (fx + fw - 8, fy + fh - 8)]
        log = damage_log(args, main, args.seconds + 2)
        use = CpuUse(app)
        start = time.monotonic()
        n = 0
        while time.monotonic() - start < args.seconds:
            d.click(main, *corners[n % 2])
            n += 1
            time.sleep(min(2.0, max(0.0, args.seconds - (time.monotonic() - start))))
        seeking = use.done()
        seek_rects = parse_damage(log)
        peak = app.peak_kib()
    finally:
        app.stop()
    return idle, walking, seeking, walk_rects, seek_rects, peak


def verdict(ok):
    return "PASS" if ok else "MISS"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--baseline", required=True)
    ap.add_argument("--xwatch", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--ticks", type=int, default=220)
    ap.add_argument("--settle", type=float, default=1.0)
    args = ap.parse_args()

    print("start-up: %d runs after a warm-up" % args.runs, file=sys.stderr)
    prog, base = startup_runs(args)
    print("session: idle, walking, seeking, %.0f s each" % args.seconds, file=sys.stderr)
    idle, walking, seeking, walk_rects, seek_rects, session_peak = session(args)

    med = statistics.median
    rows = []

    def row(name, program, baseline, target, ok):
        rows.append((name, program, baseline, target, "" if ok is None else verdict(ok)))

    m, bm = med(prog["mapped"]), med(base["mapped"])
    row("exec to splash mapped", "%.1f ms" % m, "%.1f ms" % bm, "<= 1.5x baseline (%.1f ms)"
        % (1.5 * bm), m <= 1.5 * bm)
    row("exec to first clip frame", "%.1f ms" % med(prog["frame"]), "-", "-", None)
    row("click to main window mapped", "%.1f ms" % med(prog["main"]), "-", "-", None)
    pk, bpk = med(prog["peak"]), med(base["peak"])
    row("peak RSS, main window shown", "%.1f MiB" % (pk / 1024), "%.1f MiB" % (bpk / 1024),
        "<= 1.5x baseline (%.1f MiB)" % (1.5 * bpk / 1024), pk <= 1.5 * bpk)
    row("  of it anonymous (private)", "%.1f MiB" % (med(prog["anon"]) / 1024),
        "%.1f MiB" % (med(base["anon"]) / 1024), "-", None)
    row("peak RSS, whole session", "%.1f MiB" % (session_peak / 1024), "-", "-", None)
    per = 1000.0 * args.seconds / 100.0      # 1 % of a core over the period, in ms
    # Idle means no thread of the program ran at all.
    row("CPU, %.0f s idle" % args.seconds, idle.text(args.seconds), "-", "0 (no thread runs)",
        idle.runs == 0 and idle.stat_ms == 0)
    for name, use in (("walking", walking), ("seeking", seeking)):
        row("CPU, %.0f s %s" % (args.seconds, name), use.text(args.seconds), "-",
            "< 1 %% (%.0f ms)" % per, max(use.stat_ms, use.sched_ms) < per)

    # The square's moves are the damage inside the field; anything else
    # (a button losing the pointer's hover) is counted apart.
    others = {name: sum(1 for r in rects if not in_field(r))
              for name, rects in (("walking", walk_rects), ("seeking", seek_rects))}
    walk_rects = [r for r in walk_rects if in_field(r)]
    seek_rects = [r for r in seek_rects if in_field(r)]
    walk_ticks = ticks_of(walk_rects)
    intervals = [b[0] - a[0] for a, b in zip(walk_ticks, walk_ticks[1:])]
    if len(intervals) >= 2:
        imed, ip99, imax = med(intervals), percentile(intervals, 99), max(intervals)
        row("walk tick interval (%d ticks)" % len(intervals),
            "median %.1f, p99 %.1f, max %.1f ms" % (imed, ip99, imax), "-",
            "median 100+-1 ms, p99 < 110 ms", abs(imed - 100) <= 1 and ip99 < 110)
    else:
        row("walk tick interval", "no ticks seen", "-", "median 100+-1 ms, p99 < 110 ms", False)
    for name, rects in (("walking", walk_rects), ("seeking", seek_rects)):
        areas = [union_area(rs) for _, rs in ticks_of(rects)]
        if areas:
            row("pixels repainted per move, %s" % name,
                "median %d, max %d px (%d moves)" % (med(areas), max(areas), len(areas)),
                "%d outside the field" % others[name],
                "<= 200 px (two 10x10)", max(areas) <= 200)
        else:
            row("pixels repainted per move, %s" % name, "no damage seen", "-", "<= 200 px", False)

    widths = [max(len(str(r[i])) for r in rows + [("measure", "motion-demo", "baseline / note",
                                                    "target", "")]) for i in range(5)]
    header = ("measure", "motion-demo", "baseline / note", "target", "")
    for r in [header] + rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    for name, rects in (("walking", walk_rects), ("seeking", seek_rects)):
        for t, rs in [(t, rs) for t, rs in ticks_of(rects) if union_area(rs) > 200][:5]:
            print("  %s: a move repainting %d px: %s" % (name, union_area(rs), rs[:6]),
                  file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
