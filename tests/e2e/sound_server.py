"""The test session's own sound server, as tools/test-session runs it.

The session runs either PulseAudio (one process, `pulseaudio`) or PipeWire
as a desktop does (three: `pipewire`, `wireplumber` and `pipewire-pulse`,
which serves the PulseAudio protocol the program speaks), in the session's
private XDG_RUNTIME_DIR, under a supervisor that starts a fresh server on the
same socket, with `nullsink` as the default sink again, when one dies.
MOTION_DEMO_SOUND_SERVER says which.

* own_processes   this session's server processes, by name
* restart         kills the server as a crash would and waits for the fresh one
* crash, fresh_after   the same in two steps, for a test that acts between them
* down            a context manager: the server killed and no fresh one started
                  inside it (its supervisor held), the restart let go on every
                  path, also if the test process dies
* stopped         a context manager: the server stopped (SIGSTOP) inside it,
                  resumed on every path, also if the test process dies
* streams_of      the playback streams a process holds at the server
* waiting_clients how many connections wait at a stopped server's socket

The processes are told apart from other sessions' servers on the same
machine by the XDG_RUNTIME_DIR in their environment, never by name alone.
"""

import json
import os
import re
import signal
import subprocess
import time
import unittest

POLL_SECONDS = 0.05
# A fresh PipeWire takes about a second to answer with its sink; the bound
# leaves room for a busy machine.
RESTART_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0

PROCESSES = {
    "pulseaudio": ("pulseaudio",),
    "pipewire": ("pipewire", "wireplumber", "pipewire-pulse"),
}


def kind():
    """The session's server: "pulseaudio" or "pipewire"."""
    name = os.environ.get("MOTION_DEMO_SOUND_SERVER", "pulseaudio")
    if name not in PROCESSES:
        raise AssertionError("unknown MOTION_DEMO_SOUND_SERVER=%r" % name)
    return name


def sink():
    return os.environ.get("MOTION_DEMO_PULSE_SINK", "nullsink")


def _runtime():
    """This session's private runtime folder; a skip when PULSE_SERVER leads
    elsewhere (a desktop's own server is never touched)."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    expected_socket = "unix:" + os.path.join(runtime, "pulse", "native")
    if not runtime or os.environ.get("PULSE_SERVER") != expected_socket:
        raise unittest.SkipTest("PULSE_SERVER is not this session's private server")
    return runtime


def _state(pid):
    """The process's state letter (R, S, T for stopped, Z...); None when gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def _parent(pid):
    """The process's parent pid; None when gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def _alive(pid):
    """Running, or stopped: not gone and not a zombie."""
    return _state(pid) not in (None, "Z")


def _scan(runtime):
    """{name: [pids]} of the live server processes whose environment has
    this runtime folder."""
    names = PROCESSES[kind()]
    found = {name: [] for name in names}
    marker = ("XDG_RUNTIME_DIR=" + runtime).encode()
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/comm" % entry) as f:
                name = f.read().strip()
            if name not in found:
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if marker in env and _alive(int(entry)):
            found[name].append(int(entry))
    return found


def own_processes():
    """{name: pid} of this session's server processes, one of each. Refuses
    to guess (AssertionError) when a name has no process or several."""
    runtime = _runtime()
    found = _scan(runtime)
    if any(len(pids) != 1 for pids in found.values()):
        raise AssertionError("expected one process of each of %s in %s, found %s"
                             % (", ".join(found), runtime, found))
    return {name: pids[0] for name, pids in found.items()}


def _pactl(*args):
    """pactl's output, or None when the server does not answer (in time)."""
    try:
        # In a UTF-8 locale: pactl prints names it cannot convert to the
        # locale's character set ("запуск") as "(null)".
        done = subprocess.run(["pactl", *args], capture_output=True, text=True, timeout=10,
                              env=dict(os.environ, LC_ALL="C.UTF-8"))
    except subprocess.TimeoutExpired:
        return None
    return done.stdout if done.returncode == 0 else None


def answers():
    """Whether the server answers with the session's sink as its default."""
    return _pactl("info") is not None and (_pactl("get-default-sink") or "").strip() == sink()


