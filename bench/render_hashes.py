#!/usr/bin/env python3
"""sha256 of every rendered page, recorded once and compared after a change.

Pages: every page of the corpus's sample-files, every page of the LaTeX
report render_bench.py builds, and the first 40 pages of every other corpus
file, at 72, 108 and 150 dpi, through Page.render (PPM and PNG) and
Document.render_pages (PPM and PNG). A page that fails records its error
text, so a change of outcome counts as a difference too.

  record FILE   renders everything and writes the hashes (and, beside FILE,
                the report PDF, so a comparison renders the very same file)
  compare FILE  renders again and counts equal, changed and missing entries

--quick keeps the sample files and the report only. Run with the built
package on PYTHONPATH (build/pkg or build-bench/pkg).

Usage: python3 bench/render_hashes.py record|compare FILE [--quick] [--jobs N]
"""

import argparse
import concurrent.futures
import hashlib
import json
import pathlib
import shutil
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

CORPUS = HERE.parent.parent / "shared" / "corpus"
DPIS = (72, 108, 150)
FIRST_PAGES = 40


def files(report, quick):
    """(name, path, page limit or None) for every file of the run."""
    out = [("report", report, None)]
    samples = sorted(CORPUS.glob("sample-files/**/*.pdf"))
    out += [(str(p.relative_to(CORPUS)), str(p), None) for p in samples]
    if not quick:
        for p in sorted(CORPUS.rglob("*.pdf")):
            if p not in samples:
                out.append((str(p.relative_to(CORPUS)), str(p), FIRST_PAGES))
    return out


def digest(data):
    return hashlib.sha256(data).hexdigest()


def outcome(e):
    return f"error {type(e).__name__}: {e}"


def hash_file(job):
    """{key: sha256 or error text} for one file at every dpi and path."""
    name, path, limit = job
    import quorvel

    out = {}
    try:
        doc = quorvel.Document(path)
        count = len(doc)
    except Exception as e:  # a file that cannot be read keeps its outcome
        return {f"{name}|open": outcome(e)}
    pages = list(range(count if limit is None else min(count, limit)))
    for dpi in DPIS:
        scale = dpi / 72
        for fmt in ("ppm", "png"):
            for i in pages:
                key = f"{name}|{dpi}|render|{fmt}|{i}"
                try:
                    out[key] = digest(doc[i].render(scale=scale, format=fmt))
                except Exception as e:
                    out[key] = outcome(e)
            try:
                images = doc.render_pages(pages, scale=scale, format=fmt)
                for i, data in zip(pages, images):
                    out[f"{name}|{dpi}|render_pages|{fmt}|{i}"] = digest(data)
            except Exception as e:
                out[f"{name}|{dpi}|render_pages|{fmt}"] = outcome(e)
    return out


def hash_all(report, quick, jobs):
    result = {}
    work = files(report, quick)
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        for part in pool.map(hash_file, work, chunksize=1):
            result.update(part)
    return result, len(work)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("action", choices=("record", "compare"))
    ap.add_argument("file")
    ap.add_argument("--quick", action="store_true", help="the sample files and the report only")
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    store = pathlib.Path(args.file)
    report = store.with_suffix(".report.pdf")
    if args.action == "record":
        import render_bench

        with tempfile.TemporaryDirectory() as tmp:
            made = render_bench.make_latex(tmp, False)
            if made is None:
                return 1
            store.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(made, report)
        hashes, nfiles = hash_all(str(report), args.quick, args.jobs)
        store.write_text(json.dumps(hashes, indent=0, sort_keys=True))
        print(f"recorded {len(hashes)} entries from {nfiles} files in {store}")
        return 0
    recorded = json.loads(store.read_text())
    hashes, nfiles = hash_all(str(report), args.quick, args.jobs)
    same = sum(1 for k, v in hashes.items() if recorded.get(k) == v)
    changed = sorted(k for k, v in hashes.items() if k in recorded and recorded[k] != v)
    new = sorted(k for k in hashes if k not in recorded)
    missing = 0 if args.quick else sum(1 for k in recorded if k not in hashes)
    errors = sum(1 for v in hashes.values() if v.startswith("error"))
    for k in changed[:40]:
        print(f"CHANGED {k}")
    for k in new[:10]:
        print(f"NEW {k}")
    print(f"{nfiles} files: {same} of {len(hashes)} entries equal ({errors} of them a recorded error), "
          f"{len(changed)} changed, {len(new)} new, {missing} recorded but not rendered now")
    return 0 if not changed and not new and not missing else 1


if __name__ == "__main__":
    sys.exit(main())
