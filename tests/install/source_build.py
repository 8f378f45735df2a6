"""The binary package built from tarnic's source package alone (the .dsc and
its tarball) in a fresh Debian 12 root that holds only build-essential and the
Build-Depends (make-build-root), without a network, compared byte for byte
with the one scripts/package built on this machine from the same source: two
builds in other directories, at other times, by other roots. Where they
differ, the files that differ are named.

usage: source_build.py BUILD_ROOT DEBS WORK"""

import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fresh_root import FreshRoot  # noqa: E402


def differences(made_here, made_there, work):
    """The files of two packages whose bytes differ, and those only one holds."""
    trees = []
    os.makedirs(work)
    for deb, name in ((made_here, "here"), (made_there, "there")):
        tree = os.path.join(work, name)
        subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
        trees.append(tree)
    done = subprocess.run(["diff", "-rq", "--no-dereference"] + trees, stdout=subprocess.PIPE)
    return done.stdout.decode().replace(work + "/", "")


def main():
    base, debs, work = sys.argv[1:4]
    work = os.path.realpath(work)
    native = subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    (dsc,) = glob.glob(os.path.join(debs, "tarnic_*.dsc"))
    version = os.path.basename(dsc)[len("tarnic_"):-len(".dsc")]
    failed = False
    with FreshRoot(base, os.path.join(work, "root")) as root:
        os.makedirs(root.path("/build"))
        for name in (dsc, os.path.join(debs, "tarnic_%s.tar.xz" % version)):
            shutil.copy(name, root.path("/build/"))
        status, output = root.shell(
            "cd /build && dpkg-source -x tarnic_%s.dsc > /dev/null && cd tarnic-%s && dpkg-checkbuilddeps &&"
            " { dpkg-buildpackage -b --no-sign > ../build.log 2>&1 || { tail -30 ../build.log; exit 1; }; }"
            % (version, version), check=False)
        if status != 0:
            print("the package did not build from %s in the fresh root:\n%s" % (os.path.basename(dsc), output))
            return 1
        for name in ("tarnic_%s_%s.deb" % (version, native), "tarnic-dbgsym_%s_%s.deb" % (version, native)):
            here = os.path.join(debs, name)
            there = root.path("/build/" + name)
            if open(here, "rb").read() == open(there, "rb").read():
                print("%s: the same bytes from the fresh root" % name)
                continue
            failed = True
            compared = os.path.join(work, "compared", name)
            print("%s: not the same bytes from the fresh root; what differs:\n%s"
                  % (name, differences(here, there, compared)))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
