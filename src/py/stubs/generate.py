"""Writes the type stubs of quorvel._quorvel and its write submodule.

Run at build time on the built module with nanobind's stub generator:

    python generate.py --pkg <dir holding quorvel/> --patterns patterns.txt --out <dir>

It writes <out>/_quorvel.pyi and <out>/write.pyi (the submodule as the package
re-exports it, quorvel.write). Most methods of the module are CPython method
descriptors carrying a text signature (src/py/signatures.cpp), and some members
are type slots; the generator sees neither, nor the literal option values an
nb::handle argument takes, so the pattern file declares them. A pattern that
matches nothing, or a member left without a declaration, is reported: the
stubs then no longer describe the module.
"""

import argparse
import re
import sys
import types
from pathlib import Path

from nanobind.stubgen import StubGen, load_pattern_file


class _Gen(StubGen):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.undeclared = []

    def put(self, value, name=None, parent=None):
        if name and not self._declared(self.prefix + "." + name) and self._opaque(value, name, parent):
            self.undeclared.append(self.prefix + "." + name)
        super().put(value, name, parent)

    def _declared(self, query):
        return any(p.query.search(query) for p in self.patterns)

    @staticmethod
    def _opaque(value, name, parent):
        # What the generator renders without types: the text-signature
        # forwarders, getset slots, and the iterator slots of a class.
        if isinstance(value, (types.MethodDescriptorType, types.GetSetDescriptorType)):
            return not name.startswith("__") or name == "__init__"
        if isinstance(value, types.WrapperDescriptorType):
            return name in ("__iter__", "__next__", "__aiter__", "__anext__", "__await__")
        if isinstance(value, types.BuiltinFunctionType):
            return not name.startswith("_")
        return False


def mark_final(module, text):
    """@final on the classes Python code cannot subclass, which the
    generator leaves unmarked."""
    for name, value in vars(module).items():
        if isinstance(value, type) and not subclassable(value):
            text = re.sub(rf"^class {name}\b", f"@final\nclass {name}", text, count=1, flags=re.M)
    return text


def subclassable(cls):
    # nanobind refuses a subclass of a final class when it is created,
    # whatever the type's flags say.
    try:
        type("Probe", (cls,), {})
    except TypeError:
        return False
    return True


def generate(module, patterns):
    for p in patterns:
        p.matches = 0
    gen = _Gen(module=module, patterns=patterns, include_docstrings=True, quiet=True)
    gen.put(module)
    return gen


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pkg", required=True)
    ap.add_argument("--patterns", required=True)
    ap.add_argument("--out", required=True)
    opt = ap.parse_args()

    sys.path.insert(0, opt.pkg)
    import quorvel._quorvel as ext

    # The submodule is named "write" and its classes "quorvel.write.*"; under
    # the name its classes give, the generator takes them as its own (this
    # process only: nothing of it is installed).
    ext.write.__name__ = "quorvel.write"
    patterns = load_pattern_file(opt.patterns)
    matched = {}
    undeclared = []
    outputs = {}
    for module, file in ((ext, "_quorvel.pyi"), (ext.write, "write.pyi")):
        gen = generate(module, patterns)
        undeclared += gen.undeclared
        for p in patterns:
            matched[p.query.pattern] = matched.get(p.query.pattern, 0) + p.matches
        # The list of names as the generator writes it, with its item type.
        text = gen.get().replace("\n__all__: list = [", "\n__all__: list[str] = [")
        outputs[file] = mark_final(module, text)

    # Warnings, not failures: a member without a declaration still gets a
    # stub entry, and tests/py/test_type_stubs.py refuses it.
    for q, n in matched.items():
        if n == 0:
            print(f"stubs: warning: pattern {q!r} matches nothing", file=sys.stderr)
    for u in undeclared:
        print(f"stubs: warning: {u} has no declaration in {opt.patterns}", file=sys.stderr)

    out = Path(opt.out)
    out.mkdir(parents=True, exist_ok=True)
    for file, text in outputs.items():
        path = out / file
        if not path.exists() or path.read_text(encoding="utf-8") != text:
            path.write_text(text, encoding="utf-8")
    (out / "py.typed").touch()


if __name__ == "__main__":
    main()
