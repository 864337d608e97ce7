// Document input, the page tree with inherited attributes, real documents from other programs,
// and damaged input: a clear refusal or a repaired document, never a crash or a hang.
#include "CCGPDFPage.h"
#include "CPDFDataManager.h"
#include "CairoPDF.h"
#include "Job/CPTKPDataManager.h"
#include "Lexer.h"
#include "Object.h"
#include "PDFCatalog.h"
#include "PDFPage.h"
#include "PDFStream.h"
#include "PDFTestDocument.h"

#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using kv_test::PDFTestWriter;
using kv_test::TestDocument;

// cairo's text output loads fonts through fontconfig, which keeps its caches for the life of
// the process; the leak checker of the sanitizer build is told so.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    // LeakSanitizer drops a leak report when a module, function or source name in its stack
    // matches this pattern; leaks that never pass through fontconfig are still reported.
    return "leak:libfontconfig\n";
}

namespace {

// Generation 0 is fixed, so object 7 becomes "7 0 R".
std::string ref(int n)
{
    return std::to_string(n) + " 0 R";
}

// The process id in the name keeps test programs that run at the same time from overwriting or
// deleting one another's files. Callers remove the file themselves.
std::string temp_path(const std::string& name)
{
    return (std::filesystem::temp_directory_path() /
            ("kv-pdf-" + std::to_string(getpid()) + "-" + name))
        .string();
}

// The operators of a content stream, in order.
std::vector<std::string> operators(PDFStream* contents, size_t limit = 100000)
{
    std::vector<std::string> ops;
    Lexer lexer(contents);
    // The limit counts objects, operands included, and not operators. It ends the loop even if the
    // lexer never reports the end of damaged contents.
    for (size_t i = 0; i < limit; ++i) {
        Object obj;
        lexer.getObj(&obj);
        if (obj.isEOF()) {
            break;
        }
        if (obj.isCmd()) {
            ops.push_back(obj.getCmd());
        }
        // Operands are dropped here too; an Object does not outlive its round, so what it holds
        // must be released before the next one is read.
        obj.free();
    }
    return ops;
}

// Everything a job reads of a document, as a summary that two readings can compare.
std::string walk_document(CGPDFDocumentRef doc)
{
    // The catalog is built anew from the handle, so two summaries share no page objects and can be
    // compared across separately loaded documents.
    std::string out;
    PDFCatalog catalog(doc, nullptr);
    out += "pages " + std::to_string(catalog.GetNumWalkedPages()) + "\n";
    // Page numbers start at 1. The bound is the number of pages the catalog reached itself, so
    // GetPage is not asked for a number outside its range.
    for (int n = 1; n <= catalog.GetNumWalkedPages(); ++n) {
        PDFPage* page = catalog.GetPage(n);
        const PDFRectangle* b = page->GetBox();
        char line[160];
        std::snprintf(line, sizeof(line), "box %g %g %g %g rot %d res %d ops ", b->x1, b->y1,
                      b->x2, b->y2, page->GetRotate(), page->GetResourceDict()->getLength());
        out += line;
        // The count of operators goes into the summary, not their names. Reading them drives the
        // lexer through the whole content stream, which is what the damaged-input tests use this
        // function for.
        out += std::to_string(operators(page->GetContents()).size()) + "\n";
    }
    return out;
}

// Page i, counted from 0, measures 300 + 100i by 400 + 50i: three pages are 300 x 400, 400 x 450
// and 500 x 500. The differing sizes let a test notice pages that are missing or out of order.
std::string cairo_document(int pages)
{
    return cairo_pdf::Document(300, 400, [&](cairo_t* cr) {
        for (int i = 0; i < pages; ++i) {
            // The size has to be set before anything is drawn on the page; cairo applies it to the
            // current page and those after it.
            cairo_pdf_surface_set_size(cairo_get_target(cr), 300 + 100 * i, 400 + 50 * i);
            cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
            cairo_rectangle(cr, 10, 10, 100 + i, 50);
            cairo_fill(cr);
            cairo_move_to(cr, 20, 200);
            cairo_set_font_size(cr, 12);
            cairo_show_text(cr, "Page");
            cairo_show_page(cr);
        }
    });
}

}  // namespace

