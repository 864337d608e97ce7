#!/usr/bin/env python3
"""Writes small hostile PDFs into the folder given: pages whose work has no natural bound
(forms that fan out, a Type 3 glyph that shows itself, content that inflates past the stream
cap, many crossing edges, damaged syntax). Each file is under 1 MB."""
import sys
import zlib
from pathlib import Path


def pdf_file(objects):
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        if isinstance(body, str):
            body = body.encode("latin-1")
        out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def stream(dictionary, data, compress=False):
    if isinstance(data, str):
        data = data.encode("latin-1")
    if compress:
        data = zlib.compress(data, 9)
        dictionary += " /Filter /FlateDecode"
    return b"<< " + dictionary.encode() + b" /Length %d >>\nstream\n" % len(data) + data + \
        b"\nendstream"


def one_page(content, resources="<< >>", extra=(), compress=False):
    objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources %s "
        "/Contents 4 0 R >>" % resources,
        stream("", content, compress),
    ]
    return pdf_file(objects + list(extra))


def fanout_form():
    # Ten forms; each draws the next one ten times: 10^10 leaf rectangles from a few KB.
    levels = 10
    extra = []
    for level in range(levels):
        number = 5 + level
        if level + 1 < levels:
            body = "".join("q 0.9 0 0 0.9 %d %d cm /X Do Q\n" % (i, i) for i in range(10))
            res = "<< /XObject << /X %d 0 R >> >>" % (number + 1)
        else:
            body = "0 0 1 rg 0 0 10 10 re f\n"
            res = "<< >>"
        extra.append(stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources %s"
                            % res, body))
    return one_page("/X Do", "<< /XObject << /X 5 0 R >> >>", extra)


def self_drawing_glyph():
    # The glyph a shows the string aa in its own font: two draws a level, every level.
    glyph = "0 0 0 0 1000 1000 d1 0 0 100 100 re f BT /T 0.5 Tf (aa) Tj ET"
    extra = [
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
        "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 6 0 R >> "
        "/Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
        "/Widths [1000] /Resources << /Font << /T 5 0 R >> >> >>",
        stream("", glyph),
    ]
    return one_page("BT /T 200 Tf 100 300 Td (a) Tj ET", "<< /Font << /T 5 0 R >> >>", extra)


def inflating_content():
    # Blank space that inflates past 256 MiB after a drawing: the drawing must still print.
    head = b"0 0 1 rg 100 100 400 400 re f\n"
    comp = zlib.compressobj(9)
    data = comp.compress(head)
    chunk = b" " * (1 << 20)
    for _ in range(300):
        data += comp.compress(chunk)
    data += comp.compress(b"\n1 0 0 rg 200 200 50 50 re f\n") + comp.flush()
    objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream",
    ]
    return pdf_file(objects)


def crossing_edges(count=100000):
    # One fill of a star polygon whose sides all cross each other.
    import math
    pts = []
    for i in range(count):
        a = 2 * math.pi * (i * (count // 2 - 1) % count) / count
        pts.append((306 + 280 * math.cos(a), 396 + 280 * math.sin(a)))
    body = "%.2f %.2f m\n" % pts[0] + "".join("%.2f %.2f l\n" % p for p in pts[1:]) + "h f\n"
    return one_page(body, compress=True)


def many_operators():
    # A third of a million tiny fills, compressed: a heavy but honest page.
    body = "".join("%d %d 2 2 re f\n" % (i % 600, (i // 600) % 780) for i in range(330000))
    return one_page(body, compress=True)


def whole_page_fills():
    # A hundred thousand fills of the whole page from 5 KB: each costs the rasteriser its area.
    return one_page("0 0 1 rg\n" + "0 0 612 792 re f\n" * 100000, compress=True)


def damaged_syntax():
    body = ("0 0 1 rg 50 50 100 100 re f\n"
            "[1 2 3 0 d\n"          # an array never closed
            "1 0 0 rg 200 50 100 100 re f\n"
            "<41 42 zz\n"            # a broken hex string
            "0 1 0 rg 350 50 100 100 re f\n"
            "/Span << /MCID 0 BDC\n"  # a dictionary never closed
            "0 0 0 rg 50 200 100 100 re f EMC\n")
    return one_page(body)


FIXTURES = {
    "fanout-form.pdf": fanout_form,
    "self-drawing-glyph.pdf": self_drawing_glyph,
    "inflating-content.pdf": inflating_content,
    "crossing-edges.pdf": crossing_edges,
    "many-operators.pdf": many_operators,
    "whole-page-fills.pdf": whole_page_fills,
    "damaged-syntax.pdf": damaged_syntax,
}

if __name__ == "__main__":
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    folder.mkdir(parents=True, exist_ok=True)
    for name, make in FIXTURES.items():
        data = make()
        (folder / name).write_bytes(data)
        print("%-26s %8d bytes" % (name, len(data)))
