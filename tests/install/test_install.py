"""The build tree installed with cmake --install, as a user or a packager
installs it: one build, any prefix.

The build that the other tests use is installed twice, to a prefix and,
staged with DESTDIR, to /usr; nothing is built again. Then:

* every file lands where the desktop expects it, the media unchanged, in
  both installs;
* the menu entry and the metainfo validate;
* the program names no folder of the build or source tree: it finds its
  media from where it lies;
* the prefix is moved elsewhere after installing, and the program, started
  from there through its menu entry in an empty folder, still plays its clip
  and its sounds (see installed_program.py);
* a packager's build, configured afresh with the data folder given as an
  absolute path (CMAKE_INSTALL_DATADIR=/usr/share, allowed by
  GNUInstallDirs) and staged with DESTDIR, puts its files in the same places
  and its program, started from the staged folder, finds its clip and sounds.

The desktop part needs an X display: without one (and unless
MOTION_DEMO_E2E_REQUIRED=1) the other checks still run and the process exits
with 77, which CTest reports as skipped.
"""

import argparse
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import installed_program as ip  # noqa: E402

ARGS = None
SKIPPED = []


def run(cmd, **kwargs):
    print("+ " + " ".join(cmd), file=sys.stderr)
    sys.stderr.flush()
    return subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kwargs)


def prefix():
    return os.path.join(ARGS.work, "prefix")


def moved():
    return os.path.join(ARGS.work, "moved")


def staged():
    return os.path.join(ARGS.work, "staged")


def absolute():
    return os.path.join(ARGS.work, "absolute")


def check_started_from_entry(test, root):
    """The program installed under root, started as its menu entry starts it;
    the desktop part is skipped without an X display."""
    try:
        ip.check_started_from_entry(test, root, os.path.join(root, "bin"))
    except unittest.SkipTest as skipped:
        if os.environ.get("MOTION_DEMO_E2E_REQUIRED") == "1":
            raise RuntimeError(str(skipped))
        SKIPPED.append(str(skipped))
        raise


def setUpModule():
    for folder in (prefix(), moved(), staged()):
        shutil.rmtree(folder, ignore_errors=True)
    run([ARGS.cmake, "--install", ARGS.build, "--prefix", prefix()])
    run([ARGS.cmake, "--install", ARGS.build, "--prefix", "/usr"],
        env=dict(os.environ, DESTDIR=staged()))


class InstallTest(unittest.TestCase):

    def test_files_in_place_in_any_prefix(self):
        for root in (prefix(), os.path.join(staged(), "usr")):
            with self.subTest(root):
                ip.check_files(self, root)

    def test_entries_validate(self):
        ip.check_entries(self, prefix())

    def test_program_names_no_build_folder(self):
        with open(os.path.join(prefix(), "bin", "motion-demo"), "rb") as f:
            binary = f.read()
        for tree in (ARGS.source, ARGS.build):
            with self.subTest(tree):
                self.assertNotIn(os.path.join(tree, "Media_Files").encode(), binary)

    def test_moved_prefix_started_from_entry(self):
        shutil.copytree(prefix(), moved(), symlinks=True)
        check_started_from_entry(self, moved())


class AbsoluteFoldersTest(unittest.TestCase):
    """The install folders given in GNUInstallDirs' absolute form."""

    @classmethod
    def setUpClass(cls):
        build = os.path.join(ARGS.work, "absolute-build")
        shutil.rmtree(absolute(), ignore_errors=True)
        run([ARGS.cmake, "-S", ARGS.source, "-B", build, "-G", ARGS.generator,
             "-DCMAKE_BUILD_TYPE=Debug", "-DBUILD_TESTING=OFF",
             "-DCMAKE_INSTALL_PREFIX=/usr", "-DCMAKE_INSTALL_DATADIR=/usr/share"])
        run([ARGS.cmake, "--build", build, "-j2"])
        run([ARGS.cmake, "--install", build], env=dict(os.environ, DESTDIR=absolute()))

    def test_files_in_place(self):
        ip.check_files(self, os.path.join(absolute(), "usr"))

    def test_started_from_entry(self):
        check_started_from_entry(self, os.path.join(absolute(), "usr"))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("source", "build", "work", "cmake", "generator"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("source", "build", "work"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    os.makedirs(ARGS.work, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if SKIPPED:
        sys.exit(77)
    sys.exit(0)


if __name__ == "__main__":
    main()