TEST(PDFPageTree, InheritedAttributesAndOrder)
{
    PDFTestWriter w;
    // Parents and kids name each other, so the object numbers are reserved first and the bodies
    // filled in with Set once the numbers of the kids are known.
    const int catalog = w.Reserve();
    const int root = w.Reserve();
    const int mid = w.Reserve();
    const int font = w.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int c1 = w.AddStream("1 0 0 1 0 0 cm");
    const int c2 = w.AddStream("q Q");
    // This page has no attributes of its own: its crop box comes from the middle node, and its
    // media box, rotation and resources from the root, two levels up.
    const int p1 = w.Add("<< /Type /Page /Parent " + ref(mid) + " /Contents " + ref(c1) + " >>");
    const int p2 = w.Add("<< /Type /Page /Parent " + ref(mid) +
                         " /MediaBox [0 0 612 792] /Rotate -90 /Resources << >> >>");
    // It hangs directly under the root, so the middle node's crop box must not reach it. Its own
    // crop box has three numbers and is no usable substitute.
    const int p3 = w.Add("<< /Type /Page /Parent " + ref(root) + " /Contents " + ref(c2) +
                         " /CropBox [0 0 1] >>");
    w.Set(mid, "<< /Type /Pages /Parent " + ref(root) + " /Kids [" + ref(p1) + " " + ref(p2) +
                   "] /Count 2 /CropBox [100 0 500 800] >>");
    w.Set(root, "<< /Type /Pages /Kids [" + ref(mid) + " " + ref(p3) + "] /Count 3"
                " /MediaBox [0 0 600 800] /Rotate 450 /Resources << /Font << /F1 " + ref(font) +
                " >> >> >>");
    w.Set(catalog, "<< /Type /Catalog /Pages " + ref(root) + " >>");
    TestDocument doc(w.Finish(catalog));
    ASSERT_TRUE(doc);
    ASSERT_EQ(CGPDFDocumentGetNumberOfPages(doc.get()), 3u);

    PDFCatalog cat(doc.get(), nullptr);
    EXPECT_EQ(cat.GetNumPages(), 3);
    ASSERT_EQ(cat.GetNumWalkedPages(), 3);
    // Numbers on both sides of the range 1 to 3 give null and not the nearest page.
    EXPECT_EQ(cat.GetPage(0), nullptr);
    EXPECT_EQ(cat.GetPage(4), nullptr);

    PDFPage* a = cat.GetPage(1);
    EXPECT_EQ(a->GetPageDictionary(), doc.PageDict(1));  // depth-first order
    EXPECT_DOUBLE_EQ(a->GetMediaBox()->x2, 600);
    EXPECT_DOUBLE_EQ(a->GetMediaBox()->y2, 800);
    EXPECT_TRUE(a->IsCropBox());
    EXPECT_DOUBLE_EQ(a->GetBox()->x1, 100);  // trims 200 > a quarter of 400
    // Angles are brought into 0 to 359: the inherited 450 becomes 90, and the second page's own
    // -90 becomes 270.
    EXPECT_EQ(a->GetRotate(), 90);
    Object fonts;
    EXPECT_TRUE(a->GetResourceDict()->lookup("Font", &fonts)->isDict());
    fonts.free();
    EXPECT_EQ(operators(a->GetContents()), (std::vector<std::string>{"cm"}));

    PDFPage* b = cat.GetPage(2);
    EXPECT_DOUBLE_EQ(b->GetMediaBox()->x2, 612);
    EXPECT_EQ(b->GetRotate(), 270);
    EXPECT_EQ(b->GetResourceDict()->getLength(), 0);  // its own, empty resources win
    // The page has no /Contents. GetContents must still return something the lexer can read to an
    // immediate end.
    EXPECT_TRUE(operators(b->GetContents()).empty());

    PDFPage* c = cat.GetPage(3);
    EXPECT_FALSE(c->IsCropBox());  // three numbers are no box
    // Compared as pointers: without a usable crop box, GetBox hands out the media box itself.
    EXPECT_EQ(c->GetBox(), c->GetMediaBox());

    // The platform page agrees on inherited boxes.
    CCGPDFPage platformPage;
    ASSERT_EQ(cat.GetPageAt(1, &platformPage), 0);
    // A size of -1 cannot come from the document, so a call that returned 0 without filling the
    // rectangle would be noticed.
    CGRect media = CGRectMake(-1, -1, -1, -1);
    ASSERT_EQ(platformPage.GetMediaBoxRect(&media), 0);
    EXPECT_DOUBLE_EQ(media.size.width, 600);
    const CGRect crop = CGPDFPageGetBoxRect(doc.get() ? CGPDFDocumentGetPage(doc.get(), 1)
                                                      : nullptr, kCGPDFCropBox);
    EXPECT_DOUBLE_EQ(crop.origin.x, 100);
    EXPECT_EQ(CGPDFPageGetRotationAngle(CGPDFDocumentGetPage(doc.get(), 2)), 270);
    // The two failures have different codes: -50 for a page number past the end, -108 for a null
    // page to fill in.
    EXPECT_EQ(cat.GetPageAt(4, &platformPage), -50);
    EXPECT_EQ(cat.GetPageAt(1, nullptr), -108);
}

