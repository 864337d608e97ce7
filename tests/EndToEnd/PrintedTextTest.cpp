// Text pages print where a different renderer puts them: documents written by cairo (subset
// fonts embedded as compact-format and TrueType programs) are printed at 1200 dpi and compared
// with Ghostscript's render of the same drawing, tolerant of small edge shifts. A page with one
// word left out must fail the same comparison, so the tolerance cannot hide a missing word.
#include "CairoPDF.h"
#include "FilterRun.h"
#include "KQPPStream.h"
#include "PDFFile.h"
#include "PDFTestWriter.h"
#include "PrintedJob.h"
#include "ReferenceRender.h"
#include "TestCidCff.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kAreaW = 300, kAreaH = 200;   // points: the compared top-left area
constexpr int kDpi = 1200;
constexpr int kMargin = 200;                   // the printing area's 1/6-inch margins, dots

// The drawing, in points from the top-left: several faces, sizes, a turned and a condensed line.
void draw_text(cairo_t* cr, bool dropWord)
{
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    cairo_move_to(cr, 20, 30);
    cairo_show_text(cr, dropWord ? "The quick brown fox jumps" : "The quick brown fox jumps over");
    cairo_select_font_face(cr, "DejaVu Serif", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 22);
    cairo_move_to(cr, 20, 65);
    cairo_show_text(cr, "Bold italic 0123");
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 9);
    cairo_move_to(cr, 20, 90);
    cairo_show_text(cr, "small monospaced text, punctuation: ;:!?()[]");
    cairo_save(cr);
    cairo_translate(cr, 60, 185);
    cairo_rotate(cr, -0.5);
    cairo_set_font_size(cr, 16);
    cairo_move_to(cr, 0, 0);
    cairo_show_text(cr, "turned line");
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, 160, 140);
    cairo_scale(cr, 0.6, 1.0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 20);
    cairo_move_to(cr, 0, 0);
    cairo_show_text(cr, "condensed");
    cairo_restore(cr);
}

std::string document(double width, double height, bool dropWord)
{
    return cairo_pdf::Document(width, height, [&](cairo_t* cr) {
        draw_text(cr, dropWord);
        cairo_show_page(cr);
    });
}

struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint8_t> ink;   // 1 = inked
    bool At(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height && ink[size_t(y) * width + x] != 0;
    }
};

// Ghostscript's render of the small document, as ink (grey below 128).
// `corner`: "-gWxH", the bottom-left W x H dots of the page only.
// `mupdf`: MuPDF's render instead.
bool reference(const std::string& pdf, Bitmap* out, int dpi = kDpi,
               const std::string& corner = "", bool mupdf = false)
{
    const std::string path = "/tmp/kv-text-" + std::to_string(getpid()) + ".pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    reference_render::Picture grey;
    const std::string options = "-dTextAlphaBits=1 -dGraphicsAlphaBits=1" +
                                (corner.empty() ? std::string() : " " + corner + " -dFIXEDMEDIA");
    const bool rendered = mupdf ? reference_render::RenderMuPDF(path, dpi, &grey)
                                : reference_render::Render(path, dpi, 1, &grey, options);
    std::remove(path.c_str());
    if (!rendered) {
        return false;
    }
    out->width = grey.width;
    out->height = grey.height;
    out->ink.resize(grey.samples.size());
    for (size_t i = 0; i < grey.samples.size(); ++i) out->ink[i] = grey.samples[i] < 128 ? 1 : 0;
    return true;
}

// The decoded page's ink inside the compared area, in the reference's coordinates.
// The printed dot (x, y) of the printing area is the reference's (x + left, y + top).
Bitmap printed(const kqpp::Page& page, int width, int height, int left = kMargin,
               int top = kMargin)
{
    Bitmap b;
    b.width = width;
    b.height = height;
    b.ink.assign(size_t(width) * height, 0);
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.plane != -1 || r.bytes.empty()) continue;
        for (uint32_t l = 0; l < r.lines; ++l) {
            const int y = int(r.firstLine + l) + top;
            if (y < 0 || y >= height) continue;
            for (uint32_t c = 0; c < r.width; ++c) {
                const int x = int(c) + left;
                if (x >= width) break;
                uint32_t word = 0;
                std::memcpy(&word, r.bytes.data() + size_t(l) * r.rowBytes + c * 4, 4);
                const uint32_t g = (word >> 8) & 0xFF;
                if (g < 128) b.ink[size_t(y) * width + x] = 1;
            }
        }
    }
    return b;
}

// Share of inked pixels of either picture with no ink of the other within `reach` pixels.
double differing_share(const Bitmap& a, const Bitmap& b, int reach)
{
    auto near = [reach](const Bitmap& m, int x, int y) {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
                if (m.At(x + dx, y + dy)) return true;
        return false;
    };
    size_t inked = 0, differing = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (a.At(x, y)) {
                ++inked;
                if (!near(b, x, y)) ++differing;
            }
            if (b.At(x, y)) {
                ++inked;
                if (!near(a, x, y)) ++differing;
            }
        }
    }
    return inked == 0 ? 1.0 : double(differing) / double(inked);
}

