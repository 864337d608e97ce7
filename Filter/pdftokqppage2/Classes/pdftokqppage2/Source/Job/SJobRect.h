// A print rectangle in the order the settings and the page-language library give it: top, left,
// bottom, right, as doubles.
#pragma once

struct SJobRect {
    double top = 0.0;
    double left = 0.0;
    double bottom = 0.0;
    double right = 0.0;

    double Width() const { return right - left; }
    double Height() const { return bottom - top; }
};
