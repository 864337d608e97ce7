// The colour operators of Gfx: device colours, colour spaces by name, and colours in the
// current space. Each tells the device and reports the colour to the pre-scan record.
#include "Gfx.h"

#include "COutputDev.h"
#include "GfxColorSpace.h"
#include "GfxICCService.h"
#include "GfxPattern.h"
#include "GfxResources.h"
#include "GfxState.h"
#include "OutputDev/TwoPass.h"

// Passes the colour held in state to the output device. The caller must store the new colour and
// space in state first, or the device sees the old ones.
void Gfx::updateColor(bool fill)
{
    if (fill) {
        out->updateFillColor(state);
    } else {
        out->updateStrokeColor(state);
    }
}

// Does nothing when there is no pre-scan record. The count n is chosen by the caller and is not
// always the number of components in the space.
void Gfx::reportColor(bool fill, int n)
{
    if (twoPass == nullptr) {
        return;
    }
    if (fill) {
        twoPass->updateFillColor(state, n);
    } else {
        twoPass->updateStrokeColor(state, n);
    }
}

// Builds a new device space from the operand count: 1 is gray, 3 is RGB and anything else is CMYK.
// The space goes to state and is not deleted here.
void Gfx::setDeviceColor(bool fill, int nComps, Object args[])
{
    GfxColorSpace* cs;
    if (nComps == 1) {
        cs = new GfxDeviceGrayColorSpace();
    } else if (nComps == 3) {
        cs = new GfxDeviceRGBColorSpace();
    } else {
        cs = new GfxDeviceCMYKColorSpace();
    }
    GfxColor color = {};
    for (int i = 0; i < nComps; ++i) {
        // An operand of 0.5 is stored as 32768. Components past nComps stay 0 from the
        // initialiser.
        color.c[i] = dblToCol(args[i].getNum());
    }
    if (fill) {
        // A pattern left from an earlier operator is dropped first, since the colour being set is
        // a plain one.
        state->setFillPattern(nullptr);
        state->setFillColorSpace(cs);
        state->fillColor = color;
    } else {
        state->setStrokePattern(nullptr);
        state->setStrokeColorSpace(cs);
        state->strokeColor = color;
    }
    updateColor(fill);
    // A gray colour is set on the device but not reported to the pre-scan record.
    if (nComps > 1) {
        reportColor(fill, nComps);
    }
}

void Gfx::opSetFillGray(Object args[], int)
{
    setDeviceColor(true, 1, args);
}

void Gfx::opSetStrokeGray(Object args[], int)
{
    setDeviceColor(false, 1, args);
}

void Gfx::opSetFillRGBColor(Object args[], int)
{
    setDeviceColor(true, 3, args);
}

void Gfx::opSetStrokeRGBColor(Object args[], int)
{
    setDeviceColor(false, 3, args);
}

void Gfx::opSetFillCMYKColor(Object args[], int)
{
    setDeviceColor(true, 4, args);
}

void Gfx::opSetStrokeCMYKColor(Object args[], int)
{
    setDeviceColor(false, 4, args);
}

// Looks the name up in the resources and, if nothing is found there, parses the name itself, which
// is how DeviceRGB works without a resource entry. If neither gives a space, the current one stays
// in force and is set back to its initial colour.
void Gfx::setColorSpace(bool fill, Object* nameArg)
{
    if (fill) {
        state->setFillPattern(nullptr);
    } else {
        state->setStrokePattern(nullptr);
    }
    Object obj;
    if (res != nullptr) {
        res->lookupColorSpace(nameArg->getName(), &obj);
    } else {
        obj.initNull();
    }
    GfxColorSpace* cs;
    if (obj.isNull()) {
        cs = GfxColorSpace::parse(nameArg);
    } else {
        cs = GfxColorSpace::parse(&obj);
        if (cs != nullptr && cs->getMode() == csICCBased) {
            bool& need = fill ? fillNeedConversion : strokeNeedConversion;
            Object& kept = fill ? fillColorSpaceObj : strokeColorSpaceObj;
            // Cleared before asking the service, so the answer for an earlier ICC space does not
            // carry over to this one.
            need = false;
            kept.free();
            // A copy is kept because obj is freed below, while setColor later hands this object to
            // the conversion service.
            obj.copy(&kept);
            if (iccService != nullptr && iccService->IsNeedConversion(&kept)) {
                need = true;
            }
        }
    }
    obj.free();
    if (cs != nullptr) {
        if (fill) {
            state->setFillColorSpace(cs);
        } else {
            state->setStrokeColorSpace(cs);
        }
    }
    // A new space starts at its own initial colour (black for DeviceCMYK, not no ink).
    GfxColor color = {};
    // Read back from state rather than from cs, which is null when parsing failed.
    GfxColorSpace* current = fill ? state->fillColorSpace : state->strokeColorSpace;
    current->getDefaultColor(&color);
    if (fill) {
        state->fillColor = color;
    } else {
        state->strokeColor = color;
    }
    updateColor(fill);
    reportColor(fill, 1);
}

void Gfx::opSetFillColorSpace(Object args[], int)
{
    setColorSpace(true, &args[0]);
}

