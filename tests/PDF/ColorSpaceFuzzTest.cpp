// Random colour-space and function definitions built from pieces of real ones: parsing and
// converting them never reads or writes outside their tables (run it under the sanitizers).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "Function.h"
#include "GfxColorSpace.h"
#include "GfxImageColorMap.h"
#include "InterpTestSupport.h"

using interptest::MakeStreamObject;
using interptest::ParseValue;

namespace {

// The nesting level drives the shape: up to depth 4 a draw picks an atom (1 in 4), an array of up
// to five values (2 in 4) or a dictionary of up to four entries (1 in 4). From depth 5 on only
// atoms come out, which is what ends the recursion. Elements are chosen without regard to type, so
// most places a parser expects a number can hold a name, a string or another container.
std::string RandomValue(std::mt19937& rng, int depth)
{
    static const char* const atoms[] = {
        "0", "1", "-1", "2", "3", "4", "32", "33", "255", "256", "0.5", "-0.5", "1e3", "100000",
        "/DeviceGray", "/DeviceRGB", "/DeviceCMYK", "/Pattern", "/Indexed", "/Separation",
        "/DeviceN", "/CalRGB", "/CalGray", "/Lab", "/ICCBased", "/None", "/Identity", "/Spot",
        "<FF00FF>", "<00>", "()", "(abcdefghijklmnop)", "true", "null",
    };
    // Keys are those that functions and calibrated spaces look up. One dictionary can draw the
    // same key twice, so duplicates are part of the input.
    static const char* const keys[] = {
        "/FunctionType", "/Domain", "/Range", "/C0", "/C1", "/N", "/Functions", "/Bounds",
        "/Encode", "/Decode", "/Size", "/BitsPerSample", "/WhitePoint", "/BlackPoint", "/Gamma",
        "/Matrix",
    };
    const int kind = depth > 4 ? 0 : int(rng() % 4);
    if (kind == 0) {
        return atoms[rng() % (sizeof(atoms) / sizeof(atoms[0]))];
    }
    if (kind == 1 || kind == 2) {
        std::string s = "[";
        const int n = int(rng() % 6);
        for (int i = 0; i < n; ++i) {
            s += RandomValue(rng, depth + 1) + " ";
        }
        return s + "]";
    }
    std::string s = "<<";
    const int n = int(rng() % 5);
    for (int i = 0; i < n; ++i) {
        s += std::string(" ") + keys[rng() % (sizeof(keys) / sizeof(keys[0]))] + " " +
             RandomValue(rng, depth + 1);
    }
    return s + " >>";
}

// A colour-space array skeleton with random parameters, so that the family parsers are reached.
std::string RandomSpace(std::mt19937& rng)
{
    static const char* const families[] = {"/Indexed", "/Separation", "/DeviceN", "/Pattern",
                                           "/CalRGB",  "/CalGray",    "/Lab",     "/DeviceRGB"};
    // Parameters start at depth 1, since this outer array already counts as one level.
    std::string s = std::string("[") + families[rng() % 8];
    const int n = int(rng() % 5);
    for (int i = 0; i < n; ++i) {
        s += " " + RandomValue(rng, 1);
    }
    return s + "]";
}

// The fixed start gives a usable type, Domain and three-output Range, so a parser gets past the
// common entries. Random pieces then follow, which may repeat, contradict each other or be absent.
std::string RandomFunction(std::mt19937& rng)
{
    static const char* const types[] = {"2", "3"};
    std::string s = std::string("<< /FunctionType ") + types[rng() % 2] +
                    " /Domain [0 1] /Range [0 1 0 1 0 1]";
    // A stitching function of k parts needs k-1 bounds and 2k encode numbers. The one-part piece
    // fits "/Bounds []" with "/Encode [0 1]", the two-part piece fits "/Bounds [0.5]" with
    // "/Encode [0 1 0 1]", and free mixing also produces the mismatches.
    static const char* const extras[] = {
        " /C0 [0 0 0]", " /C1 [1 1 1]", " /N 2", " /N -1", " /Bounds [0.5]", " /Bounds []",
        " /Encode [0 1 0 1]", " /Encode [0 1]",
        " /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>]",
        " /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] "
        "/N 1 >>]",
    };
    const int n = int(rng() % 6);
    for (int i = 0; i < n; ++i) {
        s += extras[rng() % (sizeof(extras) / sizeof(extras[0]))];
    }
    return s + " >>";
}

// Runs a parsed space through direct conversion and then through image maps. Only red is compared.
// The rest of the work is done for the sanitizers, which watch the table accesses.
void Exercise(GfxColorSpace* cs, std::mt19937& rng)
{
    for (int round = 0; round < 8; ++round) {
        GfxColor c;
        for (int i = 0; i < gfxColorMaxComps; ++i) {
            // The range is -0x10000 to 0x1ffff, which is -1.0 to just under 2.0 when 0x10000 is
            // 1.0, so values on both sides of the legal interval occur. The cast to int comes
            // before the subtraction, because unsigned arithmetic would wrap instead of going
            // negative.
            c.c[i] = int(rng() % 0x30000) - 0x10000;
        }
        GfxGray gray;
        GfxRGB rgb;
        GfxCMYK cmyk;
        cs->getGray(&c, &gray);
        cs->getRGB(&c, &rgb);
        cs->getCMYK(&c, &cmyk);
        cs->getDefaultColor(&c);
        // The result starts uninitialised, so this also relies on each family, pattern spaces
        // included, writing its output.
        EXPECT_GE(rgb.r, 0);
        EXPECT_LE(rgb.r, 0x10000);
    }
    for (int bits : {1, 2, 4, 8, 16}) {
        Object none;
        none.initNull();
        // The map takes over the space it is given, while the caller still owns cs, hence the
        // copy.
        GfxImageColorMap map(bits, &none, cs->copy());
        if (!map.isOk()) {
            continue;
        }
        unsigned char samples[gfxColorMaxComps];
        for (int round = 0; round < 8; ++round) {
            for (unsigned char& s : samples) {
                // Samples use the whole byte at any depth: with one bit per component 200 is far
                // beyond the two valid codes and must still stay inside the lookup.
                s = static_cast<unsigned char>(rng());
            }
            GfxRGB rgb;
            map.getRGB(samples, &rgb);
        }
    }
}

}  // namespace

