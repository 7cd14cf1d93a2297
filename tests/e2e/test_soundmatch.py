"""The end-to-end harness's own checks: the sound matcher finds exactly the
shipped sounds that were mixed into a recording, the small parsers work, and
the worked examples agree with the C++ tests' table. Needs no display and no
sound server."""

import os
import re
import struct
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import layout  # noqa: E402
import worked_examples as worked  # noqa: E402

RATE = desktop.RATE


def reference(name):
    x, rate = desktop.read_wav(os.path.join(desktop.MEDIA_DIR, desktop.REFERENCE_SOUNDS[name]))
    assert rate == RATE
    return x


def mix(length_s, placed, noise=0.002, seed=0):
    """A recording length_s long: silence plus low noise, with each
    (name, start seconds, gain) of placed added in."""
    out = np.random.default_rng(seed).normal(0.0, noise, int(length_s * RATE))
    for name, start, gain in placed:
        x = reference(name) * gain
        i = int(start * RATE)
        out[i:i + len(x)] += x[:len(out) - i]
    return out


class SoundMatcherTest(unittest.TestCase):

    # (what, recording length, [(sound, start s, gain)...])
    CASES = [
        ("silence only", 4.0, []),
        ("start-up alone, late", 6.0, [("startup", 3.7, 0.5)]),
        ("farewell alone, quiet", 3.0, [("byebye", 0.9, 0.1)]),
        ("each spoken cue", 8.0, [("byebye", 0.2, 0.6), ("watchthis", 2.6, 0.4),
                                  ("regret", 5.1, 0.8)]),
        ("bell then start-up", 5.0, [("bell", 0.0, 0.7), ("startup", 1.9, 0.7)]),
        ("all five in a row", 12.0, [("startup", 0.3, 0.5), ("bell", 2.4, 0.5),
                                     ("watchthis", 3.9, 0.5), ("regret", 6.0, 0.5),
                                     ("byebye", 8.8, 0.5)]),
        ("bell over the start-up's tail", 5.0, [("startup", 0.5, 0.6), ("bell", 1.95, 0.3)]),
        ("farewell right after a bell", 4.0, [("bell", 0.4, 0.5), ("byebye", 1.25, 0.5)]),
    ]

    def test_finds_exactly_the_mixed_sounds(self):
        for what, length, placed in self.CASES:
            with self.subTest(what):
                rec = mix(length, placed)
                scores = desktop.match_scores(rec)
                found = {n for n, (s, _) in scores.items() if s >= desktop.MATCH_THRESHOLD}
                self.assertEqual(found, {p[0] for p in placed},
                                 "scores: %s" % {n: round(s, 2) for n, (s, _) in scores.items()})
                for name, start, _ in placed:
                    # Where it was found: within a frame or two of where it was put.
                    self.assertAlmostEqual(scores[name][1], start, delta=0.05, msg=name)

    def test_each_sound_against_the_others(self):
        # Every shipped sound, alone in a recording, is heard as itself and
        # as nothing else: the sounds are told apart by content.
        for name in desktop.REFERENCE_SOUNDS:
            with self.subTest(name):
                scores = desktop.match_scores(mix(3.5, [(name, 0.7, 0.5)], seed=len(name)))
                self.assertGreater(scores[name][0], 0.95)
                others = {n: round(s, 2) for n, (s, _) in scores.items()
                          if n != name and s >= desktop.MATCH_THRESHOLD - 0.1}
                self.assertEqual(others, {}, "too close to %s" % name)

    def test_other_sample_rate_and_stereo(self):
        # A recording made at 44100 Hz in stereo is resampled before matching.
        x = reference("byebye") * 0.5
        up = np.interp(np.arange(int(len(x) * 2)) / 2.0, np.arange(len(x)), x)
        stereo = np.stack([np.concatenate([np.zeros(44100), up])] * 2, axis=1)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "stereo.wav")
            write_wav(path, stereo, 44100)
            samples, rate = desktop.read_wav(path)
        self.assertEqual(rate, 44100)
        self.assertEqual(desktop.matches(samples, rate), {"byebye"})

    def test_too_short_recording_matches_nothing(self):
        self.assertEqual(desktop.matches(np.zeros(100)), set())


def write_wav(path, samples, rate, sizes_filled=True):
    samples = np.asarray(samples)
    channels = 1 if samples.ndim == 1 else samples.shape[1]
    pcm = (np.clip(samples, -1, 1) * 32767).astype("<i2").tobytes()
    data_size = len(pcm) if sizes_filled else 0
    riff_size = 36 + len(pcm) if sizes_filled else 0
    header = (b"RIFF" + struct.pack("<I", riff_size) + b"WAVE"
              + b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate,
                                      rate * 2 * channels, 2 * channels, 16)
              + b"data" + struct.pack("<I", data_size))
    with open(path, "wb") as f:
        f.write(header + pcm)