// On a failure: black where both have ink, dark grey where only the print has, light grey where
// only the reference has.
void write_difference(const Bitmap& got, const Bitmap& want, const std::string& name)
{
    const std::string path = "/tmp/kv-text-" + name + ".pgm";
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << got.width << " " << got.height << "\n255\n";
    for (int y = 0; y < got.height; ++y) {
        for (int x = 0; x < got.width; ++x) {
            const bool g = got.At(x, y), w = want.At(x, y);
            out.put(char(g && w ? 0 : g ? 80 : w ? 160 : 255));
        }
    }
    std::printf("difference picture: %s\n", path.c_str());
}

kqpp::Page print_page(const std::string& pdf,
                      const filter_run::FilterOptions& options = filter_run::FilterOptions(),
                      int dpi = kDpi)
{
    kqpp::Job job;
    EXPECT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument(
            "text-job", pdf,
            {"42", "user", "title", "1", "Resolution=" + std::to_string(dpi) + "dpi"}, options),
        &job));
    return job.pages.empty() ? kqpp::Page{} : job.pages[0];
}

// Stroked text: the pen is the line width in user space, whatever the text matrix and font
// size, an ellipse under an unequal scale, one pixel at width 0; fill and stroke in one colour,
// a light fill under a black stroke (two images), stroke and clip. `widen` scales every line
// width, for a reference whose pen is wrong.
std::string stroked_text_content(double widen)
{
    auto w = [widen](double width) { return std::to_string(width * widen) + " w "; };
    std::ostringstream content;
    content << "BT /F1 36 Tf 1 Tr " << w(1.5) << "20 795 Td (Stroked) Tj ET\n"
            << "BT /F2 1 Tf 1 Tr " << w(0.8) << "28 0 0 28 170 795 Tm (Matrix) Tj ET\n"
            << "q 1.6 0 0 1 0 0 cm BT /F3 26 Tf 1 Tr " << w(1) << "12.5 770 Td (Wide) Tj ET Q\n"
            << "q 1 0 0 2.2 0 0 cm BT /F1 12 Tf 1 Tr " << w(0.7) << "150 350 Td (Tall) Tj ET Q\n"
            << "BT /F1 30 Tf 2 Tr " << w(1.2) << "20 735 Td (Both ways) Tj ET\n"
            << "BT /F3 30 Tf 0.8 g 2 Tr " << w(2) << "170 735 Td (Light) Tj ET\n"
            << "BT /F1 24 Tf 1 Tr 0 w 20 705 Td (Hairline) Tj ET\n"
            << "BT /F2 22 Tf 1 Tr " << w(1) << "0.7 0.7 -0.7 0.7 150 665 Tm (Turned) Tj ET\n"
            << "q BT /F3 30 Tf 5 Tr " << w(1.4) << "20 660 Td (Clip) Tj ET 0.8 g 20 655 90 30 re "
               "f Q\n";
    return content.str();
}

// A hand-written document over the standard fonts (not embedded): the content stream is the
// same for the A4 page and for the reference, whose media box is only the compared area.
std::string standard_fonts_document(bool wholePage, bool dropWord, bool selfShowing = false,
                                    const std::string* only = nullptr)
{
    std::ostringstream content;
    if (selfShowing) {
        content << "BT /F5 10 Tf 20 20 Td (a) Tj ET\n";
    }
    if (only != nullptr) {
        content << *only;
    } else {
        content << "BT /F1 24 Tf 20 810 Td (Hello, World!) Tj ET\n"
                << "BT /F2 18 Tf 20 780 Td 3 Tc (Spaced Times) Tj ET\n"
                << "BT /F1 14 Tf 50 Tz 20 755 Td (Condensed text" << (dropWord ? "" : " here")
                << ") Tj ET\n"
                << "BT /F1 16 Tf 0.5 0.866 -0.866 0.5 230 700 Tm (Rotated) Tj ET\n"
                << "BT /F1 30 Tf 0 0 1 rg 20 690 Td (Blue fill) Tj ET\n"
                << "q BT /F3 40 Tf 7 Tr 20 655 Td (CLIP) Tj ET 0 0 0 rg 20 650 140 40 re f Q\n"
                << "BT /F4 1 Tf 30 0 0 30 200 660 Tm (ab) Tj ET\n"
                << "BT 100 Tz /F2 12 Tf 3 Tw 160 812 Td [(Kern)-500(ed)120( TJ words)] TJ ET\n"
                << "BT /F1 10 Tf 14 TL 170 760 Td (line one) Tj (line two) ' "
                   "2 1 (line three) \" ET\n";
    }
    const std::string stream = content.str();
    const std::string box = wholePage ? "[0 0 595 842]" : "[0 642 300 842]";
    // Type 3: 'a' a filled square, 'b' a triangle, in a 1000-unit glyph space.
    const std::string square = "1000 0 0 0 800 800 d1 0 0 800 800 re f";
    const std::string triangle = "1000 0 0 0 800 800 d1 0 0 m 800 0 l 400 800 l f";
    // F5: a Type 3 font whose glyph shows itself through its own resources.
    const std::string selfProc = "500 0 d0 /F5 1 Tf (a) Tj";
    // 'c': a d1 glyph that sets a light colour of its own, which the text's colour overrides.
    const std::string ownColour = "1000 0 0 0 800 800 d1 1 1 0 rg 0.9 g 0 0 800 300 re f";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox " + box +
            " /Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 7 0 R /F4 8 0 R"
            " /F5 11 0 R /F6 13 0 R >> >> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 800 800] /FontMatrix [0.001 0 0 0.001 0 0]"
        " /CharProcs << /sq 9 0 R /tri 10 0 R /own 14 0 R >> /Encoding << /Differences [97 /sq"
        " /tri /own] >> /FirstChar 97 /LastChar 99 /Widths [1000 1000 1000] /Resources << >> >>",
        "<< /Length " + std::to_string(square.size()) + " >>\nstream\n" + square + "\nendstream",
        "<< /Length " + std::to_string(triangle.size()) + " >>\nstream\n" + triangle + "\nendstream",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 800 800] /FontMatrix [0.001 0 0 0.001 0 0]"
        " /CharProcs << /self 12 0 R >> /Encoding << /Differences [97 /self] >>"
        " /FirstChar 97 /LastChar 97 /Widths [500] /Resources << /Font << /F5 11 0 R >> >> >>",
        "<< /Length " + std::to_string(selfProc.size()) + " >>\nstream\n" + selfProc +
            "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
        "<< /Length " + std::to_string(ownColour.size()) + " >>\nstream\n" + ownColour +
            "\nendstream",
    };
    return kv_test::PDFFile(objects);
}

