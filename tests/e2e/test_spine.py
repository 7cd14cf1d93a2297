"""The program from start to end, on a real X display with a real sound
server: splash with the playing clip, a click to the main window with the
square on its field and the start-up sound, the Close button, the splash
again with the farewell, and a clean exit.

Run by CTest (tests/e2e/CMakeLists.txt); skipped when there is no display
or sound server, unless MOTION_DEMO_E2E_REQUIRED=1. With
MOTION_DEMO_SCREENSHOTS=FOLDER the two windows are saved there as splash.png
and main.png (tools/screenshots does this for the README).
"""

import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
import worked_examples as worked  # noqa: E402
from layout import BUTTONS, FIELD, MAIN_SIZE, NAVY, RED, SPLASH_SIZE, centre_of, square_rect  # noqa: E402

d.require_desktop()

SQUARE = square_rect(worked.START)
CLIP_GREEN = (42, 106, 68)       # speedis.avi's background (tools/make-media)
# A screenshot shows a clip frame other than the first when it is nearer to
# that frame than to the first by this much (mean difference per colour
# value; neighbouring frames differ by about 1.3, a frame from itself by 0).
FRAME_MARGIN = 2.0

APPEAR_TIMEOUT = 20.0            # a cold start on a busy machine
SOUND_TIMEOUT = 10.0             # the sound server may add a couple of seconds
EXIT_TIMEOUT = 10.0


def is_colour(img, colour):
    return np.all(img == np.array(colour, np.uint8), axis=2)


def save_screenshot(img, name):
    folder = os.environ.get("MOTION_DEMO_SCREENSHOTS")
    if folder:
        if not os.path.isdir(folder):
            raise RuntimeError("MOTION_DEMO_SCREENSHOTS=%s is not a folder" % folder)
        d.save_png(img, os.path.join(folder, name))


