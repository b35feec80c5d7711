"""What the module returns agrees with the return types its stubs declare: every reading method of
Document and Page that needs no argument, and every attribute of every object found in their
results, checked against the annotation in _quorvel.pyi, over the sample report and the corpus's
sample files."""

import ast
import os
import pathlib
import types
import typing
from collections.abc import Sequence

import pytest

import make_sample
import quorvel

PACKAGE = pathlib.Path(quorvel.__file__).resolve().parent
CORPUS = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "corpus" / "sample-files"
# Pages per file: enough to meet each kind of record the file holds, few enough to stay quick.
PAGES = 3
# Items per list looked into: a page's spans are all alike.
ITEMS = 40
# Whole-document renders prove nothing a page render does not.
SKIPPED_METHODS = {"render_pages"}


def stub_types():
    """{class name: {member: annotation}} of the stub's properties and argument-free methods."""
    tree = ast.parse((PACKAGE / "_quorvel.pyi").read_text())
    names = dict(vars(quorvel._quorvel))
    names.update(Any=typing.Any, Literal=typing.Literal, TypeAlias=typing.TypeAlias, Sequence=Sequence,
                 os=os, Awaitable=typing.Awaitable, Mapping=typing.Mapping, Iterator=typing.Iterator,
                 final=typing.final)
    members = {}
    for node in tree.body:
        # The stub's type aliases, such as _Box.
        if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
            names[node.targets[0].id] = eval(ast.unparse(node.value), names)
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        found = members.setdefault(node.name, {})
        for item in node.body:
            if not isinstance(item, ast.FunctionDef) or item.returns is None or item.name.startswith("_"):
                continue
            args = item.args
            required = len(args.args) - len(args.defaults)
            is_property = any(isinstance(d, ast.Name) and d.id == "property" for d in item.decorator_list)
            callable_bare = required == 1 and None not in args.kw_defaults and not args.posonlyargs
            if is_property or callable_bare:
                found[item.name] = (is_property, eval(ast.unparse(item.returns), names))
    return members


def conforms(value, tp):
    if tp is typing.Any:
        return True
    if tp is None or tp is type(None):
        return value is None
    origin = typing.get_origin(tp)
    args = typing.get_args(tp)
    if origin in (types.UnionType, typing.Union):
        return any(conforms(value, a) for a in args)
    if origin is typing.Literal:
        return value in args
    if origin is list:
        return isinstance(value, list) and all(conforms(v, args[0]) for v in value)
    if origin is tuple:
        return isinstance(value, tuple) and len(value) == len(args) and all(map(conforms, value, args))
    if origin is dict:
        return isinstance(value, dict) and all(conforms(k, args[0]) and conforms(v, args[1])
                                               for k, v in value.items())
    if tp is float:
        return isinstance(value, (int, float)) and not isinstance(value, bool)
    if tp is int:
        return isinstance(value, int) and not isinstance(value, bool)
    return isinstance(value, tp)


class Checker:
    def __init__(self):
        self.types = stub_types()
        self.checked = {}
        self.wrong = []
        self.seen = {}  # by id, holding each object so that no id is reused

    def walk(self, value, where):
        if isinstance(value, (list, tuple, dict)):
            items = list(value.values() if isinstance(value, dict) else value)
            for v in items[:ITEMS]:
                self.walk(v, where)
            return
        cls = type(value).__name__
        if type(value).__module__ not in ("quorvel", "quorvel._quorvel") or id(value) in self.seen:
            return
        self.seen[id(value)] = value
        for name, (is_property, tp) in self.types.get(cls, {}).items():
            if name in SKIPPED_METHODS:
                continue
            try:
                got = getattr(value, name) if is_property else getattr(value, name)()
            except quorvel.PdfError:
                continue
            self.checked[f"{cls}.{name}"] = self.checked.get(f"{cls}.{name}", 0) + 1
            if not conforms(got, tp):
                self.wrong.append(f"{where}: {cls}.{name} gave {got!r:.120} for {tp}")
            self.walk(got, where)

    def document(self, doc, where):
        self.walk(doc, where)
        for i in range(min(len(doc), PAGES)):
            self.walk(doc[i], f"{where} page {i}")


def test_sample_report_agrees_with_the_stubs():
    checker = Checker()
    checker.document(quorvel.Document(data=make_sample.build_report()), "sample report")
    assert not checker.wrong, "\n".join(checker.wrong)
    # The report holds an outline, links, a form, an attachment, lists and tables.
    for member in ("Document.outline", "OutlineItem.title", "Annotation.destination", "FormField.value",
                   "EmbeddedFile.name", "LayoutBlock.items", "Span.bbox", "PlacedImage.bbox"):
        assert checker.checked.get(member), member


@pytest.mark.skipif(not CORPUS.is_dir(), reason="the corpus (../shared/corpus) is absent")
def test_corpus_agrees_with_the_stubs():
    checker = Checker()
    files = sorted(CORPUS.glob("*/*.pdf"))
    left_out = []
    for path in files:
        try:
            doc = quorvel.Document(path)
        except quorvel.PdfError as err:
            left_out.append(f"{path.name}: {err}")
            continue
        checker.document(doc, path.name)
    print(f"{len(files) - len(left_out)} of {len(files)} files checked, {sum(checker.checked.values())} values "
          f"of {len(checker.checked)} members; left out: {left_out}")
    assert len(left_out) <= 1, left_out  # the password-protected one
    assert not checker.wrong, "\n".join(checker.wrong)