TEST(PDFPageTree, BoxChoice)
{
    struct Case {
        const char* attrs;
        double box[4];
        bool isCrop;
        const char* why;
    };
    const Case cases[] = {
        {"", {0, 0, 612, 792}, false, "no MediaBox anywhere"},
        {"/MediaBox [0 0 600 800] /CropBox [50 50 550 750]", {0, 0, 600, 800}, true,
         "trim of 100 is not above a quarter"},
        {"/MediaBox [0 0 600 800] /CropBox [100 0 500 800]", {100, 0, 500, 800}, true,
         "trim of 200 is above a quarter of 400"},
        {"/MediaBox [0 0 600 800] /CropBox [0 0 300]", {0, 0, 600, 800}, false,
         "three numbers"},
        {"/MediaBox [0 0 (x) 800]", {0, 0, 612, 792}, false, "a non-number"},
        {"/MediaBox [10.5 20 300.25 400 99]", {10.5, 20, 300.25, 400}, false, "reals, extra"},
        {"/MediaBox [600 800 0 0] /CropBox [500 0 100 800]", {100, 0, 500, 800}, true,
         "corners in another order are the same boxes, and the trim is measured on them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TestDocument doc(PDFTestWriter::SimpleDocument({c.attrs}, {""}));
        ASSERT_TRUE(doc);
        // The page is built straight from its dictionary, without a catalog, so the box rules are
        // tested apart from the page tree walk.
        PDFPage page(doc.PageDict(1), nullptr);
        // The crop box is taken when it trims more than a quarter of its own size. [50 50 550 750]
        // is 500 wide and trims 100, below 125, and 700 high and trims 100, below 175, so the
        // media box stays. [100 0 500 800] is 400 wide and trims 200, above 100, so it wins.
        const PDFRectangle* b = page.GetBox();
        EXPECT_DOUBLE_EQ(b->x1, c.box[0]);
        EXPECT_DOUBLE_EQ(b->y1, c.box[1]);
        EXPECT_DOUBLE_EQ(b->x2, c.box[2]);
        EXPECT_DOUBLE_EQ(b->y2, c.box[3]);
        // This tells whether the page has a usable crop box, not whether GetBox chose it: the case
        // that trims 100 expects true together with the media box.
        EXPECT_EQ(page.IsCropBox(), c.isCrop);
    }
}

TEST(PDFPageTree, BothWalksCountTheSameLeaves)
{
    // Leaves without a Type, or with another one, are pages for the platform's document; the
    // catalog must find the same dictionary at every page number.
    PDFTestWriter w;
    const int catalog = w.Reserve();
    const int root = w.Reserve();
    const int p1 = w.Add("<< /Type /Page /Parent " + ref(root) + " >>");
    const int p2 = w.Add("<< /Parent " + ref(root) + " /MediaBox [0 0 300 300] >>");
    // It has no /Parent, so it can be found only by walking down through /Kids.
    const int p3 = w.Add("<< /Type /Page /MediaBox [0 0 400 400] >>");
    // A node without a Type still counts as an inner node because it has /Kids. The leaf below it,
    // typed /Leaf and without /Kids, counts as a page: the Type decides neither case.
    const int mid = w.Add("<< /Kids [" + ref(p3) + "] /Count 1 >>");
    const int p4 = w.Add("<< /Type /Leaf /MediaBox [0 0 500 500] >>");
    w.Set(root, "<< /Type /Pages /Kids [" + ref(p1) + " " + ref(p2) + " " + ref(mid) + " " +
                    ref(p4) + "] /Count 4 >>");
    w.Set(catalog, "<< /Type /Catalog /Pages " + ref(root) + " >>");
    TestDocument doc(w.Finish(catalog));
    ASSERT_TRUE(doc);
    ASSERT_EQ(CGPDFDocumentGetNumberOfPages(doc.get()), 4u);
    PDFCatalog cat(doc.get(), nullptr);
    ASSERT_EQ(cat.GetNumWalkedPages(), 4);
    for (int i = 1; i <= 4; ++i) {
        // The handles are compared, not the contents. This works because the parser gives the same
        // handle for the same object however it is reached.
        EXPECT_EQ(cat.GetPage(i)->GetPageDictionary(), doc.PageDict(i)) << "page " << i;
    }
    EXPECT_DOUBLE_EQ(cat.GetPage(2)->GetMediaBox()->x2, 300);
    EXPECT_DOUBLE_EQ(cat.GetPage(3)->GetMediaBox()->x2, 400);
}

TEST(PDFPageTree, CyclesAndDepthAreBounded)
{
    PDFTestWriter w;
    const int catalog = w.Reserve();
    const int root = w.Reserve();
    const int loop = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + ref(loop) + " >>");
    // The inner node lists the root, itself and the page twice; its Parent chain is a cycle.
    w.Set(loop, "<< /Type /Pages /Parent " + ref(loop) + " /Kids [" + ref(root) + " " +
                    ref(loop) + " " + ref(page) + " " + ref(page) + " 5] /Count 1 >>");
    // A chain 2000 nodes deep.
    int deep = w.Add("<< /Type /Page /MediaBox [0 0 10 10] >>");
    // The chain is built from the leaf upwards: each round wraps the last object in a new node,
    // and the outermost one is left in deep. A walk that recursed without a limit would go 2000
    // levels down.
    for (int i = 0; i < 2000; ++i) {
        deep = w.Add("<< /Type /Pages /Kids [" + ref(deep) + "] >>");
    }
    w.Set(root, "<< /Type /Pages /Kids [" + ref(loop) + " " + ref(deep) + "] /Count 2 >>");
    w.Set(catalog, "<< /Type /Catalog /Pages " + ref(root) + " >>");
    TestDocument doc(w.Finish(catalog));
    ASSERT_TRUE(doc);
    PDFCatalog cat(doc.get(), nullptr);
    EXPECT_EQ(cat.GetNumWalkedPages(), 1);  // each node once; the deep page is not reached
    // The search for an inherited media box climbs from the page to a node that is its own parent.
    // It has to stop there and fall back to 612 x 792.
    EXPECT_DOUBLE_EQ(cat.GetPage(1)->GetMediaBox()->x2, 612);
    // The platform's count also comes from a bounded walk: it is 1 although the root declares
    // /Count 2.
    EXPECT_EQ(CGPDFDocumentGetNumberOfPages(doc.get()), 1u);
}

