// Type 0 functions: samples stored output first, then input 0, input 1 and so on.
#include "SampledFunction.h"

#include <cstdint>

#include "GfxObjectUtil.h"
#include "Object.h"
#include "PDFStream.h"
#include "gmem.h"

// Evaluates a function by interpolating in a table of samples. The constructor checks the
// dictionary, derives the factors that turn inputs into table positions, and unpacks the whole bit
// stream into doubles from 0 to 1; ok becomes true only after the last sample is stored. transform
// then blends the samples around the input point and maps the result to the output interval. An
// early return leaves samples null, so transform must not run unless ok is set.
SampledFunction::SampledFunction(Object* funcObj, Dict* dict)
    : sampleSize(), encode(), decode(), inputMul(), idxMul(), nSamples(0), samples(nullptr),
      ok(false)
{
    if (!init(dict) || !funcObj->isStream()) {
        return;
    }
    // Without Range there would be no outputs.
    if (!hasRange || n < 1) {
        return;
    }
    PDFStream* str = funcObj->getStream();

    Object obj;
    dict->lookup("Size", &obj);
    if (!obj.isArray() || obj.arrayGetLength() != m) {
        obj.free();
        return;
    }
    for (int i = 0; i < m; ++i) {
        Object item;
        obj.arrayGet(i, &item);
        const bool good = item.isInt() && item.getInt() >= 1;
        if (good) {
            sampleSize[i] = item.getInt();
        }
        item.free();
        if (!good) {
            obj.free();
            return;
        }
    }
    obj.free();

    dict->lookup("BitsPerSample", &obj);
    // The limit of 32 also keeps the shifts by bits below within the 64-bit values they work on.
    if (!obj.isInt() || obj.getInt() < 1 || obj.getInt() > 32) {
        obj.free();
        return;
    }
    const int bits = obj.getInt();
    obj.free();

    for (int i = 0; i < m; ++i) {
        // By default the domain spans the whole table, from the first sample to the last. An
        // Encode array of the wrong length leaves this in place, while one with an entry that is
        // no number ends the construction.
        encode[i][0] = 0;
        encode[i][1] = sampleSize[i] - 1;
    }
    dict->lookup("Encode", &obj);
    if (obj.isArray() && obj.arrayGetLength() == 2 * m) {
        for (int i = 0; i < m; ++i) {
            if (!gfxutil::arrayNumber(&obj, 2 * i, &encode[i][0]) ||
                !gfxutil::arrayNumber(&obj, 2 * i + 1, &encode[i][1])) {
                obj.free();
                return;
            }
        }
    }
    obj.free();
    for (int i = 0; i < m; ++i) {
        // Table steps per unit of input: domain 0 to 1 with 5 samples gives 4, so an input of 0.3
        // lands at position 1.2.
        inputMul[i] = (encode[i][1] - encode[i][0]) / (domain[i][1] - domain[i][0]);
    }

    for (int j = 0; j < n; ++j) {
        decode[j][0] = range[j][0];
        decode[j][1] = range[j][1];
    }
    dict->lookup("Decode", &obj);
    if (obj.isArray() && obj.arrayGetLength() == 2 * n) {
        for (int j = 0; j < n; ++j) {
            if (!gfxutil::arrayNumber(&obj, 2 * j, &decode[j][0]) ||
                !gfxutil::arrayNumber(&obj, 2 * j + 1, &decode[j][1])) {
                obj.free();
                return;
            }
        }
    }
    obj.free();

    // The table size comes from the document: refuse it before anything is allocated.
    int64_t count = n;
    idxMul[0] = n;
    for (int i = 0; i < m; ++i) {
        count *= sampleSize[i];
        // Testing after each factor keeps the running product from growing through all dimensions
        // before it is refused.
        if (count > kSampledFunctionMaxSamples) {
            return;
        }
    }
    for (int i = 1; i < m; ++i) {
        // Each stride is the distance between neighbours along one input. With 3 outputs and sizes
        // 4 and 5 the strides are 3 and 12, so output 1 at position (2, 3) is sample 1 + 2 * 3 + 3
        // * 12 = 43.
        idxMul[i] = idxMul[i - 1] * sampleSize[i - 1];
    }
    nSamples = static_cast<int>(count);
    samples = static_cast<double*>(gmallocn(nSamples, sizeof(double)));

    str->reset();
    // The largest code maps to exactly 1: with 8 bits, 255 is divided by 255, not 256.
    const double scale = 1.0 / (bits == 32 ? 4294967295.0 : double((uint64_t(1) << bits) - 1));
    const uint64_t mask = (uint64_t(1) << bits) - 1;
    uint64_t buf = 0;
    int held = 0;
    for (int s = 0; s < nSamples; ++s) {
        uint64_t v;
        if (bits == 8) {
            v = static_cast<uint8_t>(str->getChar());
        } else if (bits == 16) {
            v = uint64_t(static_cast<uint8_t>(str->getChar())) << 8;
            v |= static_cast<uint8_t>(str->getChar());
        } else if (bits == 32) {
            v = 0;
            for (int b = 0; b < 4; ++b) {
                v = (v << 8) | static_cast<uint8_t>(str->getChar());
            }
        } else {
            // The bit stream runs on across samples; a missing byte reads as 255.
            while (held < bits) {
                const int c = str->getChar();
                buf = (buf << 8) | (c < 0 ? 0xffu : static_cast<unsigned>(c));
                held += 8;
            }
            // Takes the oldest bits first. With 12 bits, the bytes AB CD give ABC and leave D
            // behind; EF then completes DEF.
            v = (buf >> (held - bits)) & mask;
            held -= bits;
            buf &= (uint64_t(1) << held) - 1;
        }
        samples[s] = double(v) * scale;
    }
    str->close();
    ok = true;
}