class ParserTest(unittest.TestCase):

    def test_read_wav_header_states(self):
        # A finished file, and one still being recorded (sizes not yet
        # written): both give all the samples.
        x = np.linspace(-0.5, 0.5, 1001)
        for filled in (True, False):
            with self.subTest(sizes_filled=filled), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "x.wav")
                write_wav(path, x, 22050, filled)
                got, rate = desktop.read_wav(path)
                self.assertEqual(rate, 22050)
                np.testing.assert_allclose(got, x, atol=1 / 16384)

    def test_read_wav_rejects(self):
        cases = [
            ("not RIFF", b"JUNK" + bytes(40)),
            ("8-bit", b"RIFF" + struct.pack("<I", 40) + b"WAVE" + b"fmt "
             + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 8000, 1, 8) + b"data" + struct.pack("<I", 4)
             + bytes(4)),
            ("no data chunk", b"RIFF" + struct.pack("<I", 28) + b"WAVE" + b"fmt "
             + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16)),
        ]
        for what, blob in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "bad.wav")
                with open(path, "wb") as f:
                    f.write(blob)
                with self.assertRaises(ValueError):
                    desktop.read_wav(path)

    def test_title_regex_is_exact(self):
        # xdotool takes a POSIX extended regex; Python's re agrees with it on
        # these. The titles' dots must match only dots.
        title = desktop.SPLASH_TITLE
        rx = desktop.exact_title_regex(title)
        import re
        for candidate, expected in [(title, True), (title.replace(".", "x"), False),
                                    (title + " ", False), ("x" + title, False),
                                    (desktop.MAIN_TITLE, False)]:
            with self.subTest(candidate):
                self.assertEqual(bool(re.search(rx, candidate)), expected)
        self.assertIsNotNone(re.search(desktop.exact_title_regex("a+b (c)? [d] $e^ |f|"),
                                       "a+b (c)? [d] $e^ |f|"))

    def test_ppm_and_png(self):
        img = np.zeros((3, 4, 3), np.uint8)
        img[1, 2] = (255, 0, 0)
        img[2, 3] = (0, 0, 128)
        ppm = b"P6\n# made here\n4 3\n255\n" + img.tobytes()
        np.testing.assert_array_equal(desktop.parse_ppm(ppm), img)
        with self.assertRaises(ValueError):
            desktop.parse_ppm(b"P3\n4 3\n255\n")
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "sub", "x.png")
            desktop.save_png(img, path)
            with open(path, "rb") as f:
                png = f.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        w, h = struct.unpack(">II", png[16:24])
        self.assertEqual((w, h), (4, 3))
        # The pixels come back out of the IDAT chunk row by row.
        import zlib
        idat_len = struct.unpack(">I", png[33:37])[0]
        raw = zlib.decompress(png[41:41 + idat_len])
        rows = np.frombuffer(raw, np.uint8).reshape(3, 1 + 4 * 3)
        np.testing.assert_array_equal(rows[:, 0], 0)
        np.testing.assert_array_equal(rows[:, 1:].reshape(3, 4, 3), img)


class WorkedExamplesTest(unittest.TestCase):
    """worked_examples.py and tests/support/worked_examples.h hold the same
    values, so the end-to-end and the C++ tests check the same rules."""

    @classmethod
    def setUpClass(cls):
        path = os.path.join(desktop.REPO_ROOT, "tests", "support", "worked_examples.h")
        with open(path, encoding="utf-8") as f:
            cls.header = re.sub(r"//[^\n]*", "", f.read())

    def numbers(self, name):
        """The integers of the C++ constant's initialiser, in order."""
        m = re.search(r"\b%s(?:\[\])?\s*(?:=|\{)(.*?);" % name, self.header, re.S)
        self.assertIsNotNone(m, "no %s in worked_examples.h" % name)
        return [int(n) for n in re.findall(r"-?\d+", m.group(1))]

    def test_agree_with_the_cpp_table(self):
        self.assertEqual(self.numbers("FieldWidth") + self.numbers("FieldHeight"),
                         list(layout.FIELD[2:]))
        self.assertEqual(self.numbers("Start"), list(worked.START))
        for name, stop, moves in [("LeftStop", worked.LEFT_STOP, worked.LEFT_MOVES),
                                  ("RightStop", worked.RIGHT_STOP, worked.RIGHT_MOVES),
                                  ("UpStop", worked.UP_STOP, worked.UP_MOVES),
                                  ("DownStop", worked.DOWN_STOP, worked.DOWN_MOVES)]:
            with self.subTest(name):
                self.assertEqual(self.numbers(name), [*stop, moves])
        self.assertEqual(self.numbers("SeekTarget"), list(worked.SEEK_TARGET))
        self.assertEqual(self.numbers("SeekArrival"), list(worked.SEEK_ARRIVAL))
        self.assertEqual(self.numbers("SeekMoves"), [worked.SEEK_MOVES])
        walk = self.numbers("FirstWalk")
        self.assertEqual([tuple(walk[i + 2:i + 4]) for i in range(0, len(walk), 4)],
                         worked.FIRST_WALK)
        self.assertEqual(self.numbers("FirstPush")[2:], list(worked.FIRST_PUSH))


if __name__ == "__main__":
    unittest.main()
