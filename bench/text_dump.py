"""Text of every corpus PDF, dumped with one build and compared with another:
per page the spans (text and box, rounded to 0.01), extract_text and
extract_markdown under each reading order, and per document its metadata,
outline titles and annotation contents. A change to text decoding or layout
is judged by the files whose dump differs.

Usage:
  python3 bench/text_dump.py dump --build DIR --out FILE [--jobs N]
  python3 bench/text_dump.py diff A B [--show N]

Each file runs in a process of its own with a time limit, so a crash or a
hang marks that file and the dump goes on; `diff` counts those files apart
and never compares them.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent.parent / "shared" / "corpus"
ORDERS = ("content", "geometric", "structure-tree")
PER_FILE_SECONDS = 120


def corpus_files():
    return sorted(str(p.relative_to(CORPUS)) for p in CORPUS.rglob("*.pdf"))


def dump_one(path):
    import quorvel

    out = {}
    doc = quorvel.Document(str(path))
    try:
        out["metadata"] = doc.metadata
    except Exception as e:  # noqa: BLE001 - the failure is the record
        out["metadata"] = f"error: {e}"

    def titles(items):
        return [[i.title, titles(i.children)] for i in items]

    try:
        out["outline"] = titles(doc.outline())
    except Exception as e:  # noqa: BLE001
        out["outline"] = f"error: {e}"
    pages = []
    for page in doc:
        p = {}
        try:
            p["annots"] = [a.contents for a in page.annotations()]
        except Exception as e:  # noqa: BLE001
            p["annots"] = f"error: {e}"
        for order in ORDERS:
            try:
                p["spans " + order] = [
                    [s.text, [round(v, 2) for v in s.bbox]] for s in page.spans(reading_order=order)
                ]
            except Exception as e:  # noqa: BLE001
                p["spans " + order] = f"error: {e}"
            for kind in ("text", "markdown"):
                fn = getattr(page, "extract_" + kind)
                try:
                    p[kind + " " + order] = fn(reading_order=order)
                except Exception as e:  # noqa: BLE001
                    p[kind + " " + order] = f"error: {e}"
        pages.append(p)
    out["pages"] = pages
    return out


def run_one(build, rel):
    env = dict(os.environ, PYTHONPATH=str(build))
    try:
        r = subprocess.run(
            [sys.executable, __file__, "one", str(CORPUS / rel)],
            env=env,
            capture_output=True,
            timeout=PER_FILE_SECONDS,
        )
    except subprocess.TimeoutExpired:
        return rel, {"failed": "timeout"}
    if r.returncode != 0:
        last = r.stderr.decode(errors="replace").strip().splitlines()[-1:] or [""]
        return rel, {"failed": f"exit {r.returncode}: {last[0]}"}
    return rel, json.loads(r.stdout)


def cmd_dump(args):
    files = corpus_files()
    with ThreadPoolExecutor(args.jobs) as pool:
        results = dict(pool.map(lambda rel: run_one(args.build, rel), files))
    pathlib.Path(args.out).write_text(json.dumps(results, ensure_ascii=False, sort_keys=True))
    failed = sum(1 for v in results.values() if "failed" in v)
    print(f"{len(results)} files, {failed} failed to dump")


def cmd_one(args):
    try:
        out = dump_one(args.path)
    except Exception as e:  # noqa: BLE001 - a file that does not open is a result too
        out = {"open": f"error: {e}"}
    sys.stdout.write(json.dumps(out, ensure_ascii=False))


def changes(a, b, where=""):
    if type(a) is not type(b) or not isinstance(a, (dict, list)):
        if a != b:
            yield where, a, b
        return
    if isinstance(a, dict):
        for k in sorted(set(a) | set(b)):
            yield from changes(a.get(k), b.get(k), f"{where}/{k}")
    else:
        if len(a) != len(b) and not all(isinstance(x, (dict, list)) for x in a + b):
            yield where, a, b
            return
        for i in range(max(len(a), len(b))):
            yield from changes(a[i] if i < len(a) else None, b[i] if i < len(b) else None, f"{where}[{i}]")


def cmd_diff(args):
    a = json.loads(pathlib.Path(args.a).read_text())
    b = json.loads(pathlib.Path(args.b).read_text())
    left_out = sorted(k for k in set(a) | set(b) if k not in a or k not in b or "failed" in a[k] or "failed" in b[k])
    compared = sorted(k for k in set(a) & set(b) if k not in left_out)
    differing = []
    for k in compared:
        found = list(changes(a[k], b[k]))
        if found:
            differing.append((k, found))
    print(f"{len(compared)} files compared, {len(left_out)} left out, {len(differing)} differ")
    for k in left_out:
        print(f"  left out: {k}: {a.get(k, {}).get('failed', 'absent')} / {b.get(k, {}).get('failed', 'absent')}")
    for k, found in differing:
        print(f"== {k}: {len(found)} changed values")
        for where, x, y in found[: args.show]:
            print(f"  {where}\n    - {json.dumps(x, ensure_ascii=False)[:400]}\n    + {json.dumps(y, ensure_ascii=False)[:400]}")


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    d = sub.add_parser("dump")
    d.add_argument("--build", required=True, type=pathlib.Path, help="the pkg directory of a build")
    d.add_argument("--out", required=True)
    d.add_argument("--jobs", type=int, default=3)
    o = sub.add_parser("one")
    o.add_argument("path")
    c = sub.add_parser("diff")
    c.add_argument("a")
    c.add_argument("b")
    c.add_argument("--show", type=int, default=6)
    args = ap.parse_args()
    {"dump": cmd_dump, "one": cmd_one, "diff": cmd_diff}[args.cmd](args)


if __name__ == "__main__":
    main()
