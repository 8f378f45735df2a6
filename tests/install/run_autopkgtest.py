"""The package's own tests (debian/tests) run by autopkgtest on the package
of this machine's processor, as Debian's CI runs them: in a fresh Debian 12
root of their own (make-root's, with autopkgtest in it), which autopkgtest
takes for the whole test machine (its null testbed). The root's namespaces
keep its servers, and everything it starts, away from this machine; it has
no network, so what the tests install comes from the root's apt cache.

usage: run_autopkgtest.py ROOT DEBS WORK"""

import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fresh_root import FreshRoot  # noqa: E402


def main():
    base, debs, work = sys.argv[1:4]
    native = subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    (dsc,) = glob.glob(os.path.join(debs, "tarnic_*.dsc"))
    version = os.path.basename(dsc)[len("tarnic_"):-len(".dsc")]
    deb = "tarnic_%s_%s.deb" % (version, native)
    with FreshRoot(base, os.path.join(os.path.realpath(work), "root")) as root:
        os.makedirs(root.path("/root/debs"))
        shutil.copy(os.path.join(debs, deb), root.path("/root/debs/"))
        subprocess.run(["dpkg-source", "-x", dsc, root.path("/root/source")], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        status, output = root.run("autopkgtest", "--output-dir", "/root/results", "/root/debs/" + deb,
                                  "/root/source", "--", "null", check=False, timeout=900)
        summary = root.read("/root/results/summary").decode() if root.exists("/root/results/summary") else ""
    shutil.rmtree(work, ignore_errors=True)
    if status != 0 or not summary:
        print(output)
        print("autopkgtest ended with %d" % status)
        return 1
    print(summary, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
