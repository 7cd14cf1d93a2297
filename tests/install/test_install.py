"""The program as a user installs it.

A build of this source tree of its own is configured for a prefix inside the
work directory (the prefix is compiled into the windows' layouts, so the
build has to know it), only the installed program is built, and it is
installed there. Then:

* every file lands where the desktop expects it, the media unchanged;
* installing the same build to another prefix is refused;
* desktop-file-validate and appstreamcli accept the menu entry and metainfo,
  also together (validate-tree);
* the installed program names the installed clip, not the source tree's;
* started as the menu entry starts it (Exec= in the Path= folder), its
  splash is mapped and plays the clip; with a sound server, the main window's
  Go Auto is heard, i.e. the sounds' relative names resolve in that folder.

The work directory is kept between runs, so a rerun only re-installs. The
desktop part needs an X display: without one (and unless
MOTION_DEMO_E2E_REQUIRED=1) the other checks still run and the process exits
with 77, which CTest reports as skipped.
"""

import argparse
import filecmp
import os
import shutil
import struct
import subprocess
import sys
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import desktop as d  # noqa: E402

ARGS = None
SKIPPED_DESKTOP = []

MEDIA = ["BYEBYE.WAV", "WATCHTHIS.WAV", "Windows XP - запуск.wav", "YOULLREGRETTHAT.WAV",
         "bell.wav", "speedis.avi"]
METAINFO = "share/metainfo/io.github.motion_demo.MotionDemo.metainfo.xml"
SPLASH_SIZE = (244, 189)
GO_AUTO = (288 + 37, 272 + 12)   # BitBtn2's centre in the main window
APPEAR_TIMEOUT = 20.0
SOUND_TIMEOUT = 10.0


def run(cmd, **kwargs):
    print("+ " + " ".join(cmd), file=sys.stderr)
    sys.stderr.flush()
    return subprocess.run(cmd, **kwargs)


def prefix():
    return os.path.join(ARGS.work, "prefix")


def data_dir():
    return os.path.join(prefix(), "share", "motion-demo")