// Copies the table as well, because each object frees its own samples.
SampledFunction::SampledFunction(const SampledFunction* other)
    : Function(*other), nSamples(other->nSamples), ok(other->ok)
{
    for (int i = 0; i < funcMaxInputs; ++i) {
        sampleSize[i] = other->sampleSize[i];
        encode[i][0] = other->encode[i][0];
        encode[i][1] = other->encode[i][1];
        inputMul[i] = other->inputMul[i];
        idxMul[i] = other->idxMul[i];
    }
    for (int j = 0; j < funcMaxOutputs; ++j) {
        decode[j][0] = other->decode[j][0];
        decode[j][1] = other->decode[j][1];
    }
    samples = nullptr;
    if (other->samples != nullptr && nSamples > 0) {
        samples = static_cast<double*>(gmallocn(nSamples, sizeof(double)));
        for (int s = 0; s < nSamples; ++s) {
            samples[s] = other->samples[s];
        }
    }
}

SampledFunction::~SampledFunction()
{
    gfree(samples);
}

// Interpolates linearly along each input. The work per output doubles with each further input,
// since 2 to the power of m samples are read.
void SampledFunction::transform(double* in, double* out)
{
    int e0[funcMaxInputs];
    int e1[funcMaxInputs];
    double f0[funcMaxInputs];
    double f1[funcMaxInputs];
    for (int i = 0; i < m; ++i) {
        // funcClip maps a NaN (zero-width domain) to 0, so the index stays in the table.
        const double x = funcClip((in[i] - domain[i][0]) * inputMul[i] + encode[i][0], 0,
                                  sampleSize[i] - 1);
        e0[i] = static_cast<int>(x);
        // On the last sample there is no right neighbour, so both indices are the same and the
        // read stays inside the table.
        e1[i] = e0[i] + 1 < sampleSize[i] ? e0[i] + 1 : e0[i];
        f1[i] = x - e0[i];
        f0[i] = 1 - f1[i];
    }
    const int corners = 1 << m;
    double s[1 << funcMaxInputs];
    for (int j = 0; j < n; ++j) {
        // Bit i of c chooses the lower or upper neighbour along input i, so samples that differ
        // only in input 0 lie next to each other in s.
        for (int c = 0; c < corners; ++c) {
            int idx = j;
            for (int i = 0; i < m; ++i) {
                idx += idxMul[i] * ((c >> i) & 1 ? e1[i] : e0[i]);
            }
            s[c] = samples[idx];
        }
        // Each round blends neighbouring pairs along one input and halves the list: 4 values
        // become 2, then 1. Writing in place works because s[t] is never ahead of the pairs still
        // to be read.
        for (int i = 0, len = corners; i < m; ++i, len >>= 1) {
            for (int t = 0; t < len / 2; ++t) {
                s[t] = f0[i] * s[2 * t] + f1[i] * s[2 * t + 1];
            }
        }
        // Stretches 0 to 1 over the decode interval before clipping: with -1 to 1, a blend of 0.75
        // becomes 0.5.
        out[j] = funcClip(s[0] * (decode[j][1] - decode[j][0]) + decode[j][0], range[j][0],
                          range[j][1]);
    }
}
