"""Every editing function over the shared corpus returns a file or raises
PdfError; a file that qpdf finds sound gives outputs qpdf finds sound."""
import concurrent.futures
import subprocess
import sys
import tempfile

import pytest

from conftest import CORPUS, need

WORKER = r'''
import sys
import quorvel
from quorvel._quorvel import write as w
overlay = (w.Pdf() | (w.Page() | w.Text("WM", (100, 100), size=40))).to_bytes()
def meta(data):
    u = w.Update(quorvel.Document(data=data))
    u.set_metadata(title="T \u00e9", author="A")
    return u.to_bytes()
def builder(data):
    b = w.PartBuilder(3)
    b.push(data[: len(data) // 2])
    b.push(data[len(data) // 2:])
    return b.next_part()
OPS = {
    "rewrite": w.rewrite, "merge": lambda d: w.merge([d, (d, [0])]), "split": lambda d: (w.split(d, 3) or [None])[0],
    "rotate": lambda d: w.rotate(d, 90), "rotate_rewrite": lambda d: w.rotate(d, 180, rewrite=True),
    "watermark": lambda d: w.watermark(d, overlay), "watermark_rewrite": lambda d: w.watermark(d, overlay, rewrite=True),
    "encrypt": lambda d: w.encrypt(d, owner_password="o"), "decrypt": w.decrypt, "update": meta, "builder": builder,
}
out_dir, shard = sys.argv[1], sys.argv[2]
for n, path in enumerate(sys.stdin.read().split("\n")):
    if not path:
        continue
    n = f"{shard}-{n}"
    data = open(path, "rb").read()
    for name, op in OPS.items():
        try:
            result = op(data)
        except quorvel.PdfError:
            print("ERR", name, path, flush=True)
            continue
        if result is None:
            print("NONE", name, path, flush=True)
            continue
        out = f"{out_dir}/{n}-{name}.pdf"
        open(out, "wb").write(result)
        print("OUT", name, path, out, flush=True)
'''


def corpus_files():
    return sorted(str(p) for p in CORPUS.rglob("*.pdf"))


def qpdf_sound(path):
    r = subprocess.run(["qpdf", "--check", path], capture_output=True, timeout=120)
    return r.returncode == 0 and b"WARNING" not in r.stdout + r.stderr


@pytest.mark.skipif(not CORPUS.is_dir(), reason="shared corpus not present")
def test_editing_the_corpus():
    files = corpus_files()
    shards = 3
    with tempfile.TemporaryDirectory() as out_dir:
        procs = [subprocess.Popen([sys.executable, "-c", WORKER, out_dir, str(k)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for k in range(shards)]
        results = [p.communicate("\n".join(files[k::shards]), timeout=900) for k, p in enumerate(procs)]
        lines = []
        for p, (stdout, stderr) in zip(procs, results):
            # A crash or an exception other than PdfError ends a worker early.
            assert p.returncode == 0, stderr[-3000:]
            lines += [line.split(" ") for line in stdout.splitlines()]
        assert len(lines) == 11 * len(files)
        outputs = [(name, src, out) for kind, name, src, *rest in lines if kind == "OUT" for out in rest]
        assert len(outputs) > 5 * len(files)
        need("qpdf")
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            sound_inputs = dict(zip(files, pool.map(qpdf_sound, files)))
            checked = [(name, src, out) for name, src, out in outputs if sound_inputs[src]]
            verdicts = list(pool.map(qpdf_sound, [out for _, _, out in checked]))
    unsound = [(name, src) for (name, src, _), ok in zip(checked, verdicts) if not ok]
    assert len(checked) > 3 * len(files)
    assert unsound == []
