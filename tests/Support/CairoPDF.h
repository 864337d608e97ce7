// PDF documents written by another program (cairo), for the tests that read what other
// programs write.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>

#include <functional>
#include <string>

namespace cairo_pdf {

// The PDF cairo writes for `draw` on a surface of width x height points. `draw` shows its own
// pages; cairo_get_target gives it the surface.
inline std::string Document(double width, double height, const std::function<void(cairo_t*)>& draw)
{
    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data),
                                                       length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes, width, height);
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

}  // namespace cairo_pdf
