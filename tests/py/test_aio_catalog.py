"""The catalogue coroutines of AsyncDocument and AsyncPage against their
synchronous twins, over bytes and over loopback HTTP, on every corpus file
and on hand-written catalogues that probe caps, cycles and odd values."""

import asyncio

import pytest

import quorvel
from aio_walk_fixtures import UNREAD_TREE
from catalog_fixtures import catalog_pdf, first_extra, hostile_catalogues
from conftest import CORPUS, expect_left_out
from plain_records import plain
from range_server import RangeServer

hooks = pytest.importorskip("_quorvel_test_hooks")

PASSWORDS = ["", "openpassword", "user", "owner", "test"]
# Calls in flight at once while a member runs over the whole set.
IN_FLIGHT = 16


def one_call(twin, adoc):
    return [((), ())]


def label_indexes(twin, adoc):
    n = len(twin)
    return [((i,), (i,)) for i in sorted({0, 1, n // 2, n - 1, n, n + 7, 2**64 - 1}) if i >= 0]


def events(twin, adoc):
    return [((), ()), (("view",), ("view",)), (("print",), ("print",)), (("export",), ("export",)),
            ((None,), (None,)), ({"event": "print"}, {"event": "print"})]


async def attachment_pairs(twin, adoc):
    return [((t,), (a,)) for t, a in zip(twin.embedded_files(), await adoc.embedded_files())]


async def file_spec_pairs(twin, adoc):
    pairs = []
    for i in range(min(len(twin), len(adoc))):
        try:
            ours = twin[i].annotations()
        except quorvel.PdfError:
            continue
        theirs = await adoc[i].annotations()
        pairs += [((t.file,), (a.file,)) for t, a in zip(ours, theirs) if t.file is not None and a.file is not None]
    return pairs


def same(twin_value, async_value):
    return plain(twin_value) == plain(async_value)


def data_text(twin_value, async_value):
    """Bytes alike, or the twin's PdfError text after "parse: "."""
    if isinstance(twin_value, quorvel.PdfError):
        return isinstance(async_value, quorvel.PdfError) and str(async_value) == "parse: " + str(twin_value)
    return twin_value == async_value


# member, arguments (twin, async document) -> [(twin args, async args)], comparison, value where the twin raises
DOCUMENT_MEMBERS = [
    ("metadata", one_call, same, {}),
    ("language", one_call, same, None),
    ("outline", one_call, same, []),
    ("named_destinations", one_call, same, {}),
    ("page_labels", one_call, same, None),
    ("page_label", label_indexes, same, None),
    ("articles", one_call, same, []),
    ("viewer_preferences", one_call, same, None),
    ("extensions", one_call, same, []),
    ("form_fields", one_call, same, []),
    ("interactive_form", one_call, same, None),
    ("embedded_files", one_call, same, []),
    ("embedded_file_data", attachment_pairs, data_text, None),
    ("file_spec_data", file_spec_pairs, data_text, None),
    ("output_intents", one_call, same, []),
    ("requirements", one_call, same, []),
    ("legal_attestation", one_call, same, None),
    ("additional_actions", one_call, same, []),
    ("permission_handlers", one_call, same, None),
    ("optional_content_groups", events, same, []),
    ("piece_info", one_call, same, []),
]
# member, value where the twin raises; run on every page
PAGE_MEMBERS = [
    ("annotations", []),
    ("additional_actions", []),
    ("beads", []),
    ("piece_info", []),
    ("presentation", None),
    ("separation_info", None),
    ("viewports", []),
]


def cases():
    """(name, bytes) of the hand-written catalogues, then of every corpus PDF."""
    out = sorted(hostile_catalogues().items())
    if CORPUS.is_dir():
        out += [(str(p.relative_to(CORPUS)), p.read_bytes()) for p in sorted(CORPUS.rglob("*.pdf"))]
    return out


class Library:
    """Each case opened once as a Document and, per source, as an AsyncDocument."""

    def __init__(self, root):
        self.cases = cases()
        self.twins = {}
        for i, (name, data) in enumerate(self.cases):
            (root / ("f%04d.pdf" % i)).write_bytes(data)
            for pw in PASSWORDS:
                try:
                    self.twins[name] = (quorvel.Document(data=data, password=pw), pw)
                    break
                except quorvel.PdfError as e:
                    if str(e) != "encrypted documents are not supported":
                        break
        self.server = RangeServer(root)
        self.opened = {}
        self.left_out = {}  # source -> reason -> names

    async def open_all(self, source):
        sem = asyncio.Semaphore(IN_FLIGHT)
        left_out = self.left_out.setdefault(source, {})

        async def one(i, name, data):
            if name not in self.twins:
                left_out.setdefault("not opened synchronously", []).append(name)
                return None
            pw = self.twins[name][1]
            async with sem:
                try:
                    if source == "bytes":
                        return await quorvel.AsyncDocument.from_bytes(data, password=pw)
                    return await quorvel.AsyncDocument.open_url(self.server.url("f%04d.pdf" % i), password=pw)
                except quorvel.PdfError as e:
                    # Only a file whose table the recovering open rebuilt may be read by it alone.
                    kind = hooks.table_kind(data, pw)
                    why = f"table {kind} synchronously" if kind != "stored" else f"opens only synchronously: {e}"
                    # A tree the asynchronous open reads no page of refuses the file.
                    if kind == "stored" and str(e) == UNREAD_TREE:
                        why = "no page of the tree read asynchronously"
                    left_out.setdefault(why, []).append(name)
                    return None

        docs = await asyncio.gather(*(one(i, n, d) for i, (n, d) in enumerate(self.cases)))
        return [(name, self.twins[name][0], doc) for (name, _), doc in zip(self.cases, docs) if doc is not None]

    def documents(self, source):
        """(name, twin, async document) of the files both opens read alike, and those whose pages differ (a
        page tree only the recovering open reads)."""
        if source not in self.opened:
            docs = asyncio.run(self.open_all(source))
            self.opened[source] = ([d for d in docs if len(d[1]) == len(d[2])],
                                   [d for d in docs if len(d[1]) != len(d[2])])
        return self.opened[source]



# What the comparisons leave out of the cases, by reason: files no password
# of the list opens, files whose table only the recovering open rebuilds or
# mends, and files whose tree the asynchronous open reads no page of.
LEFT_OUT = {"not opened synchronously": 24, "table rebuilt synchronously": 42, "table moved synchronously": 1,
            "no page of the tree read asynchronously": 3}


@pytest.fixture(scope="module")
def library(tmp_path_factory):
    lib = Library(tmp_path_factory.mktemp("aio-catalog"))
    yield lib
    lib.server.close()


@pytest.mark.parametrize("source", ["bytes", "http"])
def test_only_counted_files_are_left_out(library, source):
    if not CORPUS.is_dir():
        pytest.skip(f"the counts are the corpus's: {CORPUS} is absent")
    library.documents(source)
    expect_left_out(library.left_out[source], LEFT_OUT)


def split(args):
    """Positional and keyword arguments from a tuple or a dict."""
    return ((), args) if isinstance(args, dict) else (args, {})


def twin_value(obj, name, args):
    positional, keywords = split(args)
    try:
        attr = getattr(obj, name)
        return attr(*positional, **keywords) if callable(attr) else attr
    except quorvel.PdfError as e:
        return e


# A hang guard far above any call's time on a loaded machine.
CALL_SECONDS = 60


async def async_value(obj, name, args):
    positional, keywords = split(args)
    try:
        return await asyncio.wait_for(getattr(obj, name)(*positional, **keywords), CALL_SECONDS)
    except (quorvel.PdfError, asyncio.TimeoutError) as e:
        return e


def judge(failures, raised, where, default, compare, ours, theirs):
    if isinstance(theirs, asyncio.TimeoutError):
        failures.append(f"{where}: no result in {CALL_SECONDS} s")
    elif isinstance(ours, quorvel.PdfError) and compare is same:
        raised.append(where)
        if plain(theirs) != plain(default):
            failures.append(f"{where}: twin raised {ours}, coroutine gave {theirs!r}")
    elif not compare(ours, theirs):
        failures.append(f"{where}: twin {ours!r}, coroutine {theirs!r}")


async def run_all(items, run):
    sem = asyncio.Semaphore(IN_FLIGHT)

    async def one(item):
        async with sem:
            await run(*item)

    await asyncio.gather(*(one(item) for item in items))


def report(failures, raised, docs):
    assert docs, "no document opened"
    assert not failures, f"{len(failures)} differences:\n" + "\n".join(failures[:20])
    if raised:
        print("twin raised, coroutine gave its default:", ", ".join(sorted(set(raised))))


def lenient(failures, where, value):
    if isinstance(value, (quorvel.PdfError, asyncio.TimeoutError)):
        failures.append(f"{where}: {value}")


@pytest.mark.parametrize("source", ["bytes", "http"])
@pytest.mark.parametrize("member,arguments,compare,default", DOCUMENT_MEMBERS, ids=[m[0] for m in DOCUMENT_MEMBERS])
def test_document_member_equals_its_twin(library, source, member, arguments, compare, default):
    docs, differing = library.documents(source)
    failures, raised = [], []

    async def run(name, twin, adoc, alike):
        calls = arguments(twin, adoc)
        if asyncio.iscoroutine(calls):
            calls = await calls
        for twin_args, async_args in calls:
            theirs = await async_value(adoc, member, async_args)
            where = f"{name} {member}{twin_args}"
            if alike:
                judge(failures, raised, where, default, compare, twin_value(twin, member, twin_args), theirs)
            elif compare is same:
                lenient(failures, where, theirs)

    asyncio.run(run_all([d + (True,) for d in docs] + [d + (False,) for d in differing], run))
    report(failures, raised, docs)


@pytest.mark.parametrize("source", ["bytes", "http"])
@pytest.mark.parametrize("member,default", PAGE_MEMBERS, ids=[m[0] for m in PAGE_MEMBERS])
def test_page_member_equals_its_twin(library, source, member, default):
    docs, differing = library.documents(source)
    failures, raised = [], []

    async def run(name, twin, adoc, alike):
        for i in range(len(adoc)):
            theirs = await async_value(adoc[i], member, ())
            where = f"{name} page {i} {member}"
            if not alike:
                lenient(failures, where, theirs)
                continue
            try:
                ours = twin_value(twin[i], member, ())
            except quorvel.PdfError as e:
                ours = e
            judge(failures, raised, where, default, same, ours, theirs)

    asyncio.run(run_all([d + (True,) for d in docs] + [d + (False,) for d in differing], run))
    report(failures, raised, docs)


def depth_of(items):
    levels = 0
    while items and items[0].children:
        items, levels = items[0].children, levels + 1
    return levels, items[0].title


CAPS = [  # fixture, member, what the result shows, expected
    ("outline-70000", "outline", len, 65536),
    ("outline-deep", "outline", depth_of, (64, "i64")),
    ("outline-loop", "outline", lambda items: [i.title for i in items], ["i0", "i1", "i2", "i3", "i4"]),
    ("threads", "articles", lambda threads: [len(t.beads) for t in threads], [100000, 11]),
    ("bead-loop", "articles", lambda threads: [b.ref for b in threads[0].beads], [(4, 0), (5, 0), (6, 0)]),
    ("fields-deep", "form_fields", len, 65),
    ("fields-twice", "form_fields", lambda fields: [(f.name, f.default_appearance) for f in fields],
     [("a", "/Helv 0 Tf"), ("a.b", "/Helv 0 Tf")]),
    ("fields-loop", "form_fields", len, 0),
]


@pytest.mark.parametrize("source", ["bytes", "http"])
def test_caps_and_cycles_hold_over_the_async_source(library, source):
    docs = {name: adoc for name, _, adoc in library.documents(source)[0]}

    async def run():
        return [(fixture, member, shown(await getattr(docs[fixture], member)())) for fixture, member, shown, _ in CAPS]

    assert asyncio.run(run()) == [(fixture, member, want) for fixture, member, _, want in CAPS]


async def opened(data):
    return await quorvel.AsyncDocument.from_bytes(data)


def test_arguments_are_refused_at_the_call_even_without_a_loop():
    doc = asyncio.run(opened(hostile_catalogues()["attachments"]))
    page = doc[0]
    refused = [
        (lambda: doc.optional_content_groups("View"), ValueError,
         'event must be "view", "print", "export" or None, not "View"'),
        (lambda: doc.optional_content_groups(1), TypeError, "argument 'event'"),
        (lambda: doc.optional_content_groups(event=b"view"), TypeError, "argument 'event'"),
        (lambda: doc.page_label(-1), OverflowError, ""),
        (lambda: doc.page_label(2**64), OverflowError, ""),
        (lambda: doc.page_label("0"), TypeError, "argument 'index'"),
        (lambda: doc.page_label(None), TypeError, "argument 'index'"),
        (lambda: doc.page_label(), TypeError, ""),
        (lambda: doc.embedded_file_data(42), TypeError, "argument 'file'"),
        (lambda: doc.embedded_file_data(page), TypeError, "argument 'file'"),
        (lambda: doc.file_spec_data(file=None), TypeError, ""),
        (lambda: doc.file_spec_data(None), TypeError, "argument 'spec'"),
        (lambda: doc.outline(1), TypeError, ""),
        (lambda: page.annotations(None), TypeError, ""),
        (lambda: page.viewports(page=0), TypeError, ""),
        (lambda: doc.outline(), RuntimeError, "no running event loop"),
        (lambda: page.beads(), RuntimeError, "no running event loop"),
        (lambda: doc.optional_content_groups(None), RuntimeError, "no running event loop"),
    ]
    for call, error, text in refused:
        with pytest.raises(error) as caught:
            call()
        assert text in str(caught.value), (error, text, caught.value)


def test_file_data_errors_read_parse_then_the_engine_text():
    async def run():
        doc = await opened(hostile_catalogues()["attachments"])
        files = {f.name: f for f in await doc.embedded_files()}
        out = {}
        for name in ["z", "a", "d", "b"]:
            try:
                out[name] = await doc.embedded_file_data(files[name])
            except quorvel.PdfError as e:
                out[name] = str(e)
        specs = [a.file for a in await doc[0].annotations()]
        return out, [await doc.file_spec_data(spec=specs[0])], [n for n in sorted(files)]

    data, spec_data, names = asyncio.run(run())
    assert names == ["a", "b", "d", "z"]  # the name tree's value 42 is no file specification
    assert data == {"z": b"%PDF-1.4 attached", "a": "parse: missing required key /EF",
                    "d": "parse: type mismatch: expected stream, found dictionary",
                    "b": data["b"]} and data["b"].startswith("parse: ")
    assert spec_data == [b"%PDF-1.4 attached"]


def test_a_failing_server_reads_as_absent(tmp_path):
    """Once every GET fails, the catalogue members give what they could read
    and never raise; the file data reads "parse: " and the transport error."""
    fixtures = hostile_catalogues()
    n = first_extra(1)
    pad = b"<< /Length 200000 >>\nstream\n" + b"x" * 200000 + b"\nendstream"
    fixtures["far-attachment"] = catalog_pdf(  # the file's stream far from both ends the open reads
        b"/Names << /EmbeddedFiles << /Names [(far) %d 0 R] >> >>" % (n + 1),
        [pad, b"<< /Type /Filespec /F (far) /EF << /F %d 0 R >> >>" % (n + 2),
         b"<< /Length 3 >>\nstream\nfar\nendstream", pad], pages=1)
    names = ["outline-70000", "threads", "far-attachment", "page-records", "optional-content", "actions-chain"]
    for name in names:
        (tmp_path / (name + ".pdf")).write_bytes(fixtures[name])
    with RangeServer(tmp_path) as server:
        async def run():
            docs = [await quorvel.AsyncDocument.open_url(server.url(name + ".pdf")) for name in names]
            # The listing fetches the stream object itself: list from a second handle.
            other = await quorvel.AsyncDocument.open_url(server.url("far-attachment.pdf"))
            files = await other.embedded_files()
            server.plan([{"method": "GET", "status": 404}])
            out = []
            for name, doc in zip(names, docs):
                for member, arguments, compare, _ in DOCUMENT_MEMBERS:
                    if compare is same:
                        args = (0,) if member == "page_label" else ()
                        out.append((name, member, await async_value(doc, member, args)))
                for member, _ in PAGE_MEMBERS:
                    out.append((name, member, await async_value(doc[0], member, ())))
            try:
                await docs[2].embedded_file_data(files[0])
            except quorvel.PdfError as e:
                data = str(e)
            return out, data

        out, data = asyncio.run(run())
    assert [where for *where, value in out if isinstance(value, quorvel.PdfError)] == []
    assert data.startswith("parse: transport: ") and "404" in data
    assert 0 < len(next(v for n, m, v in out if (n, m) == ("outline-70000", "outline"))) < 65536
