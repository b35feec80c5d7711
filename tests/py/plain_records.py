"""Results as plain, comparable data, for the tests that hold one reader's
answers against another's."""
import inspect
import math

_FIELDS = {}


def fields(cls):
    """The public attributes of a record class, in name order: its data
    descriptors (properties and slots alike), its methods left out."""
    names = _FIELDS.get(cls)
    if names is None:
        names = _FIELDS[cls] = tuple(n for n in sorted(dir(cls))
                                     if not n.startswith("_") and inspect.isdatadescriptor(getattr(cls, n)))
    return names


def plain(value, out=None):
    """A result tree as a flat list of plain values: each record object its
    class name and attributes; lists, tuples and dicts (in order) element by
    element, each opened and closed by a marker. Flat, and two frames a level,
    because an action's /Next chain is 256 deep."""
    if out is None:
        out = []
    if isinstance(value, (list, tuple, dict)):
        out.append(("open", type(value).__name__))
        for item in value.items() if isinstance(value, dict) else value:
            plain(item, out)
        out.append(("close",))
    elif type(value).__module__.startswith("quorvel"):
        cls = type(value)
        out.append(("open", cls.__name__))
        for name in fields(cls):
            out.append(name)
            try:
                plain(getattr(value, name), out)
            except Exception as e:  # noqa: BLE001  (an attribute that raises must raise alike)
                out.append(("raises", type(e).__name__, str(e)))
        out.append(("close",))
    elif isinstance(value, float) and math.isnan(value):
        out.append("nan")
    else:
        out.append(value)
    return out