TEST(PDFDataInput, StandardInputMatchesTheFile)
{
    // The spaces also put the document's startxref a megabyte before the end of the input, and the
    // document must open all the same.
    const std::string bytes = cairo_document(3) + std::string(1048576, ' ');  // > one chunk
    const std::string path = temp_path("stdin.pdf");
    ASSERT_TRUE(kv_test::WriteFile(path, bytes));

    CPDFDataManager fromFile;
    ASSERT_EQ(fromFile.ReadFromFile(path.c_str()), 0);
    ASSERT_EQ(fromFile.MakeDocument(), 0);
    EXPECT_EQ(fromFile.GetNumberOfPages(), 3);

    // A writer that hands the bytes over in small pieces: every read is short.
    for (size_t piece : {size_t(1000), size_t(1048576)}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The writer needs its own thread: a pipe holds far less than these bytes, so writing them
        // before the read began would block for good.
        std::thread writer([&] {
            for (size_t at = 0; at < bytes.size(); at += piece) {
                const size_t n = std::min(piece, bytes.size() - at);
                ASSERT_EQ(write(fds[1], bytes.data() + at, n), ssize_t(n));
            }
            // Closing the last write end is what lets the reader see the end of input; while it
            // stays open, the read waits for more.
            close(fds[1]);
        });
        CPDFDataManager fromPipe;
        // A check that does not return on failure, so that the thread is still joined: destroying
        // a running std::thread ends the whole program.
        EXPECT_EQ(fromPipe.ReadFromDescriptor(fds[0]), 0);
        writer.join();
        // The read end stays open until the writer is done; closed earlier, it would make the
        // remaining writes fail with a broken pipe.
        close(fds[0]);
        ASSERT_EQ(fromPipe.GetPDFData()->GetSize(), bytes.size());
        ASSERT_EQ(fromPipe.MakeDocument(), 0);
        EXPECT_EQ(walk_document(fromPipe.GetPDFDocument()),
                  walk_document(fromFile.GetPDFDocument()));
    }
    std::remove(path.c_str());
}

TEST(PDFDataInput, ExactChunkAndMissingInput)
{
    // Exactly one chunk: the second read answers 0 bytes.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        const std::string block(CPDFDataManager::kReadChunk, 'x');
        ASSERT_EQ(write(fds[1], block.data(), block.size()), ssize_t(block.size()));
        close(fds[1]);
    });
    CPDFDataManager data;
    EXPECT_EQ(data.ReadFromDescriptor(fds[0]), 0);
    writer.join();
    close(fds[0]);
    // Filling the chunk exactly must neither lose the block nor add bytes when the next read finds
    // nothing.
    EXPECT_EQ(data.GetPDFData()->GetSize(), CPDFDataManager::kReadChunk);
    EXPECT_EQ(data.MakeDocument(), -108);  // no PDF

    CPDFDataManager missing;
    // A file that cannot be opened is not an error at this point; it shows up in MakeDocument,
    // with the same -108 as data that is not a PDF.
    EXPECT_EQ(missing.ReadFromFile("/nonexistent/job.pdf"), 0);
    EXPECT_EQ(missing.MakeDocument(), -108);
    // Without a document the page count is 1, not 0, so it cannot be used to tell whether a
    // document was opened.
    EXPECT_EQ(missing.GetNumberOfPages(), 1);
    const std::string empty = temp_path("empty.pdf");
    ASSERT_TRUE(kv_test::WriteFile(empty, ""));
    // The same object is used again after a failure. An empty file takes the same course as a
    // missing one: the read returns 0 and MakeDocument refuses.
    EXPECT_EQ(missing.ReadFromFile(empty.c_str()), 0);
    EXPECT_EQ(missing.MakeDocument(), -108);
    std::remove(empty.c_str());
}

