// PDF functions: sampled, exponential, stitching and calculator functions, and the malformed
// definitions that must give no function rather than a crash or an exit.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Function.h"
#include "InterpTestSupport.h"
#include "SampledFunction.h"

using interptest::MakeStreamObject;
using interptest::ParseValue;

namespace {

// Parses the text into an Object and hands it to Function::parse; the result is owned by the
// returned pointer, which is null when the definition is refused. The Object is freed before the
// return, so the tests evaluate a function that has outlived its definition and may not lean on
// it.
std::unique_ptr<Function> FromDict(const std::string& text)
{
    Object obj;
    ParseValue(text, &obj);
    Function* f = Function::parse(&obj);
    obj.free();
    return std::unique_ptr<Function>(f);
}

// Works as FromDict does, but with a stream object: the data carries the sample table of a type 0
// function or the program text of a type 4 one. Neither type can be built from a bare dictionary.
std::unique_ptr<Function> FromStream(const std::string& dict, const std::string& data)
{
    Object obj;
    MakeStreamObject(dict, data, &obj);
    Function* f = Function::parse(&obj);
    obj.free();
    return std::unique_ptr<Function>(f);
}

// Gives the first output for one input. Both arrays have funcMaxOutputs entries whatever the
// function's real sizes, and start at zero. The function must not be null, so callers assert that
// first; transform reports no error here, which leaves the value as the only thing to check.
double Eval1(Function* f, double x)
{
    double in[funcMaxOutputs] = {x};
    double out[funcMaxOutputs] = {};
    f->transform(in, out);
    return out[0];
}

// The number of pairs in the range sets how many values are taken off the stack as outputs, and
// each is clamped to its pair. With the default [0 1] a result of 1.4 comes out as 1, so a test
// that expects larger values has to pass a wider range.
std::unique_ptr<Function> Calc(const std::string& program, const std::string& range = "[0 1]",
                               const std::string& domain = "[0 1]")
{
    return FromStream("<< /FunctionType 4 /Domain " + domain + " /Range " + range + " >>",
                      program);
}

}  // namespace

TEST(Functions, ExponentialClampsItsInput)
{
    // The result is C0 + x^N (C1 - C0), here x squared. Clamping shows in the two outer inputs: 3
    // becomes 1 and gives 1 instead of 9, and -1 becomes 0 and gives 0 instead of 1.
    auto f = FromDict("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getType(), 2);
    EXPECT_DOUBLE_EQ(Eval1(f.get(), 0.5), 0.25);
    EXPECT_DOUBLE_EQ(Eval1(f.get(), 3), 1.0);
    EXPECT_DOUBLE_EQ(Eval1(f.get(), -1), 0.0);

    // Without C0 and C1 the function is x^N of one output.
    auto g = FromDict("<< /FunctionType 2 /Domain [0 1] /N 1 >>");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->getOutputSize(), 1);
    EXPECT_DOUBLE_EQ(Eval1(g.get(), 0.3), 0.3);
}

TEST(Functions, StitchingHandsEncodedInputToTheRightPiece)
{
    // One bound makes two pieces, and Encode holds a pair for each. The pieces start at 0 and 10,
    // so the result tells which one answered. An input equal to the bound belongs to the upper
    // piece, and the top of the domain to the last one.
    auto f = FromDict(
        "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
        "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"
        "<< /FunctionType 2 /Domain [0 1] /C0 [10] /C1 [11] /N 1 >> ] >>");
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(Eval1(f.get(), 0.5), 10.0);  // second piece, encoded to 0
    EXPECT_DOUBLE_EQ(Eval1(f.get(), 0.25), 0.5);  // first piece, encoded to 0.5
    EXPECT_DOUBLE_EQ(Eval1(f.get(), 1.0), 11.0);

    // The original goes first, so a copy that merely shared its pieces would read freed memory.
    // 0.75 lies halfway through the second piece, is encoded to 0.5 and gives 10 + 0.5.
    std::unique_ptr<Function> copy(f->copy());
    f.reset();
    EXPECT_DOUBLE_EQ(Eval1(copy.get(), 0.75), 10.5);
}

