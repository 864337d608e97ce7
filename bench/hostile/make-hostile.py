#!/usr/bin/env python3
"""Writes small hostile PDFs into the folder given: pages whose work has no natural bound
(forms that fan out, a Type 3 glyph that shows itself, content that inflates past the stream
cap, many crossing edges, damaged syntax, images declared far larger than their data, images
whose decoding takes long). Each file is under 1 MB."""
import struct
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


def image_page(dictionary, data, matrix="500 0 0 700 50 50"):
    return one_page("q %s cm /I Do Q" % matrix, "<< /XObject << /I 5 0 R >> >>",
                    [stream("/Type /XObject /Subtype /Image " + dictionary, data)])


def tall_fax_image():
    # 939 bytes of two-dimensional fax coding (each one bit a white row) under 10^7 rows.
    return image_page("/Width 1728 /Height 10000000 /BitsPerComponent 1 /ColorSpace "
                      "/DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 1728 "
                      ">>", b"\xff" * 939)


def huge_inline_image():
    # An inline image of 30000 x 30000 grey samples with 500 bytes of them.
    return one_page(b"q 500 0 0 700 50 50 cm BI /W 30000 /H 30000 /BPC 8 /CS /G ID " +
                    bytes(range(250)) * 2 + b"\nEI Q\n")


def sparse_huge_image():
    # 65536 x 65536 one-bit samples, 2 KB of data.
    return image_page("/Width 65536 /Height 65536 /BitsPerComponent 1 /ColorSpace /DeviceGray",
                      b"\x55" * 2048)


def thin_tall_image():
    return image_page("/Width 1 /Height 1000000000 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                      bytes(range(256)) * 8)


def jbig2_region(width, height):
    """A JBIG2 page of width x height whose one generic region holds a few bytes of coding:
    the decoder reads on past their end over the whole region."""
    page = struct.pack(">IIIIBH", width, height, 0, 0, 1, 0)
    region = struct.pack(">IIIIB", width, height, 0, 0, 0) + b"\x00\x03\xff\xfd\xff\x02\xfe" \
        b"\xfe\xfe\x9f\xff\xac"
    return (struct.pack(">IBBBI", 0, 48, 0, 1, len(page)) + page +
            struct.pack(">IBBBI", 1, 38, 0, 1, len(region)) + region)


def huge_jbig2_region():
    # 16000 x 16000 pixels of arithmetic coding from 12 bytes: seconds of decoding.
    return image_page("/Width 16000 /Height 16000 /ImageMask true /Filter /JBIG2Decode",
                      jbig2_region(16000, 16000))


def many_jbig2_regions(count=6):
    # Six such images on one page: each decodes for seconds, and the page budget does not
    # count decoding.
    names = " ".join("/I%d %d 0 R" % (i, 5 + i) for i in range(count))
    content = "".join("q 500 0 0 700 50 50 cm /I%d Do Q\n" % i for i in range(count))
    extra = [stream("/Type /XObject /Subtype /Image /Width 16000 /Height 16000 /ImageMask true "
                    "/Filter /JBIG2Decode", jbig2_region(16000, 16000)) for _ in range(count)]
    return one_page(content, "<< /XObject << %s >> >>" % names, extra)


def inflating_image():
    # 15000 x 15000 grey samples (215 MB) from 210 KB of Flate.
    comp = zlib.compressobj(9)
    row = b"\x80" * 15000
    data = b"".join(comp.compress(row) for _ in range(15000)) + comp.flush()
    return image_page("/Width 15000 /Height 15000 /BitsPerComponent 8 /ColorSpace /DeviceGray "
                      "/Filter /FlateDecode", data)


def large_jpeg():
    # A 6000 x 6000 grey JPEG of one flat tone in 140 KB, two bits a block: one-bit
    # Huffman codes for a zero DC difference and the end of block.
    w = h = 6000
    blocks = ((w + 7) // 8) * ((h + 7) // 8)
    scan = b"\x00" * (blocks * 2 // 8) + (b"\x0f" if blocks % 4 else b"")
    def segment(marker, body):
        return struct.pack(">HH", marker, len(body) + 2) + body
    jpeg = b"\xff\xd8"
    jpeg += segment(0xFFDB, b"\x00" + b"\x01" * 64)
    jpeg += segment(0xFFC0, struct.pack(">BHHB", 8, h, w, 1) + b"\x01\x11\x00")
    one_code = b"\x01" + b"\x00" * 15 + b"\x00"  # one code of length 1: symbol 0
    jpeg += segment(0xFFC4, b"\x00" + one_code + b"\x10" + one_code)
    jpeg += segment(0xFFDA, b"\x01\x01\x00\x00\x3f\x00") + scan + b"\xff\xd9"
    return image_page("/Width %d /Height %d /BitsPerComponent 8 /ColorSpace /DeviceGray "
                      "/Filter /DCTDecode" % (w, h), jpeg)


FIXTURES = {
    "fanout-form.pdf": fanout_form,
    "self-drawing-glyph.pdf": self_drawing_glyph,
    "inflating-content.pdf": inflating_content,
    "crossing-edges.pdf": crossing_edges,
    "many-operators.pdf": many_operators,
    "whole-page-fills.pdf": whole_page_fills,
    "damaged-syntax.pdf": damaged_syntax,
    "tall-fax-image.pdf": tall_fax_image,
    "huge-inline-image.pdf": huge_inline_image,
    "sparse-huge-image.pdf": sparse_huge_image,
    "thin-tall-image.pdf": thin_tall_image,
    "huge-jbig2-region.pdf": huge_jbig2_region,
    "many-jbig2-regions.pdf": many_jbig2_regions,
    "inflating-image.pdf": inflating_image,
    "large-jpeg.pdf": large_jpeg,
}

if __name__ == "__main__":
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    folder.mkdir(parents=True, exist_ok=True)
    for name, make in FIXTURES.items():
        data = make()
        (folder / name).write_bytes(data)
        print("%-26s %8d bytes" % (name, len(data)))