TEST(PDFDataInput, FilterArgumentsChooseTheInput)
{
    const std::string bytes = cairo_document(2);
    const std::string path = temp_path("args.pdf");
    ASSERT_TRUE(kv_test::WriteFile(path, bytes));
    char* envp[] = {nullptr};
    // The order CUPS gives a filter: the queue as program name, then job id, user, title, copies,
    // options and, optionally, the file.
    std::string words[] = {"queue", "17", "user", "title", "1", "", path};
    char* argv[8];
    for (int i = 0; i < 7; ++i) {
        // argv points into the strings of words, which must therefore live, unchanged, as long as
        // argv is used.
        argv[i] = words[i].data();
    }
    argv[7] = nullptr;

    // Seven arguments: the named file.
    {
        CPTKPDataManager hub;
        ASSERT_EQ(hub.InitializeArgument(7, argv, envp), 0);
        CPDFDataManager data;
        // OnInitialize picks the input from the hub's arguments, reads it and makes the document
        // in one call; the page count below is right with no MakeDocument here.
        ASSERT_EQ(data.OnInitialize(&hub), 0);
        EXPECT_FALSE(data.IsInputFromStdin());
        EXPECT_EQ(data.GetNumberOfPages(), 2);
    }
    // Six arguments: standard input, read to its end.
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The real standard input is kept in a spare descriptor, as dup2 is about to replace it
        // for the whole test process.
        const int savedStdin = dup(STDIN_FILENO);
        ASSERT_GE(dup2(fds[0], STDIN_FILENO), 0);
        // Descriptor 0 now refers to the pipe as well, so this second read end is no longer
        // needed.
        close(fds[0]);
        std::thread writer([&] {
            for (size_t at = 0; at < bytes.size(); at += 333) {
                const size_t n = std::min<size_t>(333, bytes.size() - at);
                ASSERT_EQ(write(fds[1], bytes.data() + at, n), ssize_t(n));
            }
            close(fds[1]);
        });
        // The list ends one entry earlier, to agree with the count of six passed below.
        argv[6] = nullptr;
        CPTKPDataManager hub;
        ASSERT_EQ(hub.InitializeArgument(6, argv, envp), 0);
        CPDFDataManager data;
        // The status is kept and checked only after the thread is joined and standard input is
        // back; an assertion here would return with both still pending.
        const OSStatus status = data.OnInitialize(&hub);
        writer.join();
        dup2(savedStdin, STDIN_FILENO);
        close(savedStdin);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(data.IsInputFromStdin());
        EXPECT_EQ(data.GetPDFData()->GetSize(), bytes.size());
        EXPECT_EQ(data.GetNumberOfPages(), 2);
    }
    std::remove(path.c_str());
}

TEST(PDFRealDocuments, CairoOutput)
{
    TestDocument doc(cairo_document(3));
    ASSERT_TRUE(doc);
    PDFCatalog cat(doc.get(), nullptr);
    ASSERT_EQ(cat.GetNumWalkedPages(), 3);
    EXPECT_EQ(cat.GetNumPages(), 3);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        PDFPage* page = cat.GetPage(n);
        // With n from 1, the third page is expected to be 300 + 200 = 500 wide and 400 + 100 = 500
        // high. Widths are taken as differences, so the box need not start at 0.
        EXPECT_DOUBLE_EQ(page->GetMediaBox()->x2 - page->GetMediaBox()->x1, 300 + 100 * (n - 1));
        EXPECT_DOUBLE_EQ(page->GetMediaBox()->y2 - page->GetMediaBox()->y1, 400 + 50 * (n - 1));
        const std::vector<std::string> ops = operators(page->GetContents());
        // Evidence that the contents were decoded: "re" comes from the rectangle and "BT" from the
        // text drawn on every page.
        EXPECT_NE(std::find(ops.begin(), ops.end(), "re"), ops.end());
        EXPECT_NE(std::find(ops.begin(), ops.end(), "BT"), ops.end());
        Object fonts;
        page->GetResourceDict()->lookup("Font", &fonts);
        EXPECT_TRUE(fonts.isDict());
        fonts.free();
    }
}