// A composite font with no program, whose name no installed font has, on the Identity CMap:
// it prints with the CMap's stand-in font. cidToGid: the CID-to-glyph table (two bytes per CID),
// empty for the Identity map.
std::string composite_document(const std::string& shown, const std::string& cidToGid)
{
    kv_test::PDFTestWriter w;
    const int catalog = w.Reserve(), pages = w.Reserve();
    const int descriptor = w.Add(
        "<< /Type /FontDescriptor /FontName /NoSuchFontAnywhere /Flags 32 /FontBBox [0 -200 1000 "
        "900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>");
    const std::string map =
        cidToGid.empty() ? "/Identity" : std::to_string(w.AddStream(cidToGid)) + " 0 R";
    const int descendant = w.Add(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /NoSuchFontAnywhere /CIDSystemInfo "
        "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
        std::to_string(descriptor) + " 0 R /DW 1000 /CIDToGIDMap " + map + " >>");
    const int font = w.Add("<< /Type /Font /Subtype /Type0 /BaseFont /NoSuchFontAnywhere "
                           "/Encoding /Identity-H /DescendantFonts [" +
                           std::to_string(descendant) + " 0 R] >>");
    const int content = w.AddStream("BT /F1 48 Tf 40 770 Td <" + shown + "> Tj ET");
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                           std::to_string(font) + " 0 R >> >> /Contents " +
                           std::to_string(content) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return w.Finish(catalog);
}

// A composite font of the CID-keyed outline kind with no program, named `name` (the document's
// subset name prefixed), showing two CJK ideographs through its Unicode map.
std::string cid_outline_document(const std::string& name)
{
    kv_test::PDFTestWriter w;
    const int catalog = w.Reserve(), pages = w.Reserve();
    const int descriptor = w.Add("<< /Type /FontDescriptor /FontName /ABCDEF+" + name +
                                 " /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent "
                                 "900 /Descent -200 /CapHeight 700 /StemV 80 >>");
    const int descendant = w.Add(
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /" + name +
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
        "/FontDescriptor " + std::to_string(descriptor) + " 0 R /DW 1000 >>");
    const int toUnicode = w.AddStream(
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
        "1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar <0001> <65E5> "
        "<0002> <672C> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end");
    const int font = w.Add("<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                           " /Encoding /Identity-H /DescendantFonts [" +
                           std::to_string(descendant) + " 0 R] /ToUnicode " +
                           std::to_string(toUnicode) + " 0 R >>");
    const int content = w.AddStream("BT /F1 48 Tf 40 770 Td <00010002> Tj ET");
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                           std::to_string(font) + " 0 R >> >> /Contents " +
                           std::to_string(content) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return w.Finish(catalog);
}

size_t ink_of(const Bitmap& b)
{
    size_t n = 0;
    for (uint8_t v : b.ink) n += v;
    return n;
}

}  // namespace

TEST(PrintedText, StandInByCMapDrawsTheCIDsBehindTheCodes)
{
    // The table sends CIDs 0x22 and 0x23 to glyphs 0x41 and 0x42, so the shown CIDs reach the
    // imager as 0x41 and 0x42; the stand-in numbers its glyphs by CID and must draw 0x22 and
    // 0x23. CID 0x05 also maps to 0x41: the last CID of a glyph is the one drawn.
    std::string table(0x24 * 2, '\0');
    auto put = [&table](int cid, int gid) {
        table[size_t(cid) * 2] = char(gid >> 8);
        table[size_t(cid) * 2 + 1] = char(gid & 0xFF);
    };
    put(0x05, 0x41);
    put(0x22, 0x41);
    put(0x23, 0x42);
    constexpr int kW = 3000, kH = 1400;
    const Bitmap mapped = printed(print_page(composite_document("00220023", table)), kW, kH);
    const Bitmap cids = printed(print_page(composite_document("00220023", "")), kW, kH);
    const Bitmap glyphs = printed(print_page(composite_document("00410042", "")), kW, kH);
    ASSERT_GT(ink_of(cids), 1000u) << "the stand-in prints the CIDs";
    ASSERT_GT(differing_share(cids, glyphs, 2), 0.05) << "the two glyph pairs must look apart";
    EXPECT_LT(differing_share(mapped, cids, 1), 0.005) << "the CIDs behind the codes are drawn";
    EXPECT_GT(differing_share(mapped, glyphs, 2), 0.05) << "not the table's glyph numbers";
    if (differing_share(mapped, cids, 1) >= 0.005) write_difference(mapped, cids, "cmap-stand-in");
}

