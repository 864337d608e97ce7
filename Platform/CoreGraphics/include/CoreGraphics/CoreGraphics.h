// The graphics layer: geometry, data providers and the PDF parser.
#pragma once

#include <CoreGraphics/CGBase.h>
#include <CoreGraphics/CGGeometry.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGPDFObject.h>
#include <CoreGraphics/CGPDFDocument.h>
#include <CoreGraphics/CGPDFStream.h>

// Parts of the layer that are added as files of their own.
#if __has_include(<CoreGraphics/CGAffineTransform.h>)
#include <CoreGraphics/CGAffineTransform.h>
#endif
#if __has_include(<CoreGraphics/CGColorSpace.h>)
#include <CoreGraphics/CGColorSpace.h>
#endif
#if __has_include(<CoreGraphics/CGImage.h>)
#include <CoreGraphics/CGImage.h>
#endif
#if __has_include(<CoreGraphics/CGContext.h>)
#include <CoreGraphics/CGContext.h>
#endif
#if __has_include(<CoreGraphics/CGBitmapContext.h>)
#include <CoreGraphics/CGBitmapContext.h>
#endif
#if __has_include(<CoreGraphics/CGFont.h>)
#include <CoreGraphics/CGFont.h>
#endif