TEST(PDFRealDocuments, InstalledDocumentation)
{
    // Our own documents (the sample and one cairo writes now), then any installed ones.
    const std::string written = temp_path("cairo-real.pdf");
    ASSERT_TRUE(kv_test::WriteFile(written, cairo_document(4)));
    std::vector<std::string> files = {std::string(KV_SOURCE_DIR) + "/Resources/Samples/sample.pdf",
                                      written};
    // With an error code the iterator does not throw. If the directory is missing it equals the
    // end iterator, and the test runs on the two files already listed.
    std::error_code ec;
    // The limit of 6 includes those two, so at most four installed documents are added, whichever
    // the directory order brings first.
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
         it != std::filesystem::recursive_directory_iterator() && files.size() < 6;
         it.increment(ec)) {
        if (ec) {
            break;
        }
        if (it->is_regular_file(ec) && it->path().extension() == ".pdf") {
            files.push_back(it->path().string());
        }
    }
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // The page count and first media box the underlying library reports by itself.
        QPDF reference;
        reference.setSuppressWarnings(true);
        reference.processFile(file.c_str());
        QPDFPageDocumentHelper helper(reference);
        std::vector<QPDFPageObjectHelper> refPages = helper.getAllPages();
        // getAttribute follows the parents for an inherited box; false asks it not to copy a
        // shared value into the page, which leaves the reference document as it was.
        QPDFObjectHandle::Rectangle refBox =
            refPages.at(0).getAttribute("/MediaBox", false).getArrayAsRectangle();

        CPDFDataManager data;
        ASSERT_EQ(data.ReadFromFile(file.c_str()), 0);
        ASSERT_EQ(data.MakeDocument(), 0);
        EXPECT_EQ(size_t(data.GetNumberOfPages()), refPages.size());
        PDFCatalog cat(data.GetPDFDocument(), nullptr);
        ASSERT_EQ(size_t(cat.GetNumWalkedPages()), refPages.size());
        EXPECT_DOUBLE_EQ(cat.GetPage(1)->GetMediaBox()->x2, refBox.urx);
        EXPECT_DOUBLE_EQ(cat.GetPage(1)->GetMediaBox()->y2, refBox.ury);
        EXPECT_FALSE(operators(cat.GetPage(1)->GetContents()).empty());

        // The same bytes through a pipe.
        const std::string bytes = kv_test::ReadFile(file);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::thread writer([&] {
            // One large write: on a blocking pipe it waits while the reader drains it.
            ssize_t ignored = write(fds[1], bytes.data(), bytes.size());
            (void)ignored;
            close(fds[1]);
        });
        CPDFDataManager piped;
        EXPECT_EQ(piped.ReadFromDescriptor(fds[0]), 0);
        writer.join();
        close(fds[0]);
        ASSERT_EQ(piped.MakeDocument(), 0);
        PDFCatalog cat2(piped.GetPDFDocument(), nullptr);
        EXPECT_EQ(cat2.GetNumWalkedPages(), cat.GetNumWalkedPages());
    }
}

TEST(PDFDamagedInput, TruncatedFilesOpenOrFail)
{
    const std::string whole = cairo_document(2);
    // Steps of 97 bytes cut inside objects, streams and the cross-reference data, and n = 0 gives
    // an empty file. Opening and refusing both pass; only a crash, a hang or a sanitizer report
    // fails.
    for (size_t n = 0; n < whole.size(); n += 97) {
        SCOPED_TRACE(n);
        TestDocument doc(whole.substr(0, n));
        if (doc) {
            walk_document(doc.get());  // whatever remains is read without harm
        }
    }
}