def _kill(old):
    """Kills every process of the server with SIGKILL, as a crash does, and
    waits until they are gone."""
    for pid in old.values():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass   # gone already: PipeWire's session manager may follow its server out
    deadline = time.monotonic() + STOP_TIMEOUT
    while any(_alive(pid) for pid in old.values()):
        if time.monotonic() > deadline:
            raise AssertionError("the server outlived SIGKILL: %s"
                                 % {pid: _state(pid) for pid in old.values()})
        time.sleep(0.01)


def _fresh(old, timeout):
    """Waits until the session's supervisor has a fresh server (none of the
    old processes) answering with the session's sink as the default.
    Returns the fresh {name: pid}."""
    runtime = _runtime()
    deadline = time.monotonic() + timeout
    while True:
        found = _scan(runtime)
        complete = all(len(pids) == 1 for pids in found.values())
        fresh = not set(old.values()) & {pid for pids in found.values() for pid in pids}
        if complete and fresh and answers():
            return {name: pids[0] for name, pids in found.items()}
        if time.monotonic() > deadline:
            raise AssertionError(
                "no fresh %s answered with %s as its default sink within %.0f s of the kill "
                "(the session's supervisor, tools/test-session, starts one); processes now: %s"
                % (kind(), sink(), timeout, found))
        time.sleep(POLL_SECONDS)


def restart(timeout=RESTART_TIMEOUT):
    """Kills the server (every process of it) with SIGKILL, as a crash does,
    and waits until the session's supervisor has a fresh one answering with
    the session's sink as the default. Returns the fresh {name: pid}."""
    return fresh_after(crash(), timeout)


def crash():
    """Kills the server (every process of it) with SIGKILL, as a crash does,
    and waits until they are gone. Returns their {name: pid}, for
    fresh_after()."""
    old = own_processes()
    _kill(old)
    return old


def fresh_after(old, timeout=RESTART_TIMEOUT):
    """After crash() gave old: waits until the session's supervisor has a
    fresh server answering with the session's sink as the default. Returns
    the fresh {name: pid}."""
    try:
        return _fresh(old, timeout / 2)
    except AssertionError:
        # WirePlumber now and then hangs when a client comes while PipeWire
        # is still starting ("pending linkable not activated"), leaving the
        # fresh server without its default sink: killed again, as a service
        # manager restarts a unit that failed to come up.
        stuck = own_processes()
        _kill(stuck)
        return _fresh({**old, **{"stuck " + k: v for k, v in stuck.items()}}, timeout / 2)


class Stopped:
    """The server's processes stopped (SIGSTOP) from entry and resumed
    (SIGCONT) on exit, whatever happens. A guardian process resumes them
    should this process die first: it waits on a pipe whose only writer is
    this process, so the kernel's closing of it on any death wakes it. It
    runs in a session of its own, out of reach of a signal to this test's
    process group."""

    def __init__(self, pids):
        self.pids = list(pids)
        self._guardian = None
        self._pipe = None

    def __enter__(self):
        read, self._pipe = os.pipe()
        try:
            self._guardian = subprocess.Popen(
                ["sh", "-c", 'read _; kill -CONT "$@"', "guardian", *map(str, self.pids)],
                stdin=read, start_new_session=True)
        finally:
            os.close(read)
        for pid in self.pids:
            os.kill(pid, signal.SIGSTOP)
        # A process stops once it takes the signal: wait for that, so the
        # block starts with the server stopped.
        deadline = time.monotonic() + STOP_TIMEOUT
        while any(_state(pid) not in ("T", None) for pid in self.pids):
            if time.monotonic() > deadline:
                self.__exit__()
                raise AssertionError("the server did not stop: %s"
                                     % {pid: _state(pid) for pid in self.pids})
            time.sleep(0.01)
        return self

    def resume(self):
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass

    def __exit__(self, *exc):
        self.resume()
        os.close(self._pipe)
        self._guardian.wait()
        return False


def stopped():
    """Stops this session's server, all its processes (with PipeWire's
    session manager and PulseAudio service too: a desktop whose server hangs
    has them waiting on it), for the length of a with block."""
    return Stopped(own_processes().values())


