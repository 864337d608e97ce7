// PDF objects: ownership rules, lookups, and conversion from the platform parser (each shared
// value once, cycles cut, the low 32 bits of integers).
#include "Object.h"
#include "PDFTestDocument.h"
#include "gmem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using kv_test::PDFTestWriter;
using kv_test::TestDocument;

// A copy must outlive its source. Strings are checked by content and arrays by pointer, since
// copying an array object adds a reference to the same Array.
TEST(PDFObject, CopyAndFreeOwnership)
{
    Object s;
    s.initString(new GString("abc"));
    Object c;
    s.copy(&c);
    s.free();
    EXPECT_TRUE(s.isNone());
    ASSERT_TRUE(c.isString());
    EXPECT_STREQ(c.getString()->getCString(), "abc");
    c.free();

    Array* array = new Array();
    Object a;
    a.initArray(array);
    Object a2;
    a.copy(&a2);
    a.free();
    EXPECT_EQ(a2.getArray(), array);  // still alive with the second reference
    a2.free();

    Object r;
    r.initRef(4, 0);
    Object dest;
    dest.initInt(7);
    // Without a document to look in, fetch returns null and leaves the destination as it was, so
    // dest still holds its integer.
    EXPECT_EQ(r.fetch(nullptr, &dest), nullptr);
    EXPECT_TRUE(dest.isInt());
}

TEST(PDFObject, LookupsAndIndexBounds)
{
    Object d;
    d.initDict(new Dict());
    Object one, two;
    // The key is a fresh copy handed over to the dictionary; the test does not free it. The init
    // methods return the object itself, which lets the value be set within the call.
    d.dictAdd(copyString("K"), one.initInt(1));
    d.dictAdd(copyString("K"), two.initInt(2));
    Object v;
    EXPECT_EQ(d.dictLookup("K", &v)->getInt(), 1);  // the first entry wins
    v.free();
    EXPECT_TRUE(d.dictLookup("missing", &v)->isNull());
    d.free();

    Object a;
    a.initArray(new Array());
    Object n;
    a.arrayAdd(n.initInt(5));
    // An index on either side of the range gives a null object, not an error: with one element,
    // both -1 and 1 are outside.
    EXPECT_TRUE(a.arrayGet(-1, &v)->isNull());
    EXPECT_TRUE(a.arrayGet(1, &v)->isNull());
    EXPECT_EQ(a.arrayGet(0, &v)->getInt(), 5);
    a.free();

    Dict* empty = new Dict(nullptr);
    Array* emptyArray = new Array(nullptr);
    EXPECT_EQ(empty->getLength(), 0);
    EXPECT_EQ(emptyArray->getLength(), 0);
    // decRef reports the references left and does not delete the object, so the caller deletes it
    // at zero.
    EXPECT_EQ(empty->decRef(), 0);
    EXPECT_EQ(emptyArray->decRef(), 0);
    delete empty;
    delete emptyArray;
}

TEST(PDFObject, ConversionOfPlatformValues)
{
    PDFTestWriter w;
    // Reserve hands out an object number before the object's text exists, and Set supplies the
    // text once the numbers it mentions are known.
    const int catalog = w.Reserve();
    const int pages = w.Add("<< /Type /Pages /Kids [] /Count 0 >>");
    w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) +
                       " 0 R /Big 4294967297 /Neg -1 /R 2.5 /S (a\\000b) /N /Na#20me /B true"
                       " /A [1 (x) /y [2]] /Null null >>");
    TestDocument doc(w.Finish(catalog));
    ASSERT_TRUE(doc);
    Object cat;
    cat.initDict(doc.Catalog());
    ASSERT_TRUE(cat.isDict());
    Object v;
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1. The bits of -1 come through as -1.
    EXPECT_EQ(cat.dictLookup("Big", &v)->getInt(), 1);
    EXPECT_EQ(cat.dictLookup("Neg", &v)->getInt(), -1);
    EXPECT_DOUBLE_EQ(cat.dictLookup("R", &v)->getReal(), 2.5);
    cat.dictLookup("S", &v);
    ASSERT_TRUE(v.isString());
    // Compared by length, because a C string comparison would stop at the NUL in the middle.
    EXPECT_EQ(std::string(v.getString()->getCString(), size_t(v.getString()->getLength())),
              std::string("a\0b", 3));
    v.free();
    EXPECT_TRUE(cat.dictLookup("N", &v)->isName("Na me"));
    v.free();
    EXPECT_TRUE(cat.dictLookup("B", &v)->getBool());
    EXPECT_TRUE(cat.dictLookup("Null", &v)->isNull());  // a null entry is no entry
    cat.dictLookup("A", &v);
    ASSERT_TRUE(v.isArray());
    EXPECT_EQ(v.arrayGetLength(), 4);
    v.free();
    cat.dictLookup("Pages", &v);
    // The file holds a reference here, but the lookup gives the dictionary it leads to; isDict
    // also compares the name under Type.
    EXPECT_TRUE(v.isDict("Pages"));
    v.free();
    cat.free();
}