TEST(PDFDamagedInput, RepairsAndRefusals)
{
    const std::string good = PDFTestWriter::SimpleDocument(
        {"/MediaBox [0 0 200 300]", "/MediaBox [0 0 400 500]"}, {"0 0 m 1 1 l S", "q Q"});
    struct Case {
        std::string bytes;
        int pages;  // -1: no document
        const char* why;
    };
    // The added line is 13 bytes long, so each recorded offset points 13 bytes too early.
    std::string shifted = "garbage line\n" + good;  // every offset is now wrong
    // The first "xref" is the table's keyword, since "startxref" comes after it. The table goes,
    // the trailer with its /Root stays.
    const std::string noXref = good.substr(0, good.find("xref")) + good.substr(good.find("trailer"));
    const std::string noTrailer = good.substr(0, good.find("xref"));
    std::string typeless = noTrailer;
    // The replacement is also 8 characters long, so the type name changes and nothing moves.
    typeless.replace(typeless.find("/Catalog"), 8, "/Catalo ");
    std::string badStart = good;
    // "startxref" and its newline take 10 characters, so this overwrites the first three digits of
    // the offset.
    badStart.replace(badStart.rfind("startxref\n") + 10, 3, "999");
    std::string hugeLength = good;
    const size_t at = hugeLength.find("/Length ");
    // The 8 characters of "/Length " are skipped and the number is replaced up to the next space.
    // The longer number also moves everything behind it, so later offsets are wrong as well.
    hugeLength.replace(at, hugeLength.find(' ', at + 8) - at, "/Length 999999999");
    std::string negLength = good;
    // The position found in hugeLength before its change is valid here, because both strings began
    // as copies of good.
    negLength.replace(at, negLength.find(' ', at + 8) - at, "/Length -5");
    const Case cases[] = {
        {shifted, 2, "offsets off by one line"},
        {noXref, 2, "no cross-reference table"},
        {noTrailer, 2, "no trailer: the catalog is found by its type"},
        {typeless, -1, "no trailer and no object typed as the catalog"},
        {badStart, 2, "startxref points nowhere"},
        {hugeLength, 2, "absurd stream length"},
        {negLength, 2, "negative stream length"},
        {"%PDF-1.4\n" + std::string(5000, 'x'), -1, "no objects"},
        {std::string(), -1, "nothing"},
        {std::string(1 << 16, '\0'), -1, "zeros"},
    };
    // CUPS reads every line of standard error as a status message: the parser stays silent.
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TestDocument doc(c.bytes);
        if (c.pages < 0) {
            EXPECT_FALSE(doc);
            continue;
        }
        ASSERT_TRUE(doc);
        EXPECT_EQ(CGPDFDocumentGetNumberOfPages(doc.get()), size_t(c.pages));
        PDFCatalog cat(doc.get(), nullptr);
        ASSERT_EQ(cat.GetNumWalkedPages(), c.pages);
        // Reading the second page's own height shows that the page was recovered, not just
        // counted.
        EXPECT_DOUBLE_EQ(cat.GetPage(2)->GetMediaBox()->y2, 500);
        // Exactly these three operators must come back, also where /Length is absurd or negative:
        // the stream has to end at its real end and not run on into the objects behind it.
        EXPECT_EQ(operators(cat.GetPage(1)->GetContents()),
                  (std::vector<std::string>{"m", "l", "S"}));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PDFDamagedInput, AFileCutShortKeepsThePagesItStillHolds)
{
    const std::string good = PDFTestWriter::SimpleDocument(
        {"/MediaBox [0 0 200 300]", "/MediaBox [0 0 400 500]"}, {"0 0 m 1 1 l S", "q Q"});
    // Cut inside the second page's content stream: its page object never arrives.
    const std::string cut = good.substr(0, good.find("q Q"));
    TestDocument doc(cut);
    ASSERT_TRUE(doc);
    // The count follows the page objects that survived, not the two pages the whole document had.
    EXPECT_EQ(CGPDFDocumentGetNumberOfPages(doc.get()), 1u);
    PDFCatalog cat(doc.get(), nullptr);
    ASSERT_EQ(cat.GetNumWalkedPages(), 1);
    EXPECT_DOUBLE_EQ(cat.GetPage(1)->GetMediaBox()->y2, 300);
    EXPECT_EQ(operators(cat.GetPage(1)->GetContents()), (std::vector<std::string>{"m", "l", "S"}));
    EXPECT_EQ(cat.GetPage(2), nullptr);
}