class Down:
    """The server killed and no fresh one for the length of a with block. The
    session's supervisor would start one within a fraction of a second: it
    is held stopped (a Stopped, with its guardian) from before the kill, and
    resumed on exit, on every path, so that it starts the fresh server then.
    `killed` is when the old one was killed (time.monotonic())."""

    def __enter__(self):
        self.old = own_processes()
        parents = {_parent(pid) for pid in self.old.values()}
        if len(parents) != 1 or None in parents:
            raise AssertionError("the server's processes %s have no one supervisor: %s"
                                 % (self.old, parents))
        self._held = Stopped(parents)
        self._held.__enter__()
        try:
            self.killed = time.monotonic()
            _kill(self.old)
        except BaseException:
            self._held.__exit__()
            raise
        return self

    def __exit__(self, exc_type, *exc):
        self._held.__exit__()
        if exc_type is not None:
            # A test that failed inside leaves the next one a server that
            # answers; its own failure is the one to report.
            try:
                self.fresh()
            except AssertionError:
                pass
        return False

    def fresh(self, timeout=RESTART_TIMEOUT):
        """After the block: waits for the fresh server, as restart() does."""
        return _fresh(self.old, timeout)


def down():
    """Kills the server as a crash does and holds back its restart for the
    length of a with block: a desktop whose server is being restarted."""
    return Down()


def streams_of(pid):
    """Indexes of the playback streams (sink inputs) process pid holds at
    the server; None when the server does not answer."""
    out = _pactl("list", "sink-inputs")
    if out is None:
        return None
    streams = []
    for block in out.split("Sink Input #")[1:]:
        index = block.split(None, 1)[0]
        if 'application.process.id = "%d"' % pid in block:
            streams.append(int(index))
    return streams


def waiting_clients():
    """How many connections wait at the server's socket to be accepted. A
    stopped server accepts none: each is a client waiting on it."""
    _runtime()
    path = os.environ["PULSE_SERVER"][len("unix:"):]
    out = subprocess.run(["ss", "--unix", "--listening", "--no-header", "src", path],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.split()   # netid, state, Recv-Q (the accept queue), Send-Q, address...
        if len(fields) > 4 and fields[4] == path:
            return int(fields[2])
    raise AssertionError("nothing listens at %s" % path)


def _blocks(listing, heading):
    """pactl's text listing split into (index, lines) per object. Its JSON
    form cannot be used: pactl 16 prints every name with a letter outside
    ASCII in it ("запуск") there as null."""
    for block in re.split(r"\n(?=%s #)" % heading, listing.strip()):
        m = re.match(r"%s #(\d+)" % heading, block)
        if m:
            yield int(m.group(1)), block.splitlines()[1:]


def _properties(lines):
    return dict(m.groups() for m in (re.match(r'\s+([\w.-]+) = "(.*)"$', line) for line in lines) if m)


def _field(lines, name):
    for line in lines:
        if line.strip().startswith(name + ":"):
            return line.split(":", 1)[1].strip()
    return None


def _volume(lines):
    """{channel: {"value": ..., "percent": ...}} of a "Volume:" line."""
    text = _field(lines, "Volume") or ""
    return {m.group(1): {"value": int(m.group(2)), "percent": m.group(3)}
            for m in re.finditer(r"([\w-]+): (\d+) /\s*(\d+%)", text)}


def sink_inputs():
    """The server's playback streams (sink inputs): dicts with "index",
    "sink" (an index), "client" (an index or None), "corked", "volume"
    ({channel: {"value": ..., "percent": ...}}) and "properties"; None
    when the server does not answer."""
    out = _pactl("list", "sink-inputs")
    if out is None:
        return None
    streams = []
    for index, lines in _blocks(out, "Sink Input"):
        client = _field(lines, "Client")
        streams.append({"index": index, "sink": int(_field(lines, "Sink")),
                        "client": None if client in (None, "n/a") else int(client),
                        "corked": _field(lines, "Corked") == "yes", "volume": _volume(lines),
                        "properties": _properties(lines)})
    return streams


def clients():
    """{index: properties} of the server's clients; None when it does not answer."""
    out = _pactl("list", "clients")
    return None if out is None else {index: _properties(lines) for index, lines in _blocks(out, "Client")}


def sink_names():
    """{index: name} of the server's sinks; None when it does not answer."""
    out = _pactl("--format=json", "list", "short", "sinks")
    return None if out is None else {s["index"]: s["name"] for s in json.loads(out)}
