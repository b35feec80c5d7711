"""Quick start: shows the module and opens the sample PDF that the repository makes.

Grows into the main job (open, render, extract) as the engine grows.
"""

import pathlib
import sys

import quorvel



def main() -> int:
    if len(sys.argv) != 2:
        print("usage: quickstart.py FILE.pdf", file=sys.stderr)
        return 2
    sample = pathlib.Path(sys.argv[1])
    print(f"quorvel {quorvel.__version__}")
    print("exports:", ", ".join(quorvel.__all__))
    data = sample.read_bytes()
    print(f"{sample.name}: {len(data)} bytes, header {data[:8]!r}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