TEST(Functions, SampledInterpolatesAndFallsBackAtTheTop)
{
    // Bytes 0 and 255 become the samples 0 and 1. An input of 1.0 lands on the last sample, which
    // has no upper neighbour, so interpolation must not reach for a third one. 7.0 is clamped to
    // the domain and takes the same path.
    auto f = FromStream("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] "
                        "/BitsPerSample 8 >>",
                        std::string("\x00\xff", 2));
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(Eval1(f.get(), 0.5), 0.5);
    EXPECT_DOUBLE_EQ(Eval1(f.get(), 1.0), 1.0);
    EXPECT_DOUBLE_EQ(Eval1(f.get(), 7.0), 1.0);

    // Two inputs, bilinear: samples (0,0)=0 (1,0)=1 (0,1)=1 (1,1)=0 at 8 bits.
    auto g = FromStream("<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] "
                        "/BitsPerSample 8 >>",
                        std::string("\x00\xff\xff\x00", 4));
    ASSERT_NE(g, nullptr);
    // At the centre the four corners weigh a quarter each: (0 + 1 + 1 + 0) / 4 = 0.5. The corner
    // (1,0) asked for afterwards is a sample itself and comes back unmixed.
    double in[funcMaxOutputs] = {0.5, 0.5};
    double out[funcMaxOutputs] = {};
    g->transform(in, out);
    EXPECT_DOUBLE_EQ(out[0], 0.5);
    in[0] = 1;
    in[1] = 0;
    g->transform(in, out);
    EXPECT_DOUBLE_EQ(out[0], 1.0);
}

TEST(Functions, SampleWidthsAndShortData)
{
    // bits and size go into the dictionary, and want is the whole table expected after parsing:
    // each raw sample divided by the largest value its width can hold, 2^bits - 1.
    struct Case {
        int bits;
        int size;
        std::string data;
        std::vector<double> want;
        const char* why;
    };
    // Samples are packed from the high bit down without regard to byte borders. 0x1b is 00 01 10
    // 11, so the 2-bit samples are 0, 1, 2 and 3 over 3; the bytes 80 0f ff split into 0x800 and
    // 0xfff, or 2048 and 4095 over 4095. Data that run out do not refuse the function: the missing
    // bytes count as 255.
    const Case cases[] = {
        {16, 1, std::string("\xff\xff", 2), {1.0}, "16-bit all ones"},
        {4, 4, std::string("\x0f\xf0", 2), {0, 1, 1, 0}, "4-bit samples run across bytes"},
        {32, 1, std::string("\xff\xff\xff\xff", 4), {1.0}, "32-bit all ones"},
        {2, 4, std::string("\x1b", 1), {0, 1.0 / 3, 2.0 / 3, 1}, "2-bit samples"},
        {8, 2, std::string("\x00", 1), {0, 1.0}, "8-bit data end reads as 255"},
        {4, 2, std::string(), {1.0, 1.0}, "4-bit data end reads as 255"},
        {12, 2, std::string("\x80\x0f\xff", 3), {2048.0 / 4095, 1.0}, "12-bit samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto f = FromStream("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [" +
                                std::to_string(c.size) + "] /BitsPerSample " +
                                std::to_string(c.bits) + " >>",
                            c.data);
        ASSERT_NE(f, nullptr);
        // The cast is unchecked and holds because a type 0 definition was parsed. The count is
        // asserted before the loop so that the loop cannot index past the table.
        auto* s = static_cast<SampledFunction*>(f.get());
        ASSERT_EQ(s->getSampleCount(), int(c.want.size()));
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_NEAR(s->getSamples()[i], c.want[i], 1e-12) << "sample " << i;
        }
    }
}

