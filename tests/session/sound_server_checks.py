"""What tests/session/test_session.py runs inside a session of
tools/test-session to check its sound server's supervisor and the tests'
handle on it (tests/e2e/sound_server.py). One check a run, named by the
first argument; exit status 0 when it holds, else a message.

  restart        the server killed comes back fresh, with its default sink
  kill           the server killed, and the session ends at once (while the
                 supervisor starts the fresh one)
  kill-starting  the server killed, and the fresh one killed again while it
                 starts: the supervisor tries again, and a third one answers
  stop           the server stopped inside a with block and resumed after
                 it, and resumed by the guardian when the process that
                 stopped it dies
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
import sound_server  # noqa: E402

TIMEOUT = 10.0


def check(condition, message):
    if not condition:
        sys.exit("%s: %s" % (sys.argv[1], message))


def states(pids):
    """{pid: the process's state letter}; "T" is stopped."""
    return {pid: sound_server._state(pid) for pid in pids}


def wait_until(predicate, what):
    deadline = time.monotonic() + TIMEOUT
    while not predicate():
        check(time.monotonic() < deadline, "timed out waiting for " + what)
        time.sleep(0.05)


def restart():
    before = sound_server.own_processes()
    after = sound_server.restart()
    check(set(after) == set(before), "other processes after the restart: %s" % after)
    check(not set(before.values()) & set(after.values()),
          "not fresh: %s before, %s after" % (before, after))
    check(sound_server.own_processes() == after, "the fresh server did not stay")


def kill():
    for pid in sound_server.own_processes().values():
        os.kill(pid, 9)


def kill_starting():
    old = sound_server.own_processes()
    sound_server._kill(old)
    runtime = sound_server._runtime()

    def starting():
        return {name: pid for name, pids in sound_server._scan(runtime).items()
                for pid in pids if pid not in old.values()}
    wait_until(starting, "a fresh server to start")
    killed = starting()
    sound_server._kill(killed)
    sound_server._fresh({**old, **{"killed " + k: v for k, v in killed.items()}}, 30)


def stop():
    pids = list(sound_server.own_processes().values())
    with sound_server.stopped():
        check(set(states(pids).values()) == {"T"}, "not all stopped: %s" % states(pids))
    check("T" not in states(pids).values(), "still stopped: %s" % states(pids))
    check(sound_server.answers(), "the resumed server does not answer")

    # A process that dies with the server stopped.
    child = subprocess.Popen([sys.executable, __file__, "stop-and-wait"], stdout=subprocess.PIPE)
    check(child.stdout.readline() == b"stopped\n", "the child did not stop the server")
    check(set(states(pids).values()) == {"T"}, "the child's stop: %s" % states(pids))
    child.kill()
    child.wait()
    wait_until(lambda: "T" not in states(pids).values(), "the guardian to resume the server")
    check(sound_server.answers(), "the server the guardian resumed does not answer")


def stop_and_wait():
    sound_server.stopped().__enter__()
    print("stopped", flush=True)
    time.sleep(300)


if __name__ == "__main__":
    {"restart": restart, "kill": kill, "kill-starting": kill_starting, "stop": stop,
     "stop-and-wait": stop_and_wait}[sys.argv[1]]()