// Odd rounds use the skeletons and even rounds free values. The seed is fixed, so a failing text
// shown by the trace comes back on the next run.
TEST(ColorSpaceFuzz, RandomDefinitionsParseOrFailCleanly)
{
    std::mt19937 rng(4249);
    int parsed = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = i % 2 ? RandomSpace(rng) : RandomValue(rng, 0);
        SCOPED_TRACE(text);
        Object obj;
        ParseValue(text, &obj);
        std::unique_ptr<GfxColorSpace> cs(GfxColorSpace::parse(&obj));
        // The source object goes before the space is used, so a space that kept a pointer into it
        // would be caught here.
        obj.free();
        if (cs) {
            ++parsed;
            Exercise(cs.get(), rng);
            // Original and copy are both destroyed at the end of the round, so a table they
            // wrongly shared could be freed twice.
            std::unique_ptr<GfxColorSpace> copy(cs->copy());
            Exercise(copy.get(), rng);
        }
    }
    // Guards against an empty pass: if nearly everything were refused, the loop would prove
    // nothing.
    EXPECT_GT(parsed, 100);
}

TEST(ColorSpaceFuzz, RandomFunctionsTransformInsideTheirTables)
{
    std::mt19937 rng(3873);
    int parsed = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = i % 2 ? RandomFunction(rng) : RandomValue(rng, 0);
        SCOPED_TRACE(text);
        Object obj;
        ParseValue(text, &obj);
        std::unique_ptr<Function> f(Function::parse(&obj));
        obj.free();
        if (!f) {
            continue;
        }
        ++parsed;
        for (int round = 0; round < 8; ++round) {
            // Both arrays have the full size and every input is set, because the number of inputs
            // the parsed function reads is not checked first.
            double in[funcMaxOutputs];
            double out[funcMaxOutputs];
            for (double& v : in) {
                // Inputs run from -2.0 to 1.999, so many lie outside the [0 1] domain and have to
                // be clipped.
                v = double(int(rng() % 4000) - 2000) / 1000.0;
            }
            f->transform(in, out);
        }
    }
    EXPECT_GT(parsed, 50);
}