// Mapping an input onto the table divides by the width of the domain, which is 0 here, so an
// unguarded index could come out infinite or not a number.
TEST(Functions, ZeroWidthDomainStaysInsideTheTable)
{
    // A range far wider than the samples: a read outside the table would not be clamped away.
    auto f = FromStream("<< /FunctionType 0 /Domain [0 0] /Range [-100 100] /Size [3] "
                        "/BitsPerSample 8 >>",
                        std::string("\x10\x20\x30", 3));
    ASSERT_NE(f, nullptr);
    // NaN compares false with everything, so a clamp made of plain comparisons lets it through;
    // 1e300 would overflow an integer index if it were not clamped first.
    for (double x : {0.0, 0.5, -1.0, 1e300, double(NAN)}) {
        SCOPED_TRACE(x);
        // The first sample, 16, maps to about -87.45 and the last, 48, to about -62.35. Any mix of
        // samples inside the table lies between them; the 1e-9 allows for rounding.
        const double y = Eval1(f.get(), x);
        // Range low + sample / 255 x (high - low): somewhere between the first and the last.
        EXPECT_GE(y, -100.0 + 200.0 * 0x10 / 255.0 - 1e-9);
        EXPECT_LE(y, -100.0 + 200.0 * 0x30 / 255.0 + 1e-9);
    }
}

TEST(Functions, IdentityAndCopiesAreIndependent)
{
    // The identity function is asked for by a name object instead of a dictionary, and reports
    // type -1.
    Object name;
    name.initName("Identity");
    std::unique_ptr<Function> id(Function::parse(&name));
    name.free();
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->getType(), -1);
    double in[funcMaxOutputs];
    double out[funcMaxOutputs];
    // Neither array is initialised, so every input gets a value before transform reads it. Looking
    // at index 31, which must hold 31 x 0.5 = 15.5, shows that values far beyond the first are
    // passed on.
    for (int i = 0; i < funcMaxOutputs; ++i) {
        in[i] = i * 0.5;
    }
    id->transform(in, out);
    EXPECT_EQ(out[31], 15.5);

    auto f = FromStream("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] "
                        "/BitsPerSample 8 >>",
                        std::string("\x00\xff", 2));
    ASSERT_NE(f, nullptr);
    // As with the stitched function, the copy must hold its own sample table, since the original
    // is gone when it is evaluated.
    std::unique_ptr<Function> copy(f->copy());
    f.reset();
    EXPECT_DOUBLE_EQ(Eval1(copy.get(), 0.25), 0.25);
}

TEST(Functions, MalformedDefinitionsGiveNoFunction)
{
    struct Case {
        const char* dict;
        const char* why;
    };
    // These go in as bare dictionaries, which is itself the fault in the last two. The limit on
    // outputs matters to callers: they pass arrays of funcMaxOutputs entries, and a function with
    // more outputs would write past their end.
    const Case dicts[] = {
        {"<< /FunctionType 5 /Domain [0 1] >>", "unknown type"},
        {"<< /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>", "no type"},
        {"<< /FunctionType 2.0 /Domain [0 1] /N 1 >>", "a real type"},
        {"<< /FunctionType 2 /Domain 1 /N 1 >>", "Domain not an array"},
        {"<< /FunctionType 2 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /N 1 >>", "9 inputs"},
        {"<< /FunctionType 2 /Domain [0 /a] /N 1 >>", "a name in Domain"},
        {"<< /FunctionType 2 /Domain [0 1] /N 1 /Range [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 "
         "0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 "
         "0 1] >>",
         "33 outputs"},
        {"<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
         "0 0 0 0 0 0 0 0 0 0 0] /C1 [1] >>",
         "33 C0 values"},
        {"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] >>", "no exponent"},
        {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1] /N 1 >>", "C1 shorter than C0"},
        {"<< /FunctionType 2 /Domain [0 1 0 1] /N 1 >>", "two inputs to an exponential"},
        {"<< /FunctionType 3 /Domain [0 1] /Functions [] /Bounds [] /Encode [] >>",
         "no subfunctions"},
        {"<< /FunctionType 3 /Domain [0 1] /Functions 5 /Bounds [] /Encode [0 1] >>",
         "Functions not an array"},
        {"<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions "
         "[<< /FunctionType 2 /Domain [0 1 0 1] /N 1 >>] >>",
         "a subfunction of two inputs"},
        {"<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [7] >>",
         "a subfunction that is no function"},
        {"<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1] /Functions "
         "[<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 >>] >>",
         "Encode too short"},
        {"<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions "
         "[<< /FunctionType 2 /Domain [0 1] /N 1 >> "
         "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >>] >>",
         "pieces with different output counts"},
        {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>",
         "a sampled function that is no stream"},
        {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "a calculator that is no stream"},
    };
    for (const Case& c : dicts) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(FromDict(c.dict), nullptr);
    }

    // These are real streams, and their 16 bytes are not what gets them refused, as short data is
    // filled up with 255. The large sizes must be caught by arithmetic before any allocation:
    // 65536 cubed is 2^48 and wraps to 0 in 32 bits, while 16384 x 16384 samples of 4 outputs are
    // 2^30 values.
    const Case sampled[] = {
        {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size 2 /BitsPerSample 8 >>",
         "Size not an array"},
        {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [0] /BitsPerSample 8 >>",
         "a size of 0"},
        {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2.5] /BitsPerSample 8 >>",
         "a real size"},
        {"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>",
         "Size shorter than the inputs"},
        {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 0 >>",
         "0 bits"},
        {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 33 >>",
         "33 bits"},
        {"<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 >>", "no Range"},
        {"<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1] /Size [65536 65536 65536] "
         "/BitsPerSample 8 >>",
         "a sample count beyond 32 bits"},
        {"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [16384 16384] "
         "/BitsPerSample 8 >>",
         "a sample count that the allocator would refuse by ending the process"},
        {"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [4096 2048] "
         "/BitsPerSample 8 >>",
         "8 million samples"},
    };
    for (const Case& c : sampled) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(FromStream(c.dict, std::string(16, '\0')), nullptr);
    }
}