TEST(PDFDamagedInput, MutatedDocumentsReplay)
{
    // Fixed seeds: each run replays the same damaged files.
    const std::string whole = cairo_document(2);
    uint32_t state = 12345;
    auto next = [&state] {
        // A linear congruential generator that relies on unsigned wraparound at 32 bits. The shift
        // drops the low 8 bits, which repeat after short periods in such a generator.
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    testing::internal::CaptureStderr();
    for (int round = 0; round < 150; ++round) {
        std::string bytes = whole;
        // Between 1 and 12 bytes are replaced in a round, fewer if a position is drawn twice.
        const int flips = 1 + int(next() % 12);
        for (int i = 0; i < flips; ++i) {
            // The right side of an assignment is evaluated first since C++17: the first number
            // drawn is the new byte, the second its position. Exchanging them would replay
            // different files.
            bytes[next() % bytes.size()] = char(next() & 0xff);
        }
        TestDocument doc(bytes);
        if (doc) {
            walk_document(doc.get());
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PDFDamagedInput, EncryptedWithEmptyUserPassword)
{
    const std::string plain = PDFTestWriter::SimpleDocument({"/MediaBox [0 0 200 300]"},
                                                            {"(secret text) Tj"});
    QPDF source;
    source.setSuppressWarnings(true);
    // QPDF reads from this memory without copying it, so plain must outlive source and both
    // writers.
    source.processMemoryFile("plain", plain.data(), plain.size());
    QPDFWriter writer(source);
    writer.setOutputMemory();
    // The empty first password is the user's, which a reader can try without asking anyone. The
    // last two flags encrypt the metadata too and choose AES.
    writer.setR4EncryptionParametersInsecure("", "owner", true, true, true, true, true, true,
                                             qpdf_r3p_full, true, true);
    writer.write();
    std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
    const std::string encrypted(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
    // The text must not be legible in the raw bytes; otherwise finding it below would say nothing
    // about decoding.
    ASSERT_EQ(encrypted.find("secret"), std::string::npos);

    TestDocument doc(encrypted);
    ASSERT_TRUE(doc);
    PDFCatalog cat(doc.get(), nullptr);
    ASSERT_EQ(cat.GetNumWalkedPages(), 1);
    PDFStream* contents = cat.GetPage(1)->GetContents();
    Lexer lexer(contents);
    Object s;
    lexer.getObj(&s);
    ASSERT_TRUE(s.isString());
    // The stream's first object is the string operand of Tj, and it must come out in clear text.
    EXPECT_STREQ(s.getString()->getCString(), "secret text");
    s.free();

    // With a user password the program cannot give, there is no document.
    QPDFWriter locked(source);
    locked.setOutputMemory();
    locked.setR4EncryptionParametersInsecure("user", "owner", true, true, true, true, true, true,
                                             qpdf_r3p_full, true, true);
    locked.write();
    std::shared_ptr<Buffer> lockedOut = locked.getBufferSharedPointer();
    TestDocument refused(std::string(reinterpret_cast<const char*>(lockedOut->getBuffer()),
                                     lockedOut->getSize()));
    EXPECT_FALSE(refused);
}

TEST(PDFPlatformParser, StableHandlesAndNullHandles)
{
    TestDocument doc(PDFTestWriter::SimpleDocument({"/MediaBox [0 0 1 1]"}, {""}));
    ASSERT_TRUE(doc);
    CGPDFDictionaryRef pages1 = nullptr, pages2 = nullptr;
    ASSERT_TRUE(CGPDFDictionaryGetDictionary(doc.Catalog(), "Pages", &pages1));
    ASSERT_TRUE(CGPDFDictionaryGetDictionary(doc.Catalog(), "Pages", &pages2));
    // Equal pointers, not just equal contents: code may compare dictionaries by handle, as the
    // page order tests above do.
    EXPECT_EQ(pages1, pages2);
    CGPDFDictionaryRef parent = nullptr;
    ASSERT_TRUE(CGPDFDictionaryGetDictionary(doc.PageDict(1), "Parent", &parent));
    EXPECT_EQ(parent, pages1);  // reached another way: the same handle

    CGPDFInteger i = 0;
    CGPDFReal r = 0;
    const char* name = nullptr;
    CGPDFObjectRef obj = nullptr;
    EXPECT_EQ(CGPDFObjectGetType(nullptr), kCGPDFObjectTypeNull);
    EXPECT_EQ(CGPDFArrayGetCount(nullptr), 0u);
    EXPECT_EQ(CGPDFDictionaryGetCount(nullptr), 0u);
    // Lookups on a null handle report failure by returning false, so a caller can chain them
    // without testing each handle first.
    EXPECT_FALSE(CGPDFDictionaryGetInteger(nullptr, "Count", &i));
    EXPECT_FALSE(CGPDFDictionaryGetObject(nullptr, "Count", &obj));
    EXPECT_FALSE(CGPDFArrayGetNumber(nullptr, 0, &r));
    EXPECT_EQ(CGPDFStreamGetDictionary(nullptr), nullptr);
    CGPDFDataFormat format = 5;
    EXPECT_EQ(CGPDFStreamCopyData(nullptr, &format), nullptr);
    EXPECT_TRUE(CGPDFDictionaryGetInteger(pages1, "Count", &i));
    EXPECT_EQ(i, 1);
    // /Count is a number, so asking for a name fails, while the same entry can be read both as an
    // integer and as a real.
    EXPECT_FALSE(CGPDFDictionaryGetName(pages1, "Count", &name));
    EXPECT_TRUE(CGPDFDictionaryGetNumber(pages1, "Count", &r));
    EXPECT_DOUBLE_EQ(r, 1.0);
    EXPECT_EQ(CGPDFDocumentGetPage(doc.get(), 0), nullptr);
    EXPECT_EQ(CGPDFDocumentGetPage(doc.get(), 2), nullptr);
    // A page keeps its document alive while it is retained.
    CGPDFPageRef page = CGPDFPageRetain(CGPDFDocumentGetPage(doc.get(), 1));
    EXPECT_EQ(CGPDFPageGetDocument(page), doc.get());
    // Balances the retain above. The page returned by CGPDFDocumentGetPage itself is not owned by
    // the caller.
    CGPDFPageRelease(page);
}
