"""The program's sounds outlive a restart of the sound server.

A desktop's sound server can die under a running program and be started
afresh on the same socket by the service manager (a crashed PulseAudio, or
`systemctl --user restart pipewire`). The session's server is supervised the
same way (tools/test-session); here it is killed (SIGKILL) under the running
program, and the very first "&Go Auto" after the restart must be heard, with
no error box, then a few cues more, and the farewell when Close ends the
program (status 0). Two moments for the restart:

* idle: the program's outputs have given their streams back to the server
  (2 s after a sound ends), so only its connection is lost;
* within a second of a cue: an output still holds its stream.

The cue just before the restart in the second moment is the bell, another
sound than the "watch this" expected first after it, so that a late replay of
the interrupted cue cannot pass for the new one.

Two more moments of a restart:

* a cue asked for while there is no server at all, 0.2 s after the old one
  died, the fresh one held back until 0.4 s at least (sound_server.down()):
  the cue is heard once the fresh server is up, with no error box;
* a user's sound too long to keep decoded (a 60 s tune in a Media_Files
  folder of the test's own, as the Go Key bell), played once, then the
  restart: played again, it is heard, with no error box.

Run by CTest with PulseAudio and, in a nested session, with PipeWire
(tests/e2e/CMakeLists.txt); skipped when there is no display or sound server,
unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import os
import shutil
import sys
import tempfile
import time
import unittest
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
import sound_server  # noqa: E402
import xprobe  # noqa: E402
from layout import BUTTONS, ERROR_BOX_TITLE, centre_of  # noqa: E402

d.require_desktop()

TIMEOUT = 10.0
# A stream is given back 2 s after its sound ends; the bound is generous.
RELEASE_TIMEOUT = 30.0
AFTER_EVENT = 3.0          # a recording takes in at least this much after its event
HEARD_BOUND = 8.0          # ... and waits this long for the expected sounds
QUIET_TAIL = 0.5           # ... and ends after this much silence
# A server being restarted: a cue asked for this long after the old one died,
# while the fresh one is held back until this long after.
CUE_AFTER_KILL = 0.2
RESTART_HELD = 0.4
PING_TIMEOUT = 0.5         # a GUI thread this slow to answer is held
# A user's sound longer than the program keeps decoded in memory (8 MiB):
# more than 50 s of 44.1 kHz 16-bit stereo.
LONG_SOUND = 60.0
LONG_SOUND_RATE = 44100
LONG_SOUND_REFERENCE = 2.0  # seconds of it the recording is matched against


def describe(scores):
    return ", ".join("%s %.2f at %.1f s" % (n, s, t) for n, (s, t) in scores.items())


def wait_for_moment(moment):
    """Sleeps until time.monotonic() reaches moment: the moment is the point."""
    time.sleep(max(0.0, moment - time.monotonic()))


def motif(seconds, rate):
    """The long sound's tune, mono, in [-1, 1]: a rising three-note figure
    once a second, so that any stretch of it is known by its notes whatever
    part of the sound is playing."""
    t = np.arange(rate) / rate
    second = np.zeros(rate)
    for start, length, freq in ((0.0, 0.3, 440.0), (0.3, 0.3, 660.0), (0.6, 0.4, 990.0)):
        into = t - start
        note = (into >= 0) & (into < length)
        # Faded in and out over 10 ms: no clicks between the notes.
        envelope = np.clip(np.minimum(into, length - into) / 0.01, 0.0, 1.0)
        second += np.where(note, 0.3 * envelope * np.sin(2 * np.pi * freq * t), 0.0)
    return np.tile(second, int(np.ceil(seconds)))[:int(seconds * rate)]


def write_long_sound(path):
    """The long sound as a 16-bit stereo WAV file at path."""
    mono = (motif(LONG_SOUND, LONG_SOUND_RATE) * 32767).astype("<i2")
    with wave.open(path, "wb") as f:
        f.setnchannels(2)
        f.setsampwidth(2)
        f.setframerate(LONG_SOUND_RATE)
        f.writeframes(np.repeat(mono, 2).tobytes())


def idle(test):
    """Past the last sound, once the program has given its streams back."""
    d.wait_until(lambda: test.streams() == [], RELEASE_TIMEOUT,
                 "the program to give its streams back to the server")


def within_a_second_of_a_cue(test):
    """The bell just started: its output holds a stream at the server."""
    test.click("&Go Key")
    d.wait_until(lambda: test.streams(), TIMEOUT, "the bell's stream at the server")
    d.key(test.main, "Escape")
    test.assertTrue(test.streams(), "the bell's stream was given back at once")


MOMENTS = [
    ("idle", idle),
    ("within a second of a cue", within_a_second_of_a_cue),
]


class ServerRestartTest(unittest.TestCase):

    def setUp(self):
        self.app = None

    def stop_app(self):
        out = self.app.output()
        self.app.stop()
        if out.strip():
            print("\n--- motion-demo output ---\n" + out, file=sys.stderr)

    def streams(self):
        return sound_server.streams_of(self.app.proc.pid)

    def click(self, name):
        d.click(self.main, *centre_of(BUTTONS[name]))

    def walk_briefly(self):
        """Go Auto and Stop in one xdotool run, so the walk takes only a few
        steps and stays clear of the walls."""
        d.clicks(self.main, centre_of(BUTTONS["&Go Auto"]), centre_of(BUTTONS["Stop"]))

    def steer_briefly(self):
        self.click("&Go Key")
        d.key(self.main, "Escape")

    def heard(self, what, expected, action, **listening):
        """Records the sink while action() runs and listens on (listen());
        returns action's result."""
        recorder = d.Recorder()
        try:
            result = action()
        except BaseException:
            recorder.stop()
            recorder.discard()
            raise
        self.listen(what, expected, recorder, **listening)
        return result

    def listen(self, what, expected, recorder, references=None, to_the_end=True):
        """Goes on recording at least AFTER_EVENT seconds, until the expected
        sounds are heard (at most HEARD_BOUND seconds) and, to_the_end, until
        QUIET_TAIL seconds of silence; asserts that they were heard (matched
        against references, the shipped sounds by default) and that no error
        box came up. Stops the recorder."""
        try:
            done = time.monotonic()
            tail = int(QUIET_TAIL * d.RATE)
            while True:
                time.sleep(0.1)
                now = time.monotonic()
                if now < done + AFTER_EVENT:
                    continue
                x = recorder.samples()
                quiet = len(x) > tail and np.sqrt(np.mean(x[-tail:] ** 2)) < 1e-3
                if (quiet or not to_the_end) and expected <= d.matches(x, references=references):
                    break
                if quiet and now >= done + HEARD_BOUND:
                    break
                if now >= done + HEARD_BOUND + AFTER_EVENT:
                    break
            samples = recorder.stop()
        finally:
            recorder.stop()
            recorder.discard()
        scores = d.match_scores(samples, references=references)
        print("%-45s %4.1f s: %s" % (what, len(samples) / d.RATE, describe(scores)),
              file=sys.stderr)
        self.assertLessEqual(expected, d.matches(samples, references=references),
                             "%s: heard %s" % (what, describe(scores)))
        if self.app.running():
            self.assertEqual(d.search_windows(ERROR_BOX_TITLE), [],
                             "%s: an error box came up" % what)

    def test_cues_are_heard_after_the_server_restarts(self):
        for name, moment in MOMENTS:
            with self.subTest(moment=name):
                self.app = d.App()
                try:
                    self.restart_and_listen(moment)
                finally:
                    self.stop_app()

    def restart_and_listen(self, moment):
        self.splash, self.main = d.open_main_window(self.app)
        self.heard("Go Auto before the restart", {"watchthis"}, self.walk_briefly)

        moment(self)
        fresh = sound_server.restart()
        print("the %s restarted: %s" % (sound_server.kind(), fresh), file=sys.stderr)

        self.heard("the first Go Auto after the restart", {"watchthis"}, self.walk_briefly)
        self.heard("Go Key", {"bell"}, self.steer_briefly)
        self.heard("Go Auto", {"watchthis"}, self.walk_briefly)
        self.heard("Go Key again", {"bell"}, self.steer_briefly)
        self.close_with_farewell()

    def close_with_farewell(self):
        def close():
            self.click("&Close")
            return self.app.wait(TIMEOUT)
        status = self.heard("Close", {"byebye"}, close)
        self.assertEqual(status, 0, "the program did not end cleanly on Close")

    def go_key_taken(self, look):
        """Whether the program has taken a click on Go Key: its GUI thread is
        held by the bell (it answers no ping), or free with the button
        changed (keyboard steering has begun) or an error box up."""
        if not xprobe.answers_ping(self.main, PING_TIMEOUT):
            return True
        now = d.crop(d.screenshot(self.main), BUTTONS["&Go Key"])
        return not np.array_equal(now, look) or bool(d.search_windows(ERROR_BOX_TITLE))

    def test_a_cue_while_the_server_is_down_for_a_restart(self):
        self.app = d.App()
        self.addCleanup(self.stop_app)
        self.splash, self.main = d.open_main_window(self.app)
        self.heard("Go Auto before the restart", {"watchthis"}, self.walk_briefly)
        idle(self)
        look = d.crop(d.screenshot(self.main), BUTTONS["&Go Key"])

        # The program is held (SIGSTOP) from the end of the server's absence
        # until the fresh server is whole and records: it then finds the
        # server as a desktop's is after a restart, with its sink, and the
        # bell is recorded from its start. (A client that comes while the
        # session's PipeWire is still starting can hang its session manager.)
        program = sound_server.Stopped([self.app.proc.pid])
        with sound_server.down() as server:
            wait_for_moment(server.killed + CUE_AFTER_KILL)
            self.click("&Go Key")
            d.wait_until(lambda: self.go_key_taken(look), TIMEOUT, "the click to be taken")
            wait_for_moment(server.killed + RESTART_HELD)
            program.__enter__()
        try:
            fresh = server.fresh()
            recorder = d.Recorder(flowing=False)
        finally:
            program.__exit__()
        print("the %s restarted: %s" % (sound_server.kind(), fresh), file=sys.stderr)
        self.listen("Go Key %.1f s after the server died" % CUE_AFTER_KILL, {"bell"}, recorder)

        d.key(self.main, "Escape")
        self.close_with_farewell()

    def test_a_long_sound_after_the_server_restarts(self):
        folder = tempfile.mkdtemp(prefix="motion-demo-longsound-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copytree(d.MEDIA_DIR, os.path.join(folder, "Media_Files"))
        write_long_sound(os.path.join(folder, "Media_Files", "bell.wav"))
        long_sound = {"long": d.features(motif(LONG_SOUND_REFERENCE, d.RATE), d.RATE)}

        self.app = d.App(cwd=folder)
        self.addCleanup(self.stop_app)
        self.splash, self.main = d.open_main_window(self.app)
        listening = {"references": long_sound, "to_the_end": False}
        self.heard("the long sound", {"long"}, lambda: self.click("&Go Key"), **listening)
        d.key(self.main, "Escape")
        # Played once: another cue takes the player, and the long sound's
        # output gives its stream back.
        self.heard("Go Auto after the long sound", {"watchthis"}, self.walk_briefly)
        idle(self)

        fresh = sound_server.restart()
        print("the %s restarted: %s" % (sound_server.kind(), fresh), file=sys.stderr)
        self.heard("the long sound after the restart", {"long"}, lambda: self.click("&Go Key"),
                   **listening)

if __name__ == "__main__":
    unittest.main()
