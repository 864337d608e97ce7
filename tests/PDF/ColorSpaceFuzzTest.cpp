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

using interptest::ParseValue;

namespace {

std::string RandomValue(std::mt19937& rng, int depth)
{
    static const char* const atoms[] = {
        "0", "1", "-1", "2", "3", "4", "32", "33", "255", "256", "0.5", "-0.5", "1e3", "100000",
        "/DeviceGray", "/DeviceRGB", "/DeviceCMYK", "/Pattern", "/Indexed", "/Separation",
        "/DeviceN", "/CalRGB", "/CalGray", "/Lab", "/ICCBased", "/None", "/Identity", "/Spot",
        "<FF00FF>", "<00>", "()", "(abcdefghijklmnop)", "true", "null",
    };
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
    std::string s = std::string("[") + families[rng() % 8];
    const int n = int(rng() % 5);
    for (int i = 0; i < n; ++i) {
        s += " " + RandomValue(rng, 1);
    }
    return s + "]";
}

std::string RandomFunction(std::mt19937& rng)
{
    static const char* const types[] = {"2", "3"};
    std::string s = std::string("<< /FunctionType ") + types[rng() % 2] +
                    " /Domain [0 1] /Range [0 1 0 1 0 1]";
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

void Exercise(GfxColorSpace* cs, std::mt19937& rng)
{
    for (int round = 0; round < 8; ++round) {
        GfxColor c;
        for (int i = 0; i < gfxColorMaxComps; ++i) {
            c.c[i] = int(rng() % 0x30000) - 0x10000;
        }
        GfxGray gray;
        GfxRGB rgb;
        GfxCMYK cmyk;
        cs->getGray(&c, &gray);
        cs->getRGB(&c, &rgb);
        cs->getCMYK(&c, &cmyk);
        cs->getDefaultColor(&c);
        EXPECT_GE(rgb.r, 0);
        EXPECT_LE(rgb.r, 0x10000);
    }
    for (int bits : {1, 2, 4, 8, 16}) {
        Object none;
        none.initNull();
        GfxImageColorMap map(bits, &none, cs->copy());
        if (!map.isOk()) {
            continue;
        }
        unsigned char samples[gfxColorMaxComps];
        for (int round = 0; round < 8; ++round) {
            for (unsigned char& s : samples) {
                s = static_cast<unsigned char>(rng());
            }
            GfxRGB rgb;
            map.getRGB(samples, &rgb);
        }
    }
}

}  // namespace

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
        obj.free();
        if (cs) {
            ++parsed;
            Exercise(cs.get(), rng);
            std::unique_ptr<GfxColorSpace> copy(cs->copy());
            Exercise(copy.get(), rng);
        }
    }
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
            double in[funcMaxOutputs];
            double out[funcMaxOutputs];
            for (double& v : in) {
                v = double(int(rng() % 4000) - 2000) / 1000.0;
            }
            f->transform(in, out);
        }
    }
    EXPECT_GT(parsed, 50);
}
