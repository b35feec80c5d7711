"""What every benchmark script shares: the drivers CMake builds into
<build>/bench/ (make build), and the smoke switch with which CI runs each
benchmark once on a tiny input to show it still works (no timing judged)."""
import os
import subprocess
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


def timed_python(prog, args, env):
    """Runs `prog` in a fresh interpreter, which prints its own seconds last.
    ((seconds, peak RSS MiB), None), or (None, [the last line of its errors])."""
    proc = subprocess.Popen([sys.executable, "-c", prog, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    text = proc.stdout.read().decode()
    err = proc.stderr.read().decode()
    proc.stdout.close()
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0 or not text.split():
        return None, err.strip().splitlines()[-1:] or ["no output"]
    return (float(text.split()[-1]), usage.ru_maxrss / 1024.0), None
