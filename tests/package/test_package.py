"""The Debian package, from its build to its removal.

* `dpkg-buildpackage -b -us -uc` builds motion-demo_<version>_<arch>.deb from
  a copy of the source tree (its build runs the unit tests);
* lintian reports no error and no warning on the package;
* `apt-get install ./motion-demo_*.deb` installs it; its files, menu entry
  and metainfo pass the same checks as a cmake --install (installed_program.py),
  and the menu entry starts the program;
* `apt-get purge motion-demo` leaves nothing behind: every file the package
  brought is gone, and the folders it touched hold what they held before.

Installing needs root (CI runs as root); as another user only the build and
lintian run, and the test reports itself skipped (77).
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "install"))
import installed_program as ip  # noqa: E402

ARGS = None
SKIPPED = []
PACKAGE = "motion-demo"
# Everywhere the package puts files, or a trigger of it could.
WATCHED = ["/usr/bin", "/usr/share/applications", "/usr/share/metainfo", "/usr/share/icons/hicolor",
           "/usr/share/man/man1", "/usr/share/doc/motion-demo", "/usr/share/motion-demo", "/etc"]
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600"]


def run(cmd, **kwargs):
    print("+ " + " ".join(cmd), file=sys.stderr)
    sys.stderr.flush()
    return subprocess.run(cmd, **kwargs)


def source_files():
    """The source tree's files as git knows them, or all but build folders."""
    r = subprocess.run(["git", "-C", ARGS.source, "ls-files", "-z", "--cached", "--others",
                        "--exclude-standard"], capture_output=True)
    if r.returncode == 0:
        return [f for f in r.stdout.decode().split("\0") if f]
    files = []
    for root, dirs, names in os.walk(ARGS.source):
        dirs[:] = [x for x in dirs if not x.startswith(("build", ".git"))]
        files += [os.path.relpath(os.path.join(root, n), ARGS.source) for n in names]
    return files


def deb():
    found = glob.glob(os.path.join(ARGS.work, "%s_*.deb" % PACKAGE))
    return found[0] if len(found) == 1 else None


def installed():
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.endswith(" installed")


def snapshot():
    paths = set()
    for top in WATCHED:
        for root, dirs, names in os.walk(top):
            paths.update(os.path.join(root, n) for n in dirs + names)
    # Caches that triggers rebuild for every package, not files of ours.
    return {p for p in paths if not p.endswith((".cache", "mimeinfo.cache"))}


def setUpModule():
    shutil.rmtree(ARGS.work, ignore_errors=True)
    tree = os.path.join(ARGS.work, PACKAGE)
    for rel in source_files():
        os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
        shutil.copy2(os.path.join(ARGS.source, rel), os.path.join(tree, rel), follow_symlinks=False)
    log = os.path.join(ARGS.work, "build.log")
    with open(log, "wb") as out:
        r = run(["dpkg-buildpackage", "-b", "-us", "-uc"], cwd=tree, stdout=out, stderr=subprocess.STDOUT,
                env=dict(os.environ, DEB_BUILD_OPTIONS="parallel=2"))
    if r.returncode != 0:
        with open(log, "rb") as f:
            sys.stderr.write(f.read()[-6000:].decode("utf-8", "replace"))
        raise RuntimeError("dpkg-buildpackage failed (%d)" % r.returncode)


class PackageTest(unittest.TestCase):

    def test_built_with_unit_tests(self):
        self.assertIsNotNone(deb(), "no single %s_*.deb" % PACKAGE)
        with open(os.path.join(ARGS.work, "build.log"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertIn("100% tests passed", log)
        self.assertIn("tst_spine", log)

    def test_lintian_clean(self):
        changes = glob.glob(os.path.join(ARGS.work, "%s_*.changes" % PACKAGE))
        r = run(["lintian", "--fail-on", "error,warning", deb()] + changes,
                capture_output=True, text=True)
        tags = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_depends_on_the_sound_library(self):
        # libpulse is loaded with the first sound, not linked, so the scan of
        # the program's libraries does not find it: the package names it.
        depends = run(["dpkg-deb", "-f", deb(), "Depends"], capture_output=True, text=True,
                      check=True).stdout
        names = [alt.split()[0] for dep in depends.split(",") for alt in dep.split("|")]
        self.assertIn("libpulse0", names)

    def test_install_start_purge(self):
        if os.geteuid() != 0:
            SKIPPED.append("not root: the package is not installed")
            self.skipTest(SKIPPED[-1])
        if installed():   # left by an interrupted run
            run(APT + ["purge", PACKAGE], check=True, stdout=subprocess.DEVNULL)
        before = snapshot()
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        self.addCleanup(lambda: installed() and run(APT + ["purge", PACKAGE], env=env))
        run(APT + ["install", "--no-install-recommends", "./" + os.path.basename(deb())],
            cwd=ARGS.work, env=env, check=True, stdout=subprocess.DEVNULL)
        self.assertTrue(installed())
        files = run(["dpkg", "-L", PACKAGE], capture_output=True, text=True, check=True).stdout.split()

        ip.check_files(self, "/usr", man_compressed=True)
        ip.check_entries(self, "/usr", tree=False)
        try:
            ip.check_started_from_entry(self, "/usr", "/usr/bin")
        except unittest.SkipTest as skipped:
            if os.environ.get("MOTION_DEMO_E2E_REQUIRED") == "1":
                raise RuntimeError(str(skipped))
            SKIPPED.append(str(skipped))

        run(APT + ["purge", PACKAGE], env=env, check=True, stdout=subprocess.DEVNULL)
        self.assertFalse(installed())
        left = [f for f in files if os.path.exists(f) and not os.path.isdir(f)]
        self.assertEqual(left, [], "files left by the purge")
        self.assertEqual(sorted(snapshot() ^ before), [], "what the install and purge changed")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("source", "work"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.source = os.path.abspath(ARGS.source)
    ARGS.work = os.path.abspath(ARGS.work)
    missing = [t for t in ("dpkg-buildpackage", "dh", "lintian") if not shutil.which(t)]
    if missing:
        print("skipping: not installed: " + ", ".join(missing), file=sys.stderr)
        sys.exit(1 if os.environ.get("MOTION_DEMO_E2E_REQUIRED") == "1" else 77)
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if SKIPPED else 0)


if __name__ == "__main__":
    main()
