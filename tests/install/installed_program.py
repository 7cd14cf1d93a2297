"""The checks an installed copy of the program must pass, shared by the
install test (cmake --install) and the package test (apt-get install).

* its files: the program, the media, the menu entry, the metainfo, the icons;
* the menu entry and the metainfo validate, also together (validate-tree);
* the menu entry names the program and its icon and gives it no working
  folder: the program finds its media itself;
* started from the menu entry's Exec in an empty folder, on the X display,
  the splash shows with the program's icon and the WM_CLASS the entry's
  StartupWMClass names (a task bar ties it to the entry by that), ends the
  launcher's startup notification, and plays its clip; with a sound
  server, Go Auto's sound is heard (a cue named relative to a folder that
  does not hold it, found in the program's own media folder); SIGTERM ends it,
  by that signal.
"""

import filecmp
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import desktop as d  # noqa: E402
import xprobe  # noqa: E402
from layout import APP_ID, BUTTONS, SPLASH_SIZE, centre_of  # noqa: E402

ENTRY = "share/applications/%s.desktop" % APP_ID
METAINFO = "share/metainfo/%s.metainfo.xml" % APP_ID
MEDIA = ["BYEBYE.WAV", "WATCHTHIS.WAV", "Windows XP - запуск.wav", "YOULLREGRETTHAT.WAV",
         "bell.wav", "speedis.avi"]
FILES = [("bin/motion-demo", os.X_OK), (ENTRY, os.R_OK), (METAINFO, os.R_OK),
         ("share/icons/hicolor/scalable/apps/motion-demo.svg", os.R_OK),
         ("share/icons/hicolor/48x48/apps/motion-demo.png", os.R_OK),
         ("share/man/man1/motion-demo.1", os.R_OK)] + \
    [("share/motion-demo/Media_Files/" + m, os.R_OK) for m in MEDIA]
GO_AUTO = centre_of(BUTTONS["&Go Auto"])
APPEAR_TIMEOUT = 20.0
SOUND_TIMEOUT = 10.0
EXIT_TIMEOUT = 10.0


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


def check_files(test, prefix, man_compressed=False):
    for rel, mode in FILES:
        if man_compressed and rel.startswith("share/man/"):
            rel += ".gz"
        with test.subTest(rel):
            path = os.path.join(prefix, rel)
            test.assertTrue(os.path.isfile(path), "not installed")
            test.assertTrue(os.access(path, mode), "wrong permissions")
    for m in MEDIA:
        with test.subTest(m):
            test.assertTrue(filecmp.cmp(os.path.join(d.MEDIA_DIR, m),
                                        os.path.join(prefix, "share/motion-demo/Media_Files", m),
                                        shallow=False), "installed copy differs")
    test.assertEqual(png_size(os.path.join(prefix, "share/icons/hicolor/48x48/apps/motion-demo.png")),
                     (48, 48))


def check_entries(test, prefix, tree=True):
    checks = [["desktop-file-validate", os.path.join(prefix, ENTRY)],
              ["appstreamcli", "validate", "--pedantic", "--no-net", os.path.join(prefix, METAINFO)]]
    if tree:   # the metainfo with what it refers to: the entry, the icon
        checks.append(["appstreamcli", "validate-tree", "--no-net", prefix])
    for cmd in checks:
        with test.subTest(cmd[0]):
            r = subprocess.run(cmd, capture_output=True, text=True)
            test.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            test.assertNotIn("Pedantic", r.stdout)
    entry = read_entry(os.path.join(prefix, ENTRY))
    test.assertEqual(entry.get("Exec"), "motion-demo")
    test.assertEqual(entry.get("Icon"), "motion-demo")
    test.assertEqual(entry.get("Terminal"), "false")
    test.assertNotIn("Path", entry, "the program finds its media without a working folder")


def window_has_icon(wid):
    out = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_ICON"], capture_output=True,
                         text=True).stdout
    return "Icon (" in out or "_NET_WM_ICON(CARDINAL) =" in out


def check_started_from_entry(test, prefix, path_dir):
    """Starts the entry's Exec with path_dir first on PATH, in an empty folder."""
    if d.missing_prerequisites(sound=False):
        test.skipTest("no X display: " + "; ".join(d.missing_prerequisites(sound=False)))
    sound = not d.missing_prerequisites(sound=True)
    entry = read_entry(os.path.join(prefix, ENTRY))
    folder = tempfile.mkdtemp(prefix="motion-demo-home-")
    test.addCleanup(shutil.rmtree, folder, True)
    # A launcher honouring StartupNotify=true hands the program a startup id
    # and shows a busy cursor until the program announces, on the root
    # window, that its first window is up.
    startup_id = "motion-demo-test-%d_TIME0" % os.getpid()
    env = dict(os.environ, PATH=path_dir + os.pathsep + os.environ.get("PATH", ""),
               DESKTOP_STARTUP_ID=startup_id)
    watcher = xprobe.StartupInfoWatcher()
    test.addCleanup(watcher.stop)
    proc = subprocess.Popen(entry["Exec"].split(), cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    class App:
        def running(self):
            return proc.poll() is None
    app = App()
    app.proc = proc

    def stop():
        if proc.poll() is None:
            proc.kill()
        out = proc.communicate()[0]
        if out.strip():
            print("\n--- motion-demo output ---\n" + out.decode("utf-8", "replace"), file=sys.stderr)
    test.addCleanup(stop)

    splash = d.find_window(d.SPLASH_TITLE, APPEAR_TIMEOUT, app=app)
    test.assertEqual(d.geometry(splash)[2:], SPLASH_SIZE)
    d.wait_until(lambda: window_has_icon(splash), APPEAR_TIMEOUT, "the splash's icon")
    test.assertEqual(xprobe.wm_class(splash)[1], entry.get("StartupWMClass"))
    d.wait_until(watcher.messages, APPEAR_TIMEOUT, "the startup notification to end")
    test.assertEqual(watcher.messages(), ["remove: ID=" + startup_id])
    first = d.screenshot(splash)
    d.wait_for_screenshot(splash, lambda img: int(np.any(img != first, axis=2).sum()) > 50,
                          APPEAR_TIMEOUT, "the clip to move")
    if sound:
        recorder = d.Recorder()
        test.addCleanup(recorder.discard)
        test.addCleanup(recorder.stop)
        d.click(splash, SPLASH_SIZE[0] // 2, SPLASH_SIZE[1] // 2)
        main = d.find_window(d.MAIN_TITLE, APPEAR_TIMEOUT, app=app)
        d.click(main, *GO_AUTO)
        refs = d.reference_features(["watchthis"])
        d.wait_until(lambda: d.match_scores(recorder.samples(), references=refs)["watchthis"][0]
                     >= d.MATCH_THRESHOLD, SOUND_TIMEOUT, "Go Auto's sound")
    elif os.environ.get("MOTION_DEMO_E2E_REQUIRED") == "1":
        test.fail("no PulseAudio sink: " + "; ".join(d.missing_prerequisites(sound=True)))
    test.assertTrue(app.running())
    proc.send_signal(signal.SIGTERM)
    test.assertEqual(proc.wait(EXIT_TIMEOUT), -signal.SIGTERM)