TEST(PrintedText, CIDOutlineFontLaysOutEachCharacterInAFontThatHasIt)
{
    // The named font (a Latin serif) has no ideographs: the line takes them from the installed
    // CJK font, so the print equals the same text in a font of that name.
    constexpr int kW = 3000, kH = 1400;
    const Bitmap latin = printed(print_page(cid_outline_document("Times-Roman")), kW, kH);
    const Bitmap cjk = printed(print_page(cid_outline_document("IPAGothic")), kW, kH);
    ASSERT_GT(ink_of(cjk), 1000u) << "the CJK font prints the ideographs";
    const double share = differing_share(latin, cjk, 1);
    EXPECT_LT(share, 0.005) << "ideographs from the font that has them";
    if (share >= 0.005) write_difference(latin, cjk, "cid-outline-line");
}

TEST(PrintedText, StandardFontsRenderModesAndType3MatchAReferenceRender)
{
    Bitmap want;
    ASSERT_TRUE(reference(standard_fonts_document(false, false), &want));
    const kqpp::Page page = print_page(standard_fonts_document(true, false));
    const Bitmap got = printed(page, want.width, want.height);
    const double share = differing_share(got, want, 2);
    EXPECT_LT(share, 0.005);
    if (share >= 0.005) write_difference(got, want, "standard-fonts");
    Bitmap missing;
    ASSERT_TRUE(reference(standard_fonts_document(false, true), &missing));
    EXPECT_GT(differing_share(got, missing, 2), 0.005);
}

TEST(PrintedText, EmbeddedSubsetFontsMatchAReferenceRender)
{
    Bitmap want;
    ASSERT_TRUE(reference(document(kAreaW, kAreaH, false), &want)) << "Ghostscript render failed";
    const kqpp::Page page = print_page(document(595, 842, false));
    const Bitmap got = printed(page, want.width, want.height);
    const double share = differing_share(got, want, 2);
    EXPECT_LT(share, 0.005) << "share of inked pixels away from the reference's ink";
    if (share >= 0.005) write_difference(got, want, "embedded-fonts");

    // The comparison is strict enough to see one missing word.
    Bitmap missing;
    ASSERT_TRUE(reference(document(kAreaW, kAreaH, true), &missing));
    EXPECT_GT(differing_share(got, missing, 2), 0.005);
}

// Pages that share their fonts: each later page draws its text in the fonts the first page's
// programs made, and matches the reference as the first does.
TEST(PrintedText, PagesSharingEmbeddedFontsPrintAlike)
{
    Bitmap want;
    ASSERT_TRUE(reference(document(kAreaW, kAreaH, false), &want)) << "Ghostscript render failed";
    const std::string pdf = cairo_pdf::Document(595, 842, [&](cairo_t* cr) {
        for (int page = 0; page < 3; ++page) {
            draw_text(cr, false);
            cairo_show_page(cr);
        }
    });
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument("text-pages", pdf,
                                   {"42", "user", "title", "1", "Resolution=1200dpi"}),
        &job));
    ASSERT_EQ(job.pages.size(), 3u);
    for (size_t k = 0; k < job.pages.size(); ++k) {
        EXPECT_LT(differing_share(printed(job.pages[k], want.width, want.height), want, 2), 0.005)
            << "page " << k + 1;
    }
}

TEST(PrintedText, TypeThreeGlyphShowingItselfEnds)
{
    const kqpp::Page page = print_page(standard_fonts_document(true, false, true));
    EXPECT_FALSE(page.rasters.empty()) << "the rest of the page still prints";
}

TEST(PrintedText, StrokedTextMatchesAReferenceRender)
{
    const std::string right = stroked_text_content(1.0);
    Bitmap want;
    ASSERT_TRUE(reference(standard_fonts_document(false, false, false, &right), &want));
    const Bitmap got =
        printed(print_page(standard_fonts_document(true, false, false, &right)), want.width,
                want.height);
    ASSERT_GT(ink_of(got), 20000u);
    const double share = differing_share(got, want, 2);
    EXPECT_LT(share, 0.005);
    if (share >= 0.005) write_difference(got, want, "stroked");
    // A pen a third wider or narrower moves every stroke edge past the tolerance.
    for (double wrong : {0.67, 1.33}) {
        const std::string pen = stroked_text_content(wrong);
        Bitmap other;
        ASSERT_TRUE(reference(standard_fonts_document(false, false, false, &pen), &other));
        EXPECT_GT(differing_share(got, other, 2), 0.005) << "pen scaled by " << wrong;
    }
}

