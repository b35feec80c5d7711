"""Outline, named destinations and page labels, on hand-written files."""

import pytest

import quorvel
from catalog_fixtures import catalog_pdf, first_extra, outline_chain, outline_pdf


def tree(items):
    return [(i.title, i.page, tree(i.children)) for i in items]


def test_outline_items_and_destinations():
    doc = quorvel.Document(data=outline_pdf())
    items = doc.outline()
    assert tree(items) == [("One", 0, []), ("Twö", 2, [("Kid A", None, []), ("Kid B", None, [])]),
                           ("Three", 4, [])]
    one, two, three = items
    d = one.destination
    assert (d.page, d.page_ref, d.fit, d.left, d.top, d.zoom) == (0, (3, 0), "xyz", None, 700.0, None)
    assert (one.color, one.bold, one.italic, one.open) == ((1.0, 0.0, 0.0), True, False, False)
    # A GoTo action's named destination: the /Names tree wins over /Dests.
    assert two.destination.page_ref == (5, 0) and two.open
    assert (three.page, three.destination.page_ref, three.structure_element, three.open) == (4, None, (99, 0), False)
    kid_a = two.children[0].destination
    assert (kid_a.fit, kid_a.left, kid_a.bottom, kid_a.right, kid_a.top, kid_a.page, kid_a.page_ref) == \
        ("fit-r", 10.0, 20.0, 300.0, 400.0, None, (first_extra(), 0))
    assert two.children[1].destination is None and two.children[1].page is None
    assert repr(two) == "OutlineItem(title='Twö', page=2, children=2)"
    assert repr(one.destination) == "Destination(page=0, fit='xyz')"
    # Copied values: each read gives new, distinct instances.
    assert two.children[0] is not two.children[0]
    assert one.destination is not one.destination


def test_named_destinations_dict_sorted_and_merged():
    dests = quorvel.Document(data=outline_pdf()).named_destinations()
    assert list(dests) == ["chap", "old", "tree"]
    assert [(d.page, d.fit) for d in dests.values()] == [(2, "fit"), (2, "fit"), (0, "fit-b")]


def test_named_destination_duplicates_first_for_lookup_last_in_dict():
    # Two leaves with the key "x": an outline /Dest lookup takes the first,
    # the dict keeps the later one.
    n = first_extra()
    objs = [b"<< /First %d 0 R >>" % (n + 1), b"<< /Title (go) /Dest (x) >>"]
    extra = (b"/Outlines %d 0 R /Names << /Dests << /Kids [<< /Names [(x) [3 0 R /Fit]] >> "
             b"<< /Names [(x) [4 0 R /Fit]] >>] >> >>" % n)
    doc = quorvel.Document(data=catalog_pdf(extra, objs))
    assert doc.outline()[0].page == 0
    assert doc.named_destinations()["x"].page == 1


def test_page_labels_and_label_method():
    doc = quorvel.Document(data=outline_pdf())
    labels = doc.page_labels()
    assert [repr(l) for l in labels] == ["PageLabel(first_page=0, style='roman-lower', prefix=None, start_at=1)",
                                         "PageLabel(first_page=2, style='decimal', prefix='A-', start_at=3)"]
    assert [doc.page_label(i) for i in range(3)] == ["i", "ii", "A-3"]
    assert doc.page_label(3) is None and doc.page_label(10**6) is None
    assert labels[1].label(5) == "A-6" and labels[1].label(0) == "A-3" and labels[1].label(index=2) == "A-3"
    with pytest.raises(OverflowError):
        doc.page_label(-1)
    with pytest.raises(OverflowError):
        labels[0].label(-1)
    with pytest.raises(OverflowError):
        labels[0].label(2**64)
    for bad in (2.0, "2", None):
        with pytest.raises(TypeError, match="index"):
            labels[0].label(bad)
        with pytest.raises(TypeError, match="index"):
            doc.page_label(bad)
    with pytest.raises(TypeError):
        labels[0].label()


def test_documents_without_catalogue_features():
    doc = quorvel.Document(data=catalog_pdf())
    assert doc.outline() == [] and doc.named_destinations() == {}
    assert doc.page_labels() is None and doc.page_label(0) is None
    unusable = quorvel.Document(data=catalog_pdf(b"/PageLabels << /Nums [-1 << /S /D >> 0 (x)] >>"))
    assert unusable.page_labels() == [] and [unusable.page_label(i) for i in range(3)] == ["1", "2", "3"]


def test_roman_of_the_largest_start():
    doc = quorvel.Document(data=catalog_pdf(b"/PageLabels << /Nums [0 << /S /R /St 4294967295 >>] >>"))
    label = doc.page_label(2)
    assert len(label) == 4294967 + 5 and label.endswith("MCCXCV")


def test_outline_caps_and_loops():
    doc = quorvel.Document(data=outline_chain(70000))
    assert len(doc.outline()) == 65536
    looped = quorvel.Document(data=outline_chain(5, loop_to=first_extra(1) + 1)).outline()
    assert [i.title for i in looped] == ["i0", "i1", "i2", "i3", "i4"]
    deep = quorvel.Document(data=outline_chain(100, depth=True)).outline()
    levels = 0
    while deep[0].children:
        deep, levels = deep[0].children, levels + 1
    assert levels == 64 and deep[0].title == "i64"
    cycle = quorvel.Document(data=outline_chain(3, loop_to=first_extra(1) + 1, depth=True)).outline()
    assert tree(cycle) == [("i0", None, [("i1", None, [("i2", None, [])])])]
