"""The program started from any folder, as a terminal or a launcher without a
working folder of its own starts it.

* From a folder that holds a Media_Files folder of its own, the relative cue
  names resolve there: with one sound missing from it, that cue's error box
  shows, and only that one (the clip and the start-up sound, named in the
  program's own media folder, still play).
* From an empty folder, every cue resolves in the program's own media
  folder: each is heard in turn, and no error box shows at any point.

Run by CTest (tests/e2e/CMakeLists.txt) on the build tree's program;
skipped when there is no display or sound server, unless
MOTION_DEMO_E2E_REQUIRED=1.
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
from layout import BUTTONS, ERROR_BOX_TITLE, SPLASH_SIZE, centre_of  # noqa: E402

d.require_desktop()

SPLASH_CENTRE = centre_of((0, 0) + SPLASH_SIZE)
GO_AUTO = centre_of(BUTTONS["&Go Auto"])
GO_KEY = centre_of(BUTTONS["&Go Key"])
CLOSE = centre_of(BUTTONS["&Close"])
STOP = centre_of(BUTTONS["Stop"])
LEFT_PRESSES = 90                 # from anywhere on the 433 wide field to its wall

APPEAR_TIMEOUT = 20.0
SOUND_TIMEOUT = 10.0
EXIT_TIMEOUT = 10.0


class StartedFromAnywhereTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="motion-demo-cwd-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.proc = None
        self.recorder = None
        self.addCleanup(self.stop)

    def stop(self):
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

    def start(self):
        self.proc = subprocess.Popen([os.path.abspath(d.executable())], cwd=self.folder,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.addCleanup(self.assert_no_error_box_unless_expected)
        splash = d.find_window(d.SPLASH_TITLE, APPEAR_TIMEOUT, app=self)
        self.recorder = d.Recorder()
        d.click(splash, *SPLASH_CENTRE)
        return d.find_window(d.MAIN_TITLE, APPEAR_TIMEOUT, app=self)

    # find_window asks its app whether it still runs.
    def running(self):
        return self.proc.poll() is None

    expect_error_box = False

    def assert_no_error_box_unless_expected(self):
        if not self.expect_error_box and self.proc.poll() is None:
            self.assertEqual(d.search_windows(ERROR_BOX_TITLE), [], "an error box is showing")

    def wait_to_hear(self, name):
        refs = d.reference_features([name])
        deadline = time.monotonic() + SOUND_TIMEOUT
        while True:
            score = d.match_scores(self.recorder.samples(), references=refs)[name][0]
            if score >= d.MATCH_THRESHOLD:
                return
            self.assertEqual(d.search_windows(ERROR_BOX_TITLE), [],
                             "an error box instead of the sound %r" % name)
            self.assertTrue(self.running(), "the program exited waiting for %r" % name)
            self.assertLess(time.monotonic(), deadline, "the sound %r was not heard" % name)
            time.sleep(0.25)

    def listen_afresh(self):
        """A new recording, so that the next cue is matched on its own."""
        self.recorder.stop()
        self.recorder.discard()
        self.recorder = d.Recorder()

    def test_own_media_folder_in_current_directory_is_used(self):
        own = os.path.join(self.folder, "Media_Files")
        shutil.copytree(d.MEDIA_DIR, own)
        os.unlink(os.path.join(own, "WATCHTHIS.WAV"))
        main = self.start()
        self.wait_to_hear("startup")
        self.assertEqual(d.search_windows(ERROR_BOX_TITLE), [])

        self.expect_error_box = True
        d.click(main, *GO_AUTO)
        box = d.find_window(ERROR_BOX_TITLE, APPEAR_TIMEOUT, app=self)
        d.key(box, "Return")
        d.wait_until(lambda: not d.search_windows(ERROR_BOX_TITLE), APPEAR_TIMEOUT,
                     "the error box to close")
        self.assertTrue(self.running())

    def test_every_cue_plays_from_an_empty_folder(self):
        main = self.start()
        self.wait_to_hear("startup")

        self.listen_afresh()
        d.click(main, *GO_AUTO)
        d.click(main, *STOP)
        self.wait_to_hear("watchthis")

        self.listen_afresh()
        d.click(main, *GO_KEY)
        self.wait_to_hear("bell")

        self.listen_afresh()
        d.key(main, *["Left"] * LEFT_PRESSES)
        self.wait_to_hear("regret")

        self.listen_afresh()
        d.key(main, "Escape")
        d.click(main, *CLOSE)
        self.wait_to_hear("byebye")
        self.assertEqual(self.proc.wait(EXIT_TIMEOUT), 0)


if __name__ == "__main__":
    unittest.main()