TEST(PrintedText, GlyphsAreDrawnByTheCallBoundFromTheTextFramework)
{
    // A root whose text framework has no code: the drawing call cannot be bound, so the page
    // prints without glyphs, though the filter itself links the same library.
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("kv-text-root-" + std::to_string(getpid()));
    fs::remove_all(root);
    // Other jobs' working files come and go under Library/Caches while the tree is copied.
    const fs::path staged = KV_TEST_ROOT_DIR;
    for (auto it = fs::recursive_directory_iterator(staged); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path relative = fs::relative(it->path(), staged);
        if (relative == "Library/Caches") {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::create_directories(root / relative, ignored);
        } else {
            fs::copy(it->path(), root / relative, fs::copy_options::copy_symlinks, ignored);
        }
    }
    fs::remove(root / "System/Library/Frameworks/CoreText.framework/CoreText");
    filter_run::FilterOptions options;
    options.ppd = (root / "Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd").string();
    options.extraEnv = {"KOLVA_ROOT=" + root.string()};
    const std::string pdf = standard_fonts_document(true, false);
    const Bitmap unbound = printed(print_page(pdf, options), 3000, 1400);
    fs::remove_all(root);
    const Bitmap bound = printed(print_page(pdf), 3000, 1400);
    EXPECT_GT(ink_of(bound), 20000u);
    EXPECT_EQ(ink_of(unbound), 0u);
}

TEST(PrintedText, ConvertedPostScriptMatchesAReferenceRender)
{
    // Written by the PostScript-to-PDF converter: standard fonts by name, TrueType and CFF
    // subsets, word and letter spacing from the show operators, a turned and a condensed line.
    const std::string pdf = kv_test::ReadFile(std::string(KV_E2E_FIXTURES) + "/ps-text.pdf");
    ASSERT_FALSE(pdf.empty());
    // The text lies in the bottom-left 480 x 440 points of the A4 page: 8000 x 7333 dots,
    // whose top row is the page's row 14033 - 7333.
    const std::string corner = "-g8000x7333";
    Bitmap want;
    ASSERT_TRUE(reference(pdf, &want, kDpi, corner));
    const Bitmap got =
        printed(print_page(pdf), want.width, want.height, kMargin, kMargin - (14033 - 7333));
    ASSERT_GT(ink_of(got), 50000u);
    const double share = differing_share(got, want, 2);
    EXPECT_LT(share, 0.005);
    if (share >= 0.005) write_difference(got, want, "converted-postscript");
    // One word of a standard font and two of a TrueType subset blanked in the reference's
    // content, in place, so that the file stays whole.
    for (const std::string word : {"(Blue text)", "Sans by name"}) {
        std::string missing = pdf;
        const size_t at = missing.find(word);
        ASSERT_NE(at, std::string::npos) << word;
        missing.replace(at + 1, word.size() - 2, std::string(word.size() - 2, ' '));
        Bitmap other;
        ASSERT_TRUE(reference(missing, &other, kDpi, corner));
        EXPECT_GT(differing_share(got, other, 2), 0.005) << word;
    }
}

TEST(PrintedText, StrokedTextFollowsTheDash)
{
    // The reference renderer strokes text solid whatever the dash, so the dash is measured:
    // the left stem of a D, stroked with [6 3] at 1200 dpi, is 100 dots of ink, 50 of none.
    const std::string dashed = "BT /F1 60 Tf 1 Tr 1.5 w [6 3] 0 d 20 700 Td (D) Tj ET\n";
    const Bitmap got =
        printed(print_page(standard_fonts_document(true, false, false, &dashed)), 1200, 2600);
    int column = -1;
    for (int x = 0; x < got.width && column < 0; ++x) {
        for (int y = 1500; y < 2600 && column < 0; ++y) {
            if (got.At(x, y)) column = x;
        }
    }
    ASSERT_GE(column, 0) << "the stroke prints";
    std::vector<std::pair<int, bool>> runs;   // length, inked
    for (int y = 1500; y < 2600; ++y) {
        const bool ink = got.At(column + 2, y);
        if (runs.empty() || runs.back().second != ink) runs.push_back({0, ink});
        ++runs.back().first;
    }
    int dashes = 0, gaps = 0;
    for (size_t i = 1; i + 1 < runs.size(); ++i) {
        if (runs[i].second && std::abs(runs[i].first - 100) <= 3) ++dashes;
        if (!runs[i].second && std::abs(runs[i].first - 50) <= 3) ++gaps;
    }
    EXPECT_GE(dashes, 3);
    EXPECT_GE(gaps, 3);
}

TEST(PrintedText, EuroSignAdvancesByItsWidthInTheStandardFonts)
{
    // WinAnsi 0x80 is the euro: each face's own width moves the text after it.
    const std::string euros = "BT /F1 30 Tf 20 805 Td (\\200\\200 Euro) Tj ET\n"
                              "BT /F2 30 Tf 20 770 Td (\\200\\200 Euro) Tj ET\n"
                              "BT /F6 30 Tf 20 735 Td (\\200\\200 Euro) Tj ET\n";
    Bitmap want;
    ASSERT_TRUE(reference(standard_fonts_document(false, false, false, &euros), &want));
    const Bitmap got =
        printed(print_page(standard_fonts_document(true, false, false, &euros)), want.width,
                want.height);
    ASSERT_GT(ink_of(got), 10000u);
    const double share = differing_share(got, want, 2);
    EXPECT_LT(share, 0.005);
    if (share >= 0.005) write_difference(got, want, "euro");
}