TEST(PDFObject, SharedStructuresConvertOnce)
{
    // Level i holds two references to level i + 1: 2^40 paths to the bottom.
    PDFTestWriter w;
    const int catalog = w.Reserve();
    const int pages = w.Add("<< /Type /Pages /Kids [] /Count 0 >>");
    int below = w.Add("<< /Leaf true >>");
    // Built from the bottom up: each turn wraps the object of the turn before and names it in L, R
    // and Arr, which gives 40 levels above one leaf.
    for (int i = 0; i < 40; ++i) {
        const std::string r = std::to_string(below) + " 0 R";
        below = w.Add("<< /L " + r + " /R " + r + " /Arr [" + r + " " + r + "] >>");
    }
    w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /Top " +
                       std::to_string(below) + " 0 R >>");
    TestDocument doc(w.Finish(catalog));
    ASSERT_TRUE(doc);
    const auto start = std::chrono::steady_clock::now();
    Object cat;
    cat.initDict(doc.Catalog());
    // The time limit tells one conversion per object from one per path: a walk down each path
    // would not end within the five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    Object top, l, r;
    cat.dictLookup("Top", &top);
    top.dictLookup("L", &l);
    top.dictLookup("R", &r);
    EXPECT_EQ(l.getDict(), r.getDict());  // one conversion, shared
    // Both lookups gave out a reference of their own, so l and r are freed separately although
    // they share one dictionary.
    l.free();
    r.free();
    top.free();
    cat.free();
}

TEST(PDFObject, CyclesAreCut)
{
    // A form whose resources list the form itself, and a dictionary that names itself.
    PDFTestWriter w;
    const int catalog = w.Reserve();
    const int pages = w.Add("<< /Type /Pages /Kids [] /Count 0 >>");
    // The form and its resources name each other, so one number must be known before either text
    // can be written.
    const int form = w.Reserve();
    const int res = w.Add("<< /XObject << /F " + std::to_string(form) + " 0 R >> >>");
    w.SetStream(form, "0 0 m", {}, "/Type /XObject /Subtype /Form /Resources " +
                                        std::to_string(res) + " 0 R");
    const int self = w.Reserve();
    w.Set(self, "<< /Me " + std::to_string(self) + " 0 R /A [" + std::to_string(self) +
                    " 0 R] >>");
    w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /Form " +
                       std::to_string(form) + " 0 R /Self " + std::to_string(self) + " 0 R >>");
    TestDocument doc(w.Finish(catalog));
    ASSERT_TRUE(doc);
    Object cat;
    cat.initDict(doc.Catalog());
    Object f, me;
    cat.dictLookup("Form", &f);
    ASSERT_TRUE(f.isStream());
    Object resources, xobjects, inner;
    f.streamGetDict()->lookup("Resources", &resources);
    ASSERT_TRUE(resources.isDict());
    resources.dictLookup("XObject", &xobjects);
    ASSERT_TRUE(xobjects.isDict());
    // The path runs from the form through Resources and XObject to F, which would be the form
    // again. That last step reads as null while the levels before it stay whole.
    EXPECT_TRUE(xobjects.dictLookup("F", &inner)->isNull());  // the way back is cut
    cat.dictLookup("Self", &me);
    ASSERT_TRUE(me.isDict());
    Object again;
    // The shortest ring: the entry leads straight back to the dictionary that holds it.
    EXPECT_TRUE(me.dictLookup("Me", &again)->isNull());
    // Each object filled by a lookup is freed here. Reference counts can reach zero only because
    // the ring was cut; objects that refer to each other would keep one another alive.
    inner.free();
    xobjects.free();
    resources.free();
    f.free();
    me.free();
    cat.free();
    // Every conversion freed: the leak checker of the sanitizer build holds us to it.
}
