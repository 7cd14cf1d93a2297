"""How the sound server sees the program's sounds, and where it puts them.

The real program plays its cues through the session's sound server
(PulseAudio, or PipeWire's PulseAudio service), read back with pactl while a
cue plays:

* who it is: every stream of the program names its role ("event" for a
  cue), its desktop id, its icon and its name in the user's language, and
  the stream that plays names the file it plays, as a volume control shows
  them;
* the user's output: a cue goes to the default output the user chose, be it
  switched while the program is idle or within the 2 s that it still holds
  the last cue's stream, and back again; and to the output the user moved
  the program's sounds to;
* the user's volume: the volume set on a cue's stream is the volume of the
  next start's cues (the server's stream restore finds the program again).

Where a stream is placed is read from the server (the sink of the sink
input), not heard: the server moves a monitor's recording along with a
default output, so a recording could not tell the outputs apart.

Run by CTest under PulseAudio and under PipeWire, each in a session of its
own, since the server keeps what the user set here for later streams
(tests/e2e/CMakeLists.txt); skipped when there is no display or sound
server, unless MOTION_DEMO_E2E_REQUIRED=1.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
import sound_server  # noqa: E402
from layout import BUTTONS, centre_of  # noqa: E402

d.require_desktop()

TIMEOUT = 10.0
# A stream is given back 2 s after its sound ends; the bound is generous.
RELEASE_TIMEOUT = 30.0

APP_ID = "io.github.motion_demo.motion_demo"
ICON = "motion-demo"
CUE_ROLE = "event"

# GStreamer's pulsesink opens a short-lived, corked stream of this name to
# ask the server which formats it takes: it never plays, and is not one of
# the program's sounds.
PROBE_NAME = "pulsesink probe"

FIRST = sound_server.sink()
SECOND = "second"
CHOSEN = "chosen"

# The volume a user sets on a cue's stream, as pactl takes it and as the
# server's 16-bit scale has it; a server may round the value it restores.
USER_VOLUME = "40%"
USER_VOLUME_VALUE = 0x10000 * 40 // 100
VOLUME_SLACK = 0x10000 // 100


def pactl(*args):
    """pactl's output; a failure raises."""
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True,
                          timeout=TIMEOUT).stdout


def load_null_sink(test, name):
    """Another output (a null sink), unloaded when the test ends, with the
    session's own made the default again."""
    module = pactl("load-module", "module-null-sink", "sink_name=" + name).strip()
    test.addCleanup(pactl, "unload-module", module)
    test.addCleanup(pactl, "set-default-sink", FIRST)
    d.wait_until(lambda: name in (sound_server.sink_names() or {}).values(), TIMEOUT,
                 "the sink %s at the server" % name)


def with_stream_restore(test):
    """The server restores a stream's volume and output as a desktop's does:
    PipeWire's session manager does it as it comes; PulseAudio's default
    configuration loads module-stream-restore, which the session's bare
    server lacks, so it is loaded for the test."""
    if sound_server.kind() != "pulseaudio":
        return
    if "module-stream-restore" in pactl("list", "short", "modules").split():
        return
    module = pactl("load-module", "module-stream-restore").strip()
    test.addCleanup(pactl, "unload-module", module)


def locale_env(test, lang):
    """The environment of a program started in the locale lang: the system's
    locale, or one built from the system's locale sources into a folder of
    the test's (LOCPATH), since a test machine may have only C.UTF-8. Skips
    the test when neither is at hand."""
    env = {"LANG": lang, "LC_ALL": "", "LC_MESSAGES": "", "LANGUAGE": ""}
    installed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if lang.replace("UTF-8", "utf8") in installed or lang in installed:
        return env
    folder = tempfile.mkdtemp(prefix="motion-demo-locale-")
    test.addCleanup(shutil.rmtree, folder, True)
    name, charset = lang.split(".")
    try:
        subprocess.run(["localedef", "-i", name, "-f", charset, os.path.join(folder, lang)],
                       check=True, capture_output=True, timeout=60)
    except (OSError, subprocess.SubprocessError) as e:
        test.skipTest("no %s locale, and none could be built: %s" % (lang, e))
    return dict(env, LOCPATH=folder)