// Odd rounds build sampled functions (type 0), even rounds calculator programs (type 4). Both need
// stream data, which the text-only tests above cannot supply.
TEST(ColorSpaceFuzz, RandomSampledAndCalculatorStreams)
{
    std::mt19937 rng(3961);
    // The word list mixes operators with loose braces, malformed numbers and the limits of a
    // 32-bit integer. A count such as 40 before copy, index or roll asks for more than a short
    // program has on its stack.
    static const char* const words[] = {
        "abs", "add", "and", "atan", "bitshift", "ceiling", "copy", "cos", "cvi", "cvr", "div",
        "dup", "eq", "exch", "exp", "false", "floor", "ge", "gt", "idiv", "index", "le", "ln",
        "log", "lt", "mod", "mul", "ne", "neg", "not", "or", "pop", "roll", "round", "sin",
        "sqrt", "sub", "true", "truncate", "xor", "if", "ifelse", "{", "}", "0", "1", "-1", "3",
        "40", "2147483647", "-2147483648", ".5", "-", ".",
    };
    int parsed = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string dict;
        std::string data;
        const int m = 1 + int(rng() % 3);
        const int n = 1 + int(rng() % 4);
        std::string domain, range;
        for (int k = 0; k < m; ++k) {
            // About one domain in eight has zero width, where scaling an input by the width would
            // divide by zero.
            domain += rng() % 8 ? " 0 1" : " 0 0";
        }
        for (int k = 0; k < n; ++k) {
            range += " 0 1";
        }
        if (i % 2) {
            // The last two widths, 0 and 33, lie outside the widths the format allows.
            static const int bits[] = {1, 2, 4, 8, 12, 16, 24, 32, 0, 33};
            std::string size;
            for (int k = 0; k < m; ++k) {
                size += " " + std::to_string(int(rng() % 6));
            }
            dict = "<< /FunctionType 0 /Domain [" + domain + "] /Range [" + range + "] /Size [" +
                   size + "] /BitsPerSample " + std::to_string(bits[rng() % 10]) + " >>";
            // At most 63 bytes are supplied, often fewer than the dictionary promises: sizes 5, 5
            // and 5 with four outputs of 32 bits would need 2000.
            data.resize(rng() % 64);
            for (char& c : data) {
                c = static_cast<char>(rng());
            }
        } else {
            dict = "<< /FunctionType 4 /Domain [" + domain + "] /Range [" + range + "] >>";
            data = "{";
            const int count = int(rng() % 40);
            for (int k = 0; k < count; ++k) {
                data += std::string(" ") + words[rng() % (sizeof(words) / sizeof(words[0]))];
            }
            data += " }";
        }
        SCOPED_TRACE(dict + " " + data);
        Object obj;
        MakeStreamObject(dict, data, &obj);
        std::unique_ptr<Function> f(Function::parse(&obj));
        obj.free();
        if (!f) {
            continue;
        }
        ++parsed;
        std::unique_ptr<Function> copy(f->copy());
        for (int round = 0; round < 4; ++round) {
            double in[funcMaxOutputs];
            double out[funcMaxOutputs];
            for (double& v : in) {
                v = double(int(rng() % 3000) - 1000) / 1000.0;
            }
            copy->transform(in, out);
            for (int k = 0; k < copy->getOutputSize(); ++k) {
                // Range is [0 1] for each output, so results must be clipped to it. Written this
                // way the test also fails on NaN, for which both comparisons are false.
                EXPECT_TRUE(out[k] >= 0 && out[k] <= 1);
            }
        }
    }
    EXPECT_GT(parsed, 200);
}