def read_entry(path):
    """{key: value} of the [Desktop Entry] group."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line:
                k, v = line.split("=", 1)
                entry[k.strip()] = v.strip()
    return entry


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG" % path)
    return struct.unpack(">II", head[16:24])


def setUpModule():
    build = os.path.join(ARGS.work, "build")
    run([ARGS.cmake, "-S", ARGS.source, "-B", build, "-G", ARGS.generator,
         "-DCMAKE_CXX_COMPILER=" + ARGS.cxx, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         "-DBUILD_TESTING=OFF", "-DCMAKE_INSTALL_PREFIX=" + prefix()],
        check=True, stdout=subprocess.DEVNULL)
    run([ARGS.cmake, "--build", build, "--target", "motion-demo-installed", "-j2"],
        check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(prefix(), ignore_errors=True)
    run([ARGS.cmake, "--install", build], check=True, stdout=subprocess.DEVNULL)


class InstalledFilesTest(unittest.TestCase):

    def test_files_in_place(self):
        p = prefix()
        expected = [
            ("bin/motion-demo", os.X_OK),
            ("share/applications/motion-demo.desktop", os.R_OK),
            (METAINFO, os.R_OK),
            ("share/icons/hicolor/scalable/apps/motion-demo.svg", os.R_OK),
            ("share/icons/hicolor/48x48/apps/motion-demo.png", os.R_OK),
        ] + [("share/motion-demo/Media_Files/" + m, os.R_OK) for m in MEDIA]
        for rel, mode in expected:
            with self.subTest(rel):
                path = os.path.join(p, rel)
                self.assertTrue(os.path.isfile(path), "not installed")
                self.assertTrue(os.access(path, mode), "wrong permissions")
        for m in MEDIA:
            with self.subTest(m):
                self.assertTrue(filecmp.cmp(os.path.join(ARGS.source, "Media_Files", m),
                                            os.path.join(data_dir(), "Media_Files", m),
                                            shallow=False), "installed copy differs")
        self.assertEqual(png_size(os.path.join(p, "share/icons/hicolor/48x48/apps/motion-demo.png")),
                         (48, 48))

    def test_other_prefix_refused(self):
        # The windows name their media under the configured prefix: a build
        # installed anywhere else would look for them where they are not.
        other = os.path.join(ARGS.work, "other-prefix")
        shutil.rmtree(other, ignore_errors=True)
        r = run([ARGS.cmake, "--install", os.path.join(ARGS.work, "build"), "--prefix", other],
                capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0, "installing to another prefix was accepted")
        self.assertIn(prefix(), r.stdout + r.stderr)
        self.assertFalse(os.path.exists(os.path.join(other, "bin", "motion-demo")))

    def test_entries_validate(self):
        p = prefix()
        checks = [
            ["desktop-file-validate", os.path.join(p, "share/applications/motion-demo.desktop")],
            ["appstreamcli", "validate", "--no-net", os.path.join(p, METAINFO)],
            # The metainfo with what it refers to: the entry, the icon.
            ["appstreamcli", "validate-tree", "--no-net", p],
        ]
        for cmd in checks:
            with self.subTest(cmd[0]):
                r = run(cmd, capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_entry_starts_program_in_data_folder(self):
        entry = read_entry(os.path.join(prefix(), "share/applications/motion-demo.desktop"))
        self.assertEqual(entry.get("Exec"), "motion-demo")
        self.assertEqual(entry.get("Icon"), "motion-demo")
        self.assertEqual(entry.get("Terminal"), "false")
        self.assertEqual(entry.get("Path"), data_dir())
        # The folder the relative sound names are resolved against.
        self.assertTrue(os.path.isdir(os.path.join(entry["Path"], "Media_Files")))

    def test_program_names_installed_media(self):
        with open(os.path.join(prefix(), "bin", "motion-demo"), "rb") as f:
            binary = f.read()
        installed = os.path.join(data_dir(), "Media_Files").encode()
        source = os.path.join(ARGS.source, "Media_Files").encode()
        for name in (b"speedis.avi", "Windows XP - запуск.wav".encode()):
            with self.subTest(name.decode()):
                self.assertIn(installed + b"/" + name, binary)
        self.assertNotIn(source + b"/", binary, "the installed program names the source tree")


class InstalledProgramTest(unittest.TestCase):
    """The installed program on an X display, started as its menu entry
    starts it."""

    @classmethod
    def setUpClass(cls):
        missing = d.missing_prerequisites(sound=False)
        if missing:
            if os.environ.get("MOTION_DEMO_E2E_REQUIRED") == "1":
                raise RuntimeError("desktop prerequisites missing: " + "; ".join(missing))
            SKIPPED_DESKTOP.extend(missing)
            raise unittest.SkipTest("; ".join(missing))

    def setUp(self):
        self.proc = None
        self.recorder = None

    def tearDown(self):
        if self.recorder is not None:
            self.recorder.stop()
            self.recorder.discard()
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.kill()
            out = self.proc.communicate()[0]
            if out.strip():
                print("\n--- motion-demo output ---\n" + out.decode("utf-8", "replace"),
                      file=sys.stderr)

    def start_from_entry(self):
        entry = read_entry(os.path.join(prefix(), "share/applications/motion-demo.desktop"))
        env = dict(os.environ)
        env["PATH"] = os.path.join(prefix(), "bin") + os.pathsep + env.get("PATH", "")
        self.proc = subprocess.Popen(entry["Exec"].split(), cwd=entry["Path"], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)

    def running(self):
        return self.proc.poll() is None

    def find(self, title):
        deadline = time.monotonic() + APPEAR_TIMEOUT
        while not d.search_windows(title):
            self.assertTrue(self.running(), "the program exited (%s) before %r appeared"
                            % (self.proc.returncode, title))
            self.assertLess(time.monotonic(), deadline, "no window %r" % title)
            time.sleep(d.POLL_SECONDS)
        return d.search_windows(title)[0]

    def test_splash_plays_clip_and_sounds_resolve(self):
        sound = not d.missing_prerequisites(sound=True)
        if not sound and os.environ.get("MOTION_DEMO_E2E_REQUIRED") == "1":
            self.fail("no PulseAudio sink: " + "; ".join(d.missing_prerequisites(sound=True)))
        self.start_from_entry()

        splash = self.find(d.SPLASH_TITLE)
        self.assertEqual(d.geometry(splash)[2:], SPLASH_SIZE)
        first = d.screenshot(splash)
        deadline = time.monotonic() + 5.0
        changed = 0
        while changed <= 50 and time.monotonic() < deadline:
            time.sleep(0.1)
            changed = int(np.any(d.screenshot(splash) != first, axis=2).sum())
        self.assertGreater(changed, 50, "the splash shows no moving picture")

        if not sound:
            print("no sound server: the relative sound names are not checked", file=sys.stderr)
            return
        d.click(splash, SPLASH_SIZE[0] // 2, SPLASH_SIZE[1] // 2)
        main = self.find(d.MAIN_TITLE)
        self.recorder = d.Recorder()
        # Go Auto with the sound switch on plays Media_Files\WATCHTHIS.WAV,
        # found relative to the working directory the entry gave.
        d.click(main, *GO_AUTO)
        refs = d.reference_features(["watchthis"])
        deadline = time.monotonic() + SOUND_TIMEOUT
        while True:
            score = d.match_scores(self.recorder.samples(), references=refs)["watchthis"][0]
            if score >= d.MATCH_THRESHOLD or time.monotonic() > deadline:
                break
            time.sleep(0.25)
        self.assertGreaterEqual(score, d.MATCH_THRESHOLD, "Go Auto's sound was not heard")
        self.assertTrue(self.running())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("source", "work", "cmake", "generator", "cxx"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.source = os.path.abspath(ARGS.source)
    ARGS.work = os.path.abspath(ARGS.work)
    os.makedirs(ARGS.work, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if SKIPPED_DESKTOP:
        print("installed program not started: " + "; ".join(SKIPPED_DESKTOP), file=sys.stderr)
        sys.exit(d.SKIP_RETURN_CODE)
    sys.exit(0)


if __name__ == "__main__":
    main()