namespace {

// One page over one embedded CID-keyed compact program (Identity-H, so codes are CIDs): each
// glyph g of the program a rectangle 100 g units wide, advanced by 100 (g + 1).
// `encoding` writes the font's Encoding value (Identity-H without it); `pageResources` the
// page's resources given the font's object number (the font as /F1 without it).
std::string cid_cff_document(
    const std::vector<uint8_t>& program, const std::vector<uint16_t>& cids,
    const std::string& content, const std::string& box,
    const std::function<std::string(kv_test::PDFTestWriter&)>& encoding = nullptr,
    const std::function<std::string(kv_test::PDFTestWriter&, int font)>& pageResources = nullptr,
    const std::string& fontBox = "[0 0 1000 1000]", const std::string& descendantExtra = "")
{
    kv_test::PDFTestWriter w;
    const int catalog = w.Reserve(), pages = w.Reserve();
    const int file = w.AddStream(std::string(program.begin(), program.end()), {"FlateDecode"},
                                 "/Subtype /CIDFontType0C");
    const int descriptor = w.Add(
        "<< /Type /FontDescriptor /FontName /TestCID /Flags 4 /FontBBox " + fontBox +
        " /ItalicAngle 0 /Ascent 1000 /Descent 0 /CapHeight 500 /StemV 80 /FontFile3 " +
        std::to_string(file) + " 0 R >>");
    std::string widths;
    for (size_t g = 0; g < cids.size(); ++g) {
        widths += " " + std::to_string(cids[g]) + " [" + std::to_string(100 * (g + 2)) + "]";
    }
    const int descendant = w.Add(
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /TestCID /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
        std::to_string(descriptor) + " 0 R /DW 1000 /W [" + widths + " ] " + descendantExtra +
        " >>");
    const std::string map = encoding ? encoding(w) : "/Identity-H";
    const int font = w.Add("<< /Type /Font /Subtype /Type0 /BaseFont /TestCID /Encoding " + map +
                           " /DescendantFonts [" + std::to_string(descendant) + " 0 R] >>");
    const int contents = w.AddStream(content);
    const std::string resources = pageResources ? pageResources(w, font)
                                                : "<< /Font << /F1 " + std::to_string(font) +
                                                      " 0 R >> >>";
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox " + box + " /Resources " + resources +
                           " /Contents " + std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return w.Finish(catalog);
}

// The document for the whole A4 page printed, against the reference's render of the same
// drawing with the media box of the compared top-left area only. Answers the share of inked
// pixels away from the other's ink (a difference picture is written above the tolerance).
double share_against_reference(const std::function<std::string(const std::string& box)>& make,
                               const std::string& name, size_t leastInk = 5000,
                               bool mupdf = false)
{
    Bitmap want;
    const std::string pdf = make("[0 642 300 842]");
    if (std::getenv("KV_KEEP_FIXTURE") != nullptr) {
        kv_test::WriteFile("/tmp/kv-text-" + name + ".pdf", pdf);
    }
    EXPECT_TRUE(reference(pdf, &want, kDpi, "", mupdf)) << name;
    const Bitmap got = printed(print_page(make("[0 0 595 842]")), want.width, want.height);
    EXPECT_GT(ink_of(want), leastInk) << name;
    const double share = differing_share(got, want, 2);
    if (share >= 0.005) write_difference(got, want, name);
    return share;
}

}  // namespace

TEST(PrintedText, CIDKeyedProgramWithEighteenFontDictionariesPrintsItsGlyphs)
{
    // Large CJK families carry 18 or more font dictionaries; the glyphs here use the last one.
    const std::vector<uint16_t> cids = {0x0101, 0x0205, 0x03A0, 0x0411};
    const std::vector<uint8_t> program = kv_test::MakeCidCff(cids, 18, 1, 17);
    const std::string content = "BT /F1 40 Tf 30 790 Td <0101020503A00411> Tj ET\n"
                                "BT /F1 20 Tf 30 740 Td <04110205010103A0> Tj ET\n";
    EXPECT_LT(share_against_reference(
                  [&](const std::string& box) {
                      return cid_cff_document(program, cids, content, box);
                  },
                  "cid-18-dicts", 20000),
              0.005);
}

TEST(PrintedText, ClipModesGatherEveryStringOfTheTextObject)
{
    // Modes 4 and 7 over two strings and over a kerned TJ: the clip is the union of all the
    // text object's glyphs, set at its end, and every string of mode 4 is painted.
    const std::string clips =
        "q BT /F3 40 Tf 7 Tr 20 800 Td (CL) Tj (IP) Tj ET 0 0 1 rg 10 790 250 45 re f Q\n"
        "q BT /F3 40 Tf 7 Tr 20 755 Td [(Ke) 300 (rned) -200 (TJ)] TJ ET 0 g 10 745 280 45 re f "
        "Q\n"
        "q BT /F1 30 Tf 4 Tr 20 715 Td (Two) Tj ( strings) Tj ET 0 g 10 705 280 40 re f Q\n"
        "q BT /F2 30 Tf 5 Tr 1 w 20 675 Td [(Mo) 400 (de) -300 ( five)] TJ ET 0 g 10 665 280 "
        "40 re f Q\n";
    EXPECT_LT(share_against_reference(
                  [&](const std::string& box) {
                      return standard_fonts_document(box == "[0 0 595 842]", false, false,
                                                     &clips);
                  },
                  "text-clips", 20000),
              0.005);
}