def describe(streams):
    names = sound_server.sink_names() or {}
    return "; ".join("#%s %r on %s%s" % (s["index"], s["properties"].get("media.name"),
                                         names.get(s["sink"], s["sink"]),
                                         " (corked)" if s["corked"] else "")
                     for s in streams) or "none"


class SoundIdentityTest(unittest.TestCase):

    def setUp(self):
        self.app = None
        self.addCleanup(self.stop_app)

    def start_app(self, env=None):
        self.stop_app()
        self.app = d.App(env=env)
        self.splash, self.main = d.open_main_window(self.app)

    def stop_app(self):
        if self.app is None:
            return
        out = self.app.output()
        self.app.stop()
        self.app = None
        if out.strip():
            print("\n--- motion-demo output ---\n" + out, file=sys.stderr)

    def streams(self):
        """The program's streams at the server, its format probes left out."""
        pid = str(self.app.proc.pid)
        return [s for s in sound_server.sink_inputs() or []
                if s["properties"].get("application.process.id") == pid
                and s["properties"].get("media.name") != PROBE_NAME]

    def playing(self):
        return [s for s in self.streams() if not s["corked"]]

    def on_sink(self, index):
        """The name of the output the program's stream `index` is on; None
        once the stream is gone."""
        names = sound_server.sink_names() or {}
        return next((names.get(s["sink"], "?") for s in self.streams() if s["index"] == index), None)

    def wait(self, predicate, timeout, what):
        """d.wait_until, its failure telling the program's streams then."""
        try:
            d.wait_until(predicate, timeout, what)
        except AssertionError as e:
            raise AssertionError("%s; the program's streams: %s"
                                 % (e, describe(self.streams()))) from None

    def wait_playing(self, what):
        """The stream that plays a cue just asked for: polled until it shows."""
        found = []

        def shows():
            found[:] = self.playing()
            return len(found) == 1
        self.wait(shows, TIMEOUT, "%s's stream to play" % what)
        return found[0]

    def wait_quiet(self):
        """Past the last cue's sound; its stream is still held for a while."""
        self.wait(lambda: not self.playing(), TIMEOUT,
                  "the last cue's stream to stop playing (a cue lasts under 2 s)")

    def wait_idle(self):
        self.wait(lambda: self.streams() == [], RELEASE_TIMEOUT,
                  "the program to give its streams back to the server")

    def cue(self, name):
        if name == "bell":
            d.click(self.main, *centre_of(BUTTONS["&Go Key"]))
            d.key(self.main, "Escape")
        elif name == "watchthis":
            # Go Auto and Stop back to back: a few steps, clear of the walls.
            d.clicks(self.main, centre_of(BUTTONS["&Go Auto"]), centre_of(BUTTONS["Stop"]))
        else:
            raise ValueError(name)

    # ------------------------------------------------------------ who it is

    def identity_faults(self, file_name, app_name):
        """(whether a stream of the program plays, what its streams say
        wrong): each, and its client, must say who plays; the playing one
        which file."""
        expected = {"media.role": CUE_ROLE, "application.id": APP_ID,
                    "application.icon_name": ICON, "application.name": app_name,
                    "client's application.name": app_name}
        clients = sound_server.clients() or {}
        streams = self.streams()
        faults = []
        for s in streams:
            props = dict(s["properties"])
            props["client's application.name"] = clients.get(s["client"], {}).get(
                "application.name")
            wanted = dict(expected) if s["corked"] else dict(expected, **{"media.name": file_name})
            faults += ["#%s %s %r, expected %r" % (s["index"], key, props.get(key), value)
                       for key, value in wanted.items() if props.get(key) != value]
        return any(not s["corked"] for s in streams), faults

    def assert_identity(self, what, file_name, app_name):
        """Looks at the program's streams while the cue plays until they say
        all they should (the name comes with the stream's first data), and
        judges the last look while it played."""
        deadline = time.monotonic() + TIMEOUT
        faults = None
        while time.monotonic() < deadline:
            playing, now = self.identity_faults(file_name, app_name)
            if playing and not now:
                return
            if playing:
                faults = now
            elif faults is not None:
                break   # the sound ended
            time.sleep(d.POLL_SECONDS)
        self.fail("%s: %s" % (what, "; ".join(faults) if faults is not None
                                 else "no stream of it played (%s)" % describe(self.streams())))

    LANGUAGES = [
        # (LANG, the program's name in it)
        ("C.UTF-8", "Motion demo"),
        ("ru_RU.UTF-8", "Движение объекта"),
    ]

    def test_each_stream_says_who_plays_what(self):
        sounds = [("the start-up sound", None), ("Go Key's bell", "bell")]
        for lang, app_name in self.LANGUAGES:
            with self.subTest(lang=lang):
                self.start_app(env=locale_env(self, lang))
                for what, cue in sounds:
                    with self.subTest(lang=lang, sound=what):
                        if cue:
                            self.wait_quiet()
                            self.cue(cue)
                        self.assert_identity(what, d.REFERENCE_SOUNDS[cue or "startup"],
                                             app_name)
                self.stop_app()

    # ------------------------------------------------------------ the user's output

    # (what, how the default output is switched before the cue: None, or
    # (moment, sink), the cue, the output it must play on). The bell has
    # played before the first switch and 'watch this' has not; a switch
    # "right after a cue" comes while the program still holds the stream
    # of the cue before.
    SWITCHES = [
        ("the bell before any switch", None, "bell", FIRST),
        ("'watch this', never played, after a switch while idle",
         ("idle", SECOND), "watchthis", SECOND),
        ("the bell, played before on the first output, after that switch",
         None, "bell", SECOND),
        ("the bell after a switch back right after it",
         ("right after a cue", FIRST), "bell", FIRST),
        ("'watch this' after a switch right after a cue",
         ("right after a cue", SECOND), "watchthis", SECOND),
        ("'watch this' after a switch back while idle",
         ("idle", FIRST), "watchthis", FIRST),
    ]

    def switch_default(self, moment, sink):
        if moment == "idle":
            self.wait_idle()
        else:
            self.wait_quiet()
        pactl("set-default-sink", sink)
        if moment != "idle":
            self.assertTrue(self.streams(), "the last cue's stream was given back before the "
                            "switch: it did not come right after a cue")

    def assert_plays_on(self, what, sink):
        """The cue's stream plays, and the server places it on sink. PipeWire's
        session manager places a new stream a moment after it appears, and
        may show it on the default output until then; PulseAudio places it as
        it is made."""
        names = {}
        found = []

        def placed():
            names.update(sound_server.sink_names() or {})
            found[:] = self.playing()
            return len(found) == 1 and found[0]["sink"] in names
        self.wait(placed, TIMEOUT, "%s's stream to play on an output" % what)
        index = found[0]["index"]
        try:
            d.wait_until(lambda: self.on_sink(index) == sink, TIMEOUT, "%s on %s" % (what, sink))
        except AssertionError:
            self.fail("%s played on the wrong output (%s); the default is %s; the program's "
                      "streams: %s" % (what, self.on_sink(index), pactl("get-default-sink").strip(),
                                       describe(self.streams())))
        return found[0]

    def test_cues_go_to_the_users_output(self):
        load_null_sink(self, SECOND)
        load_null_sink(self, CHOSEN)
        with_stream_restore(self)
        self.start_app()
        self.assert_plays_on("the start-up sound", FIRST)
        for what, switch, cue, sink in self.SWITCHES:
            with self.subTest(what):
                if switch:
                    self.switch_default(*switch)
                else:
                    self.wait_quiet()
                self.cue(cue)
                self.assert_plays_on(what, sink)

        # The user moves a cue to an output of their choice while it plays;
        # the server remembers that for the program's later cues, also for
        # one the stream of which is new.
        with self.subTest("after the user moved a cue's stream"):
            self.wait_idle()
            self.cue("bell")
            bell = self.assert_plays_on("the bell", FIRST)
            pactl("move-sink-input", str(bell["index"]), CHOSEN)
            # As the user sees it in the volume control: PipeWire moves the
            # stream, and its session manager notes the choice, after the
            # command has returned.
            self.wait(lambda: self.on_sink(bell["index"]) == CHOSEN, TIMEOUT,
                      "the moved stream to show on %s" % CHOSEN)
            self.wait_quiet()
            self.cue("bell")
            self.assert_plays_on("the bell again, on its kept stream", CHOSEN)
            # While the moved stream is still held: PipeWire's session
            # manager (WirePlumber 0.4) may forget the choice as the moved
            # stream goes, when it hears that the stream's target went before
            # it hears that the stream did (seen with paplay alone too).
            self.wait_quiet()
            self.cue("watchthis")
            self.assert_plays_on("'watch this' after the user moved the bell", CHOSEN)
            if sound_server.kind() == "pulseaudio":
                self.wait_idle()
                self.cue("bell")
                self.assert_plays_on("the bell on a new stream after the user moved it", CHOSEN)

    def test_a_cue_played_again_at_once_plays_and_ends(self):
        """The bell, again and again as soon as the last one has ended, while
        its stream is still held: every time it starts and then stops."""
        self.start_app()
        for i in range(16):
            self.wait_quiet()
            self.cue("bell")
            self.wait(lambda: self.playing(), TIMEOUT, "bell %d to start playing" % (i + 1))
        self.wait_quiet()

    # ------------------------------------------------------------ the user's volume

    def test_the_volume_the_user_set_stays(self):
        with_stream_restore(self)
        self.start_app()
        stream = self.wait_playing("the start-up sound")
        self.assertTrue(volume_faults(stream, USER_VOLUME_VALUE),
                        "the cues had the volume the test sets before it set it")
        self.addCleanup(reset_cue_volume)
        pactl("set-sink-input-volume", str(stream["index"]), USER_VOLUME)
        d.wait_until(lambda: volume_faults(self.stream_by_index(stream["index"]),
                                           USER_VOLUME_VALUE) == [],
                     TIMEOUT, "the server to take the volume")
        # Ended as the user ends it; started again.
        d.click(self.main, *centre_of(BUTTONS["&Close"]))
        self.assertEqual(self.app.wait(TIMEOUT), 0, "the program did not end on Close")
        self.start_app()
        for what, cue in [("the start-up sound", None), ("Go Key's bell", "bell")]:
            with self.subTest(what):
                if cue:
                    self.wait_quiet()
                    self.cue(cue)
                stream = self.wait_playing(what)
                faults = volume_faults(stream, USER_VOLUME_VALUE)
                self.assertFalse(faults, "%s of the next start: volume %s, expected %s; its "
                                 "restore key %r" % (what, "; ".join(faults), USER_VOLUME,
                                                     stream["properties"].get(
                                                         "module-stream-restore.id")))

    def stream_by_index(self, index):
        return next((s for s in self.streams() if s["index"] == index), None)


def volume_faults(stream, value):
    """What is off in the stream's volume, channel by channel, against the
    value on the server's scale; None when there is no stream."""
    if stream is None:
        return None
    return ["%s %s" % (channel, v["percent"]) for channel, v in stream["volume"].items()
            if abs(v["value"] - value) > VOLUME_SLACK]


def reset_cue_volume():
    """Gives the program's cues the full volume back at the server: set on a
    stream of silence with their role, which the server's stream restore
    keeps for the role as it keeps the user's choice."""
    with open("/dev/zero", "rb") as zero:
        helper = subprocess.Popen(["pacat", "--playback", "--raw",
                                   "--property=media.role=" + CUE_ROLE],
                                  stdin=zero, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        pid = str(helper.pid)

        def stream():
            return next((s for s in sound_server.sink_inputs() or []
                         if s["properties"].get("application.process.id") == pid), None)
        d.wait_until(lambda: stream() is not None, TIMEOUT, "a stream of silence")
        pactl("set-sink-input-volume", str(stream()["index"]), "100%")
        d.wait_until(lambda: volume_faults(stream(), 0x10000) == [], TIMEOUT,
                     "the server to take the full volume")
    finally:
        helper.kill()
        helper.wait()


if __name__ == "__main__":
    unittest.main()
