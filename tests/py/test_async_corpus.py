"""Every corpus file that both Document and AsyncDocument open, opened from
memory, from its path and over loopback HTTP: the same page count, version,
linearization and page attributes, and get_object of every object the
element walk lists gives that element's value. Files whose table the
synchronous reader repairs (the asynchronous open never rebuilds one) and
files it does not read are counted apart, not compared; every other file
the asynchronous open must open from every source."""
import asyncio
import os

import pytest

import quorvel._quorvel as q
from aio_walk_fixtures import UNREAD_TREE
from conftest import CORPUS, expect_left_out
from range_server import RangeServer

hooks = pytest.importorskip("_quorvel_test_hooks")

PAGE_ATTRS = ["number", "width", "height", "rotation", "media_box", "crop_box", "bleed_box", "trim_box", "art_box"]
PASSWORDS = {"libreoffice-writer-password.pdf": "openpassword"}


def linearization_fields(lin):
    if lin is None:
        return None
    return tuple(getattr(lin, f) for f in ["version", "file_length", "hint_streams", "first_page_object",
                                           "first_page_end", "page_count", "main_xref_offset", "first_page"])


def synchronous(path, password):
    """The facts to match, or None when Document does not open the file."""
    try:
        doc = q.Document(path, password=password)
        # Whole-document work builds the page list; the page count is then
        # that list's rather than the declared /Count.
        doc.render_pages(pages=[])
        objects = {}
        for e in doc.elements(logical=False):
            if e.kind == "object":
                objects[e.ref] = e.value()
        pages = [{a: getattr(p, a) for a in PAGE_ATTRS} for p in doc]
        return {"page_count": doc.page_count, "version": doc.version, "is_linearized": doc.is_linearized(),
                "linearization": linearization_fields(doc.linearization()), "pages": pages}, objects
    except q.PdfError:
        return None


async def asynchronous(doc, refs):
    facts = {"page_count": doc.page_count, "version": doc.version, "is_linearized": doc.is_linearized(),
             "linearization": linearization_fields(doc.linearization()),
             "pages": [{a: getattr(doc[i], a) for a in PAGE_ATTRS} for i in range(len(doc))]}
    values = await asyncio.gather(*[doc.get_object(*ref) for ref in refs], return_exceptions=True)
    return facts, dict(zip(refs, values))


# What the comparison leaves out of the corpus, by reason: files Document
# does not read through (open, page list, element walk), and files whose
# table it repaired.
LEFT_OUT = {"not read synchronously": 69, "table moved synchronously": 6, "table rebuilt synchronously": 10,
            "no page of the tree read asynchronously": 2}


@pytest.mark.skipif(not CORPUS.is_dir(), reason="shared corpus not present")
def test_corpus_files_read_alike_from_every_source():
    files = sorted(CORPUS.rglob("*.pdf"))
    compared = objects_compared = 0
    mismatches, left_out = [], {}

    async def go(server):
        nonlocal compared, objects_compared
        for path in files:
            name = str(path.relative_to(CORPUS))
            password = PASSWORDS.get(path.name, "")
            sync = synchronous(str(path), password)
            if sync is None:
                left_out.setdefault("not read synchronously", []).append(name)
                continue
            facts, objects = sync
            refs = list(objects)
            data = path.read_bytes()
            kind = hooks.table_kind(data, password)
            if kind != "stored":
                left_out.setdefault(f"table {kind} synchronously", []).append(name)
                continue
            url = server.url(os.path.relpath(path, CORPUS))
            opened, refused = [], []
            for source, open_it in [("memory", lambda: q.AsyncDocument.from_bytes(data, password=password)),
                                    ("file", lambda: q.AsyncDocument.open(path, password=password)),
                                    ("http", lambda: q.AsyncDocument.open_url(url, password=password))]:
                try:
                    opened.append(await open_it())
                except q.PdfError as e:
                    if str(e) == UNREAD_TREE:
                        refused.append(source)
                    else:
                        mismatches.append(f"{name} ({source}): opens only synchronously: {e}")
            # A tree the asynchronous open reads no page of: the file is
            # refused, where the synchronous reader mends its table or scans
            # the file for pages.
            if len(refused) == 3:
                left_out.setdefault("no page of the tree read asynchronously", []).append(name)
                continue
            if refused:
                mismatches.append(f"{name}: refused asynchronously from {refused}")
            if len(opened) < 3:
                continue
            compared += 1
            for source, doc in zip(["memory", "file", "http"], opened):
                got_facts, got_objects = await asynchronous(doc, refs)
                if got_facts != facts:
                    mismatches.append(f"{path.name} ({source}): {got_facts} != {facts}")
                for ref in refs:
                    if got_objects[ref] != objects[ref]:
                        mismatches.append(f"{path.name} ({source}) object {ref}: {got_objects[ref]!r:.200}")
                        break
                objects_compared += len(refs)

    with RangeServer(CORPUS) as server:
        asyncio.run(go(server))
    assert not mismatches, "\n".join(mismatches[:20])
    print(f"\nasync corpus: {compared} files, {objects_compared} objects compared over three sources; left out: "
          + ", ".join(f"{len(v)} {k}" for k, v in sorted(left_out.items())))
    expect_left_out(left_out, LEFT_OUT)
    assert compared == len(files) - sum(LEFT_OUT.values())
