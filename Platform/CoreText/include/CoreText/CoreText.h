// The text layer: fonts at a size, glyph look-up, metrics, outlines, one-line layout.
#pragma once

#include <CoreText/CTFont.h>
#include <CoreText/CTLine.h>
#include <CoreText/CTRun.h>
#include <CoreText/CTStringAttributes.h>