void Gfx::opSetStrokeColorSpace(Object args[], int)
{
    setColorSpace(false, &args[0]);
}

// Ignores the operator, leaving colour and pattern as they were, when the operand count differs
// from the component count of the current space.
void Gfx::setColor(bool fill, Object args[], int numArgs)
{
    GfxColorSpace* cs = fill ? state->fillColorSpace : state->strokeColorSpace;
    if (numArgs != cs->getNComps()) {
        return;
    }
    GfxColor color = {};
    for (int i = 0; i < numArgs; ++i) {
        color.c[i] = dblToCol(args[i].getNum());
    }
    const bool need = fill ? fillNeedConversion : strokeNeedConversion;
    // The service works on bytes, so components are rounded down to 8 bits and widened again: 0.5
    // is 32768, becomes byte 128, and a returned 128 becomes 32897.
    if (need && iccService != nullptr) {
        signed char src[3], dst[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            src[i] = static_cast<signed char>(colToByte(color.c[i]));
        }
        Object* kept = fill ? &fillColorSpaceObj : &strokeColorSpaceObj;
        // A nonzero result means no conversion took place. State has not been touched yet, so the
        // previous colour simply stays.
        if (iccService->ConvertRGBPixel(src, kept, 1, dst) != 0) {
            return;
        }
        for (int i = 0; i < 3; ++i) {
            color.c[i] = byteToCol(static_cast<unsigned char>(dst[i]));
        }
    }
    if (fill) {
        state->setFillPattern(nullptr);
        state->fillColor = color;
    } else {
        state->setStrokePattern(nullptr);
        state->strokeColor = color;
    }
    updateColor(fill);
    // Under these pattern and paint modes the fill colour is also kept as fractions, so 0x8000 is
    // stored as 0.5.
    if (fill && state->patternMode == 1 && paintType == 1) {
        for (int i = 0; i < 3; ++i) {
            cellMaskColor[i] = color.c[i] / 65536.0;
        }
    }
    // A Separation colour has one component but is reported with a count of 3.
    reportColor(fill, cs->getMode() == csSeparation ? 3 : cs->getNComps());
}

void Gfx::opSetFillColor(Object args[], int numArgs)
{
    setColor(true, args, numArgs);
}

void Gfx::opSetStrokeColor(Object args[], int numArgs)
{
    setColor(false, args, numArgs);
}

// In a Pattern space the last operand is the pattern's name and those before it are a colour in
// the underlying space. With RGB underneath, that makes three numbers and a name, four operands in
// all.
void Gfx::setColorN(bool fill, Object args[], int numArgs)
{
    GfxColorSpace* cs = fill ? state->fillColorSpace : state->strokeColorSpace;
    if (cs->getMode() == csPattern) {
        // A single operand is just the name and carries no colour, so the underlying space is not
        // consulted.
        if (numArgs > 1) {
            GfxColorSpace* under = static_cast<GfxPatternColorSpace*>(cs)->getUnder();
            if (under == nullptr || under->getNComps() != numArgs - 1) {
                return;
            }
            GfxColor color = {};
            for (int i = 0; i < numArgs - 1 && i < gfxColorMaxComps; ++i) {
                if (args[i].isNum()) {
                    color.c[i] = dblToCol(args[i].getNum());
                }
            }
            if (fill) {
                state->fillColor = color;
            } else {
                state->strokeColor = color;
            }
            updateColor(fill);
            // The count includes the name and is capped at 4.
            reportColor(fill, numArgs > 4 ? 4 : numArgs);
        }
        if (numArgs > 0 && args[numArgs - 1].isName() && res != nullptr) {
            GfxPattern* pattern = res->lookupPattern(args[numArgs - 1].getName());
            // A name that finds no pattern leaves the previous pattern in place, although a colour
            // given with it has already been stored.
            if (pattern != nullptr) {
                if (fill) {
                    state->setFillPattern(pattern);
                } else {
                    state->setStrokePattern(pattern);
                }
            }
        }
        return;
    }
    if (numArgs != cs->getNComps()) {
        return;
    }
    GfxColor color = {};
    for (int i = 0; i < numArgs && i < gfxColorMaxComps; ++i) {
        // An operand that is not a number leaves its component at 0 instead of cancelling the
        // operator.
        if (args[i].isNum()) {
            color.c[i] = dblToCol(args[i].getNum());
        }
    }
    if (fill) {
        state->setFillPattern(nullptr);
        state->fillColor = color;
    } else {
        state->setStrokePattern(nullptr);
        state->strokeColor = color;
    }
    updateColor(fill);
    // Separation and anything above three components are reported as 4, so an eight-ink colour
    // counts as 4 and an RGB one as 3.
    reportColor(fill, numArgs > 3 || cs->getMode() == csSeparation ? 4 : cs->getNComps());
}

void Gfx::opSetFillColorN(Object args[], int numArgs)
{
    setColorN(true, args, numArgs);
}

void Gfx::opSetStrokeColorN(Object args[], int numArgs)
{
    setColorN(false, args, numArgs);
}
