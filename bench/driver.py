"""What every benchmark script shares: the drivers CMake builds into
<build>/bench/ (make build), and the smoke switch with which CI runs each
benchmark once on a tiny input to show it still works (no timing judged)."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def add_arguments(ap):
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="the CMake build directory")
    ap.add_argument("--smoke", action="store_true", help="one short round on a tiny input")


def path(build, name):
    """The built driver or library `name`; exits with the reason when missing."""
    p = os.path.join(build, "bench", name)
    if not os.path.exists(p):
        sys.exit(f"{p} is missing: the bench drivers are built by `make build` (QUORVEL_BENCH=ON)")
    return p


# How the scripts time a fresh interpreter now lives with the rest of the timing.
from timing import timed_python  # noqa: E402,F401