TEST(PrintedText, TypeThreeFontsFollowTheInvisibleAndClipModes)
{
    // Mode 3 shows nothing; mode 7 clips the next fill to the glyphs' shapes; mode 4 paints and
    // clips. A d1 glyph paints in the text's colour (black here), not the light one it sets.
    const std::string type3 =
        "BT /F4 1 Tf 40 0 0 40 20 795 Tm 3 Tr (abab) Tj ET\n"
        "q BT /F4 1 Tf 40 0 0 40 20 750 Tm 7 Tr (ab) Tj (ba) Tj ET 0 0 1 rg 10 740 250 50 re f "
        "Q\n"
        "q BT /F4 1 Tf 30 0 0 30 20 705 Tm 4 Tr (ab) Tj ET 0 g 10 700 250 5 re f Q\n"
        "BT /F4 1 Tf 30 0 0 30 170 795 Tm 0 g (cac) Tj ET\n";
    EXPECT_LT(share_against_reference(
                  [&](const std::string& box) {
                      return standard_fonts_document(box == "[0 0 595 842]", false, false,
                                                     &type3);
                  },
                  "type3-modes", 10000),
              0.005);
}

TEST(PrintedText, TypeZeroFontsWithAnEmbeddedCMapPrint)
{
    const std::vector<uint16_t> cids = {0x0101, 0x0205, 0x03A0, 0x0411};
    const std::vector<uint8_t> program = kv_test::MakeCidCff(cids);
    struct Case {
        const char* name;
        std::function<std::string(kv_test::PDFTestWriter&)> encoding;
        std::string shown;
    };
    const Case cases[] = {
        // One-byte codes: CIDs of the first two from the stream its UseCMap names, of the
        // others from its own entries.
        {"cmap-stream",
         [](kv_test::PDFTestWriter& w) {
             const int used = w.AddStream(
                 "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName "
                 "/TestBase def 1 begincodespacerange <00> <FF> endcodespacerange 2 "
                 "begincidrange <41> <41> 257 <42> <42> 517 endcidrange endcmap CMapName "
                 "currentdict /CMap defineresource pop end end",
                 {}, "/Type /CMap /CMapName /TestBase /CIDSystemInfo << /Registry (Adobe) "
                     "/Ordering (Identity) /Supplement 0 >>");
             const int map = w.AddStream(
                 "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName "
                 "/TestMap def 1 begincodespacerange <00> <FF> endcodespacerange 2 "
                 "begincidchar <43> 928 <44> 1041 endcidchar endcmap CMapName currentdict "
                 "/CMap defineresource pop end end",
                 {"FlateDecode"},
                 "/Type /CMap /CMapName /TestMap /UseCMap " + std::to_string(used) +
                     " 0 R /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                     "/Supplement 0 >>");
             return std::to_string(map) + " 0 R";
         },
         "(ABCD) Tj (DCBA)"},
        // Two-byte codes over the Identity CMap named by usecmap, one code sent elsewhere.
        {"cmap-usecmap",
         [](kv_test::PDFTestWriter& w) {
             const int map = w.AddStream(
                 "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName "
                 "/TestOver def /Identity-H usecmap 1 begincidchar <0041> 257 endcidchar "
                 "endcmap CMapName currentdict /CMap defineresource pop end end",
                 {}, "/Type /CMap /CMapName /TestOver /CIDSystemInfo << /Registry (Adobe) "
                     "/Ordering (Identity) /Supplement 0 >>");
             return std::to_string(map) + " 0 R";
         },
         "<0041020503A0> Tj <04110041>"},
    };
    for (const Case& c : cases) {
        const std::string content = std::string("BT /F1 40 Tf 30 790 Td ") + c.shown +
                                    " Tj ET\nBT /F1 20 Tf 30 740 Td " + c.shown + " Tj ET\n";
        EXPECT_LT(share_against_reference(
                      [&](const std::string& box) {
                          return cid_cff_document(program, cids, content, box, c.encoding);
                      },
                      c.name, 20000),
                  0.005)
            << c.name;
    }
}

TEST(PrintedText, FontsReachedOnlyThroughPatternsAndTypeThreeGlyphsKeepTheirPrograms)
{
    // The embedded font is named only in a tiling pattern's resources, or only in the
    // resources of a Type 3 font whose glyph shows text in it. The tile steps are whole
    // pixels at 1200 dpi, so that the tiles fall where the reference puts them.
    const std::vector<uint16_t> cids = {0x0101, 0x0205, 0x03A0, 0x0411};
    const std::vector<uint8_t> program = kv_test::MakeCidCff(cids);
    struct Case {
        const char* name;
        std::string content;
        std::function<std::string(kv_test::PDFTestWriter&, int)> resources;
    };
    const Case cases[] = {
        {"font-in-pattern", "/Pattern cs /P1 scn 20 700 250 130 re f\n",
         [](kv_test::PDFTestWriter& w, int font) {
             const int pattern = w.AddStream(
                 "BT /F1 30 Tf 5 15 Td <0101020503A00411> Tj ET", {},
                 "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 252 66] "
                 "/XStep 252 /YStep 66 /Resources << /Font << /F1 " + std::to_string(font) +
                     " 0 R >> >>");
             return "<< /Pattern << /P1 " + std::to_string(pattern) + " 0 R >> >>";
         }},
        {"font-in-type3", "BT /T3 40 Tf 20 780 Td (ab) Tj ET\n",
         [](kv_test::PDFTestWriter& w, int font) {
             const int a = w.AddStream("1000 0 d0 BT /F1 0.5 Tf 0 0 Td <01010205> Tj ET");
             const int b = w.AddStream("1000 0 d0 BT /F1 0.5 Tf 0 0 Td <03A00411> Tj ET");
             const int type3 = w.Add(
                 "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [1 0 0 1 "
                 "0 0] /CharProcs << /a " + std::to_string(a) + " 0 R /b " +
                 std::to_string(b) + " 0 R >> /Encoding << /Differences [97 /a /b] >> "
                 "/FirstChar 97 /LastChar 98 /Widths [3 3] /Resources << /Font << /F1 " +
                 std::to_string(font) + " 0 R >> >> >>");
             return "<< /Font << /T3 " + std::to_string(type3) + " 0 R >> >>";
         }},
    };
    for (const Case& c : cases) {
        EXPECT_LT(share_against_reference(
                      [&](const std::string& box) {
                          return cid_cff_document(program, cids, c.content, box, nullptr,
                                                  c.resources);
                      },
                      c.name, 20000),
                  0.005)
            << c.name;
    }
}

TEST(PrintedText, LargeTextAndGlyphsBeyondTheFontBoxPrintWhole)
{
    // A program whose glyphs (up to 400 units wide) pass its declared font box, and one whose
    // box (7 em wide) makes a glyph frame of 7000 dots for 60-pt text at 1200 dpi: every glyph
    // prints whole, also in stroke and clip modes.
    const std::vector<uint16_t> cids = {0x0101, 0x0205, 0x03A0, 0x0411};
    const std::vector<uint8_t> program = kv_test::MakeCidCff(cids);
    const std::string content =
        "BT /F1 60 Tf 30 780 Td <0101020503A00411> Tj ET\n"
        "BT /F1 20 Tf 1 Tr 2 w 30 740 Td <04110205010103A0> Tj ET\n"
        "q BT /F1 100 Tf 4 Tr 30 660 Td <04110205> Tj ET 0 g 20 655 270 10 re f Q\n";
    for (const char* fontBox : {"[0 0 150 300]", "[-3000 -1000 4000 3000]"}) {
        EXPECT_LT(share_against_reference(
                      [&](const std::string& box) {
                          return cid_cff_document(program, cids, content, box, nullptr, nullptr,
                                                  fontBox);
                      },
                      "font-box", 20000),
                  0.005)
            << fontBox;
    }
}

TEST(PrintedText, VerticalWritingSpacesDownTheColumnAndPlacesEachGlyphByItsOwnOrigin)
{
    // Identity-V: character spacing and TJ shifts move down the column; the W2 entries give
    // two of the glyphs their own advance and vertical origin, the others take the defaults
    // (half their width across). Ghostscript takes these origins from elsewhere; MuPDF places
    // them as the format says.
    const std::vector<uint16_t> cids = {0x0101, 0x0205, 0x03A0, 0x0411};
    const std::vector<uint8_t> program = kv_test::MakeCidCff(cids);
    const std::string w2 = "/W2 [517 [-800 100 700] 928 928 -1200 300 900]";
    const std::string content =
        "BT /F1 30 Tf 6 Tc 40 830 Td <0101020503A004110205> Tj ET\n"
        "BT /F1 24 Tf -2 Tc 150 830 Td [<0101> 300 <0205> -200 <03A00411>] TJ ET\n"
        "BT /F1 20 Tf 240 830 Td <03A0> Tj <0101> Tj <0205> Tj ET\n";
    EXPECT_LT(share_against_reference(
                  [&](const std::string& box) {
                      return cid_cff_document(program, cids, content, box,
                                              [](kv_test::PDFTestWriter&) {
                                                  return std::string("/Identity-V");
                                              },
                                              nullptr, "[0 0 1000 1000]", w2);
                  },
                  "vertical", 20000, true),
              0.005);
    // One-byte codes written vertically by an embedded CMap: word spacing at the code 32.
    const std::string spaced = "BT /F1 24 Tf 8 Tw 2 Tc 60 830 Td (ab a) Tj ET\n"
                               "BT /F1 24 Tf -4 Tw 160 830 Td (a  b) Tj ET\n";
    EXPECT_LT(share_against_reference(
                  [&](const std::string& box) {
                      return cid_cff_document(
                          program, cids, spaced, box,
                          [](kv_test::PDFTestWriter& w) {
                              const int map = w.AddStream(
                                  "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                                  "/CMapName /TestV def /WMode 1 def 1 begincodespacerange <00> "
                                  "<FF> endcodespacerange 3 begincidchar <20> 257 <61> 517 <62> "
                                  "928 endcidchar endcmap CMapName currentdict /CMap "
                                  "defineresource pop end end",
                                  {}, "/Type /CMap /CMapName /TestV /WMode 1 /CIDSystemInfo << "
                                      "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >>");
                              return std::to_string(map) + " 0 R";
                          },
                          nullptr, "[0 0 1000 1000]", w2);
                  },
                  "vertical-words", 10000, true),
              0.005);
}