TEST(Functions, StitchingNestedWithoutEndIsRefused)
{
    const std::string leaf = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
    // Each level wraps the function so far as the single piece of a new one. Without bounds and
    // with Encode [0 1] a level passes its input on unchanged, so 0.25 must come out of five
    // levels as 0.25.
    auto nest = [&](int levels) {
        std::string s = leaf;
        for (int i = 0; i < levels; ++i) {
            s = "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [" + s +
                "] >>";
        }
        return s;
    };
    auto shallow = FromDict(nest(5));
    ASSERT_NE(shallow, nullptr);
    EXPECT_DOUBLE_EQ(Eval1(shallow.get(), 0.25), 0.25);
    // The depth limit is only pinned down to lie between 5 and 40 levels. Without one, a deeply
    // nested definition could exhaust the call stack.
    EXPECT_EQ(FromDict(nest(40)), nullptr);
}

TEST(CalculatorFunctions, Operators)
{
    // in is the function's input, which the program finds on its stack. Programs that work on
    // constants pop it first, and want is compared with the value left on top.
    struct Case {
        const char* program;
        double in;
        double want;
    };
    // Right shifts fill with zeros: -8 is 4294967288 unsigned, and over 16 gives 268435455.
    // Integer results that do not fit 32 bits become reals: 2147483647 + 1 is 2147483648, halved
    // to stay inside the range used below. A roll by 1 turns 1 2 3 into 3 1 2, and a roll of three
    // by 4 does the same. Halves round away from zero.
    const Case cases[] = {
        {"{ dup mul }", 0.5, 0.25},
        {"{ pop .5 }", 0, 0.5},
        {"{ pop 90 sin }", 0, 1},
        {"{ pop 0 cos }", 0, 1},
        {"{ pop 1 1 atan }", 0, 45},
        {"{ pop -1 0 atan }", 0, 270},
        {"{ pop 0 -1 atan }", 0, 180},
        {"{ pop 1 3 bitshift }", 0, 8},
        {"{ pop 8 -2 bitshift }", 0, 2},
        {"{ pop 1 32 bitshift }", 0, 1},      // counts are taken modulo 32
        {"{ pop 1 33 bitshift }", 0, 2},
        {"{ pop 256 -40 bitshift }", 0, 1},
        {"{ pop 1 -2147483648 bitshift }", 0, 1},
        {"{ pop -8 -4 bitshift }", 0, 268435455},
        {"{ pop 7 2 idiv }", 0, 3},
        {"{ pop -7 2 idiv }", 0, -3},
        {"{ pop -7 2 mod }", 0, -1},
        {"{ pop -2.5 round }", 0, -3},
        {"{ pop 2.5 round }", 0, 3},
        {"{ pop -2.5 truncate }", 0, -2},
        {"{ pop -2.5 floor }", 0, -3},
        {"{ pop -2.5 ceiling }", 0, -2},
        {"{ pop -2.7 cvi }", 0, -2},
        {"{ pop 3 cvr 2 div }", 0, 1.5},
        {"{ pop -4 abs }", 0, 4},
        {"{ pop -4.5 abs }", 0, 4.5},
        {"{ pop 3 neg }", 0, -3},
        {"{ pop 2 10 exp }", 0, 1024},
        {"{ pop 100 log }", 0, 2},
        {"{ pop 1 ln }", 0, 0},
        {"{ pop 16 sqrt }", 0, 4},
        {"{ pop 5 3 sub }", 0, 2},
        {"{ pop 5 3 exch sub }", 0, -2},
        {"{ pop 12 10 and }", 0, 8},
        {"{ pop 12 10 or }", 0, 14},
        {"{ pop 12 10 xor }", 0, 6},
        {"{ pop 0 not }", 0, -1},
        {"{ pop 1 2 3 2 index }", 0, 1},
        {"{ pop 1 2 3 2 copy add add add add }", 0, 11},
        {"{ pop 1 2 3 3 1 roll pop pop }", 0, 3},
        {"{ pop 1 2 3 3 -1 roll pop pop }", 0, 2},
        {"{ pop 1 2 3 3 4 roll pop pop }", 0, 3},
        {"{ pop 1 2 3 }", 0, 3},
        {"{ pop 2147483647 1 add 2 div }", 0, 1073741824.0},
        {"{ pop 65536 65536 mul 65536 div }", 0, 65536},
        {"{ pop -2147483648 neg 2 div }", 0, 1073741824.0},
        {"{ pop -2147483648 abs 2 div }", 0, 1073741824.0},
        {"{ 0.5 gt { 1 } { 0 } ifelse }", 0.7, 1},
        {"{ 0.5 gt { 1 } { 0 } ifelse }", 0.3, 0},
        {"{ dup 0.5 lt { pop 9 } if }", 0.2, 9},
        {"{ dup 0.5 lt { pop 9 } if }", 0.8, 0.8},
        {"{ pop 1 1 eq { 5 } { 6 } ifelse }", 0, 5},
        {"{ pop 1 1.0 ne { 5 } { 6 } ifelse }", 0, 6},
        {"{ pop true false or { 5 } { 6 } ifelse }", 0, 5},
        {"{ pop 2 1 ge 1 1 le and { 5 } { 6 } ifelse }", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // The range is wide enough for every expected value, so that clamping cannot hide a wrong
        // result, and the domain leaves the inputs as they are.
        auto f = Calc(c.program, "[-2000000000 2000000000]", "[-10 10]");
        ASSERT_NE(f, nullptr);
        EXPECT_NEAR(Eval1(f.get(), c.in), c.want, 1e-9);
    }
}

TEST(CalculatorFunctions, RangeClampsOutputs)
{
    auto f = Calc("{ 2 mul }");
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(Eval1(f.get(), 0.7), 1.0);
    auto g = Calc("{ pop -1 sqrt }");  // no number: the low end
    ASSERT_NE(g, nullptr);
    EXPECT_DOUBLE_EQ(Eval1(g.get(), 0.7), 0.0);

    // Two outputs are popped last first.
    auto h = Calc("{ dup 2 mul }", "[0 10 0 10]");
    ASSERT_NE(h, nullptr);
    // 3 is pushed first and 6 second, so 6 is on top and must go to the last output. Filling the
    // outputs in popping order would swap them.
    double in[funcMaxOutputs] = {3};
    double out[funcMaxOutputs] = {};
    h->transform(in, out);
    EXPECT_DOUBLE_EQ(out[0], 3);
    EXPECT_DOUBLE_EQ(out[1], 6);
}

TEST(CalculatorFunctions, ProgramErrorsStayHarmless)
{
    // These programs are well formed and must parse; the trouble appears only when they run. Some
    // turn on integer limits: -2147483648 divided by -1 does not fit 32 bits and can trap in
    // hardware, and 1000000 squared twice is 1e24, far beyond what cvi can convert to an integer.
    const char* programs[] = {
        "{ pop pop pop pop }",           // empty stack
        "{ 1 0 idiv }",                   // division by zero
        "{ 1 0 mod }",
        "{ 0 0 roll }",                   // roll of nothing
        "{ 5 1 roll }",                   // roll deeper than the stack
        "{ 50 index }",                   // index below the stack
        "{ -1 index }",
        "{ -3 copy }",
        "{ 90 copy }",
        "{ exch exch exch }",
        "{ dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup "
        "dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup "
        "dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup "
        "dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup dup "
        "dup dup dup dup dup dup dup dup dup dup dup dup dup dup 64 copy }",  // full stack
        "{ true 3 add }",                 // a bool as a number
        "{ 1.5 2 and }",
        "{ pop -2147483648 -1 idiv }",
        "{ pop 1000000 dup mul dup mul cvi }",
    };
    // A sound function evaluated between the broken ones: each run starts on a fresh stack, so
    // an error can leave nothing behind for it.
    auto sound = Calc("{ 2 mul 1 add }", "[-1000 1000]");
    ASSERT_NE(sound, nullptr);
    for (const char* p : programs) {
        SCOPED_TRACE(p);
        auto f = Calc(p, "[-2000000000 2000000000]");
        ASSERT_NE(f, nullptr);
        // No particular value is demanded after an error, only a finite one within the range. The
        // second run must agree with the first, which would fail if an answer came from leftover
        // or uninitialised stack contents.
        const double y = Eval1(f.get(), 0.5);
        EXPECT_TRUE(std::isfinite(y) && y >= -2e9 && y <= 2e9) << y;
        EXPECT_EQ(Eval1(f.get(), 0.5), y) << "the same answer every time";
        // 2 x 0.25 + 1 = 1.5, whatever the program before it did.
        EXPECT_EQ(Eval1(sound.get(), 0.25), 1.5);
    }
}

TEST(CalculatorFunctions, MalformedProgramsAreRefused)
{
    // Unlike the errors above, these are faults of syntax, found while the program is read, so
    // there is no function to evaluate. A block is only accepted together with the operator that
    // uses it: one block before if, two before ifelse.
    const char* programs[] = {
        "dup mul }",               // no opening brace
        "{ dup frobnicate }",      // unknown word
        "{ dup mul",               // data ends before the closing brace
        "{ 1 { 2 } ifelse }",      // ifelse after one block
        "{ 1 { 2 } { 3 } if }",    // if after two blocks
        "{ 1 { 2 } }",             // a block with neither if nor ifelse
        "",
    };
    for (const char* p : programs) {
        SCOPED_TRACE(p);
        EXPECT_EQ(Calc(p), nullptr);
    }
    // A stream without Range has no outputs.
    EXPECT_EQ(FromStream("<< /FunctionType 4 /Domain [0 1] >>", "{ }"), nullptr);
}

TEST(CalculatorFunctions, NestingDepthIsBounded)
{
    // Builds blocks inside blocks, each run because true stands before it. The innermost one adds
    // 2 to the 1 pushed at the start, so the result is 3 only if every level was entered.
    auto nest = [](int levels) {
        std::string s = "{ pop 1 ";
        for (int i = 0; i < levels; ++i) {
            s += "true { ";
        }
        s += "2 add ";
        for (int i = 0; i < levels; ++i) {
            s += "} if ";
        }
        return s + "}";
    };
    auto shallow = Calc(nest(10), "[0 10]");
    ASSERT_NE(shallow, nullptr);
    EXPECT_DOUBLE_EQ(Eval1(shallow.get(), 0), 3);
    // Blocks nest in the text as deep as its writer likes, so the reader needs a limit of its own;
    // the test places it somewhere between 10 and 5000 levels.
    EXPECT_EQ(Calc(nest(5000), "[0 10]"), nullptr);

    // The copy has to carry the whole program, nested blocks included, as the original is
    // destroyed before it runs.
    std::unique_ptr<Function> copy(shallow->copy());
    shallow.reset();
    EXPECT_DOUBLE_EQ(Eval1(copy.get(), 0), 3);
}