class SpineTest(unittest.TestCase):

    def setUp(self):
        self.app = None
        self.recorders = []

    def tearDown(self):
        for r in self.recorders:
            try:
                r.stop()
            finally:
                r.discard()
        if self.app is not None:
            out = self.app.output()
            self.app.stop()
            if out.strip():
                print("\n--- motion-demo output ---\n" + out, file=sys.stderr)

    def record(self):
        r = d.Recorder()
        self.recorders.append(r)
        return r

    def wait_for_sound(self, recorder, name, timeout):
        """Polls the growing recording until the sound is heard; returns the
        last scores either way."""
        deadline = time.monotonic() + timeout
        while True:
            scores = d.match_scores(recorder.samples())
            if scores[name][0] >= d.MATCH_THRESHOLD or time.monotonic() > deadline:
                return scores
            time.sleep(0.25)

    @staticmethod
    def describe(scores):
        return ", ".join("%s %.2f at %.1f s" % (n, s, t) for n, (s, t) in scores.items())

    def check_splash_plays_clip(self, wid):
        """Screenshots until one shows a frame of the clip past its first;
        returns that one. The last frame stays up when the clip has ended,
        so this holds however late the first screenshot comes, while a
        player that only ever showed its first frame fails."""
        frames = d.clip_frames().astype(np.int16)
        fh, fw = frames.shape[1:3]
        seen = []
        deadline = time.monotonic() + 10.0
        while True:
            shot = d.screenshot(wid)
            green = np.all(np.abs(shot.astype(int) - CLIP_GREEN) <= 40, axis=2)
            if green.sum() > 2000:
                ys, xs = np.nonzero(green)
                x, y = int(xs.min()), int(ys.min())   # the clip's top-left corner is green
                picture = shot[y:y + fh, x:x + fw].astype(np.int16)
                if picture.shape == frames.shape[1:]:
                    errors = np.abs(frames - picture).mean(axis=(1, 2, 3))
                    nearest = int(errors.argmin())
                    seen.append((nearest, round(float(errors[nearest]), 1)))
                    if errors[0] - errors[nearest] >= FRAME_MARGIN:
                        break
            if time.monotonic() > deadline:
                self.fail("the splash shows no frame of the clip past its first within 10 s; "
                          "nearest frames seen (index, difference): %s" % seen[-10:])
            time.sleep(d.POLL_SECONDS)
        print("splash: clip frames seen (index, difference): %s" % seen, file=sys.stderr)
        return shot

    def check_main_window_picture(self, wid):
        fx, fy, fw, fh = FIELD
        sx, sy, sw, sh = SQUARE
        # The window may be mapped a moment before it is painted.
        deadline = time.monotonic() + 5.0
        while True:
            img = d.screenshot(wid)
            if is_colour(img[sy:sy + sh, sx:sx + sw], RED).all() or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(img.shape[:2], (MAIN_SIZE[1], MAIN_SIZE[0]))

        square = img[sy:sy + sh, sx:sx + sw]
        self.assertTrue(is_colour(square, RED).all(),
                        "square pixels not red: %s" % np.unique(square.reshape(-1, 3), axis=0))

        field = img[fy:fy + fh, fx:fx + fw]
        navy = is_colour(field, NAVY)
        inside_square = np.zeros_like(navy)
        inside_square[sy - fy:sy - fy + sh, sx - fx:sx - fx + sw] = True
        wrong = ~navy & ~inside_square
        if wrong.any():
            ys, xs = np.nonzero(wrong)
            self.fail("%d field pixels are not navy, e.g. client (%d,%d) = %s"
                      % (len(xs), xs[0] + fx, ys[0] + fy, field[ys[0], xs[0]]))
        # Navy all round the square, and the square is exactly 10 x 10.
        ring = img[sy - 1:sy + sh + 1, sx - 1:sx + sw + 1].copy()
        ring[1:-1, 1:-1] = NAVY
        self.assertTrue(is_colour(ring, NAVY).all(), "the square is larger than 10 x 10")
        # The field is where it belongs: the pixels just outside it are not navy.
        outside = np.concatenate([img[fy - 1, fx:fx + fw], img[fy + fh, fx:fx + fw],
                                  img[fy:fy + fh, fx - 1], img[fy:fy + fh, fx + fw]])
        self.assertFalse(is_colour(outside[None], NAVY).any(), "the field reaches past its place")
        black = is_colour(img, (0, 0, 0)).mean()
        self.assertLess(black, 0.05, "%.0f %% of the window is black" % (100 * black))
        return img

    def test_start_to_end(self):
        startup_rec = self.record()
        self.app = d.App()

        splash = d.find_window(d.SPLASH_TITLE, APPEAR_TIMEOUT, app=self.app)
        self.assertEqual(d.geometry(splash)[2:], SPLASH_SIZE)
        save_screenshot(self.check_splash_plays_clip(splash), "splash.png")

        d.click(splash, SPLASH_SIZE[0] // 2, SPLASH_SIZE[1] // 2)
        main = d.find_window(d.MAIN_TITLE, APPEAR_TIMEOUT, app=self.app)
        self.assertEqual(d.geometry(main)[2:], MAIN_SIZE)
        save_screenshot(self.check_main_window_picture(main), "main.png")

        scores = self.wait_for_sound(startup_rec, "startup", SOUND_TIMEOUT)
        print("after the click: " + self.describe(scores), file=sys.stderr)
        self.assertGreaterEqual(scores["startup"][0], d.MATCH_THRESHOLD,
                                "no start-up sound; heard: " + self.describe(scores))
        self.assertLess(scores["byebye"][0], d.MATCH_THRESHOLD,
                        "farewell played already: " + self.describe(scores))
        startup_rec.stop()

        farewell_rec = self.record()
        # No window manager here: the window is closed with its Close button.
        d.click(main, *centre_of(BUTTONS["&Close"]))
        d.wait_until(lambda: not d.search_windows(d.MAIN_TITLE), 10.0,
                     "the main window to go away after Close")
        d.find_window(d.SPLASH_TITLE, 10.0, app=self.app)

        status = self.app.wait(EXIT_TIMEOUT)
        self.assertIsNotNone(status, "still running %.0f s after Close" % EXIT_TIMEOUT)
        self.assertEqual(status, 0)

        scores = self.wait_for_sound(farewell_rec, "byebye", SOUND_TIMEOUT)
        print("after Close: " + self.describe(scores), file=sys.stderr)
        self.assertGreaterEqual(scores["byebye"][0], d.MATCH_THRESHOLD,
                                "no farewell; heard: " + self.describe(scores))


if __name__ == "__main__":
    unittest.main()
