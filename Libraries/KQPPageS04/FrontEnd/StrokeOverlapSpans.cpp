// The overlap-free span collector: under raster operations that are not idempotent the pieces of a
// stroke (parallelograms, joins, caps) overlap, so their spans are merged into a per-row union and
// written once at the end of the stroke.
#include "CColorBandTbl.h"
#include "CColorHBPcodeGlobal.h"
#include "CPcode.h"
#include "StrokeShapes.h"

#include <algorithm>

namespace {

struct XorSpan {
    XorSpan* next;
    uint16_t x1;
    uint16_t x2;   // inclusive
};

struct XorRow {
    XorRow* next;
    XorSpan* spans;
    int32_t row;
    uint32_t spanCount;
};

// The device's xorRows: the sorted rows and the row last touched, since the pieces of a stroke
// mostly arrive row after row.
struct XorList {
    XorRow* head;
    XorRow* finger;
};

template <typename T>
T* alloc_record()
{
    return static_cast<T*>(IMMDMem_Alloc(sizeof(T), 1));
}

void free_spans(XorSpan* s)
{
    while (s != nullptr) {
        XorSpan* next = s->next;
        IMMDMem_Free(s);
        s = next;
    }
}

void free_rows(XorRow* r)
{
    while (r != nullptr) {
        XorRow* next = r->next;
        free_spans(r->spans);
        IMMDMem_Free(r);
        r = next;
    }
}

// Frees the spans after `from` up to (not including) `stop`; returns how many went.
uint32_t free_after(XorSpan* from, XorSpan* stop)
{
    uint32_t n = 0;
    XorSpan* s = from->next;
    while (s != stop) {
        XorSpan* next = s->next;
        IMMDMem_Free(s);
        s = next;
        ++n;
    }
    from->next = stop;
    return n;
}

uint16_t add_span(XorRow* row, uint16_t x1, uint16_t x2)
{
    if (row->spans == nullptr) {
        return kGDBadArgument;
    }
    XorSpan *L = nullptr, *R = nullptr, *C = nullptr, *E = nullptr;
    XorSpan** linkR = nullptr;
    XorSpan* last = nullptr;
    for (XorSpan** link = &row->spans; *link != nullptr; link = &(*link)->next) {
        XorSpan* s = *link;
        last = s;
        if (L == nullptr && s->x1 <= x1 && int32_t(x1) <= int32_t(s->x2) + 1) {
            L = s;
        }
        if (R == nullptr && s->x1 > x1) {
            R = s;
            linkR = link;
        }
        if (s->x1 > x2) {
            E = s;
            break;
        }
        if (s->x2 >= x2) {
            C = s;
            break;
        }
    }
    if (L != nullptr) {
        if (C != nullptr) {
            if (L != C) {
                L->x2 = C->x2;
                row->spanCount -= free_after(L, C->next);
            }
        } else {
            row->spanCount -= free_after(L, E);
            L->x2 = x2;
        }
        return 0;
    }
    if (R != nullptr && R != E) {
        if (C != nullptr) {
            R->x1 = x1;
            if (R != C) {
                R->x2 = C->x2;
                row->spanCount -= free_after(R, C->next);
            }
        } else {
            row->spanCount -= free_after(R, E);
            R->x1 = x1;
            R->x2 = x2;
        }
        return 0;
    }
    auto* s = alloc_record<XorSpan>();
    if (s == nullptr) {
        return kGDNoMemory;
    }
    s->x1 = x1;
    s->x2 = x2;
    if (R != nullptr) {   // R = E: the new span lies in the gap before it
        s->next = R;
        *linkR = s;
    } else {
        s->next = nullptr;
        last->next = s;
    }
    ++row->spanCount;
    return 0;
}

XorRow* new_row(int32_t row, uint16_t x1, uint16_t x2)
{
    auto* r = alloc_record<XorRow>();
    auto* s = alloc_record<XorSpan>();
    if (r == nullptr || s == nullptr) {
        IMMDMem_Free(r);
        IMMDMem_Free(s);
        return nullptr;
    }
    s->x1 = x1;
    s->x2 = x2;
    r->spans = s;
    r->row = row;
    r->spanCount = 1;
    return r;
}

}  // namespace

uint16_t SetPCodeXORLset(int32_t x1, int32_t x2, int32_t row, device* dev)
{
    // Spans beyond the page's rows or 16-bit columns cannot be recorded.
    if (x2 < x1 || x2 < 0 || x1 > 0xFFFF || row < 0 || row >= dev->pageHeight) {
        return 0;
    }
    x1 = std::max(x1, 0);
    x2 = std::min(x2, 0xFFFF);
    auto* list = static_cast<XorList*>(dev->xorRows);
    if (list == nullptr) {
        list = alloc_record<XorList>();
        if (list == nullptr) {
            return kGDNoMemory;
        }
        dev->xorRows = list;
    }
    XorRow* prev = nullptr;
    XorRow* r = list->head;
    if (list->finger != nullptr && list->finger->row <= row) {
        prev = list->finger;
        r = prev->next;
        if (prev->row == row) {
            return add_span(prev, uint16_t(x1), uint16_t(x2));
        }
    }
    while (r != nullptr && r->row < row) {
        prev = r;
        r = r->next;
    }
    if (r != nullptr && r->row == row) {
        list->finger = r;
        return add_span(r, uint16_t(x1), uint16_t(x2));
    }
    XorRow* fresh = new_row(row, uint16_t(x1), uint16_t(x2));
    if (fresh == nullptr) {
        return kGDNoMemory;
    }
    fresh->next = r;
    if (prev == nullptr) {
        list->head = fresh;
    } else {
        prev->next = fresh;
    }
    list->finger = fresh;
    return 0;
}

uint16_t SetPCodeXORRectangle(int32_t x1, int32_t x2, int32_t y1, int32_t y2, device* dev)
{
    for (int32_t y = y1; y <= y2; ++y) {
        const uint16_t status = SetPCodeXORLset(x1, x2, y, dev);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

void dFreeXORRows(device* dev)
{
    auto* list = static_cast<XorList*>(dev->xorRows);
    if (list != nullptr) {
        free_rows(list->head);
        IMMDMem_Free(list);
        dev->xorRows = nullptr;
    }
}

uint16_t dFlushXORLset(device* dev)
{
    auto* list = static_cast<XorList*>(dev->xorRows);
    if (list == nullptr) {
        return 0;
    }
    XorRow* r = list->head;
    list->head = nullptr;
    dFreeXORRows(dev);
    uint16_t failure = 0;
    const int32_t h = dev->bandHeight;
    while (r != nullptr) {
        const int32_t band = r->row / h;
        XorRow* end = r;
        while (end != nullptr && end->row / h == band) {
            end = end->next;
        }
        CColorBandTbl* t = band < dev->renderer->bandCount ? dev->renderer->GetBandTbl(uint16_t(band)) : nullptr;
        bool writing = t != nullptr && (t->displayList != nullptr || dev->allocateLists != 0);
        if (writing) {
            uint16_t status = t->NewPcodeManager(uint16_t(band), dev);
            if (status == 0) {
                status = t->PcodeControl(dev);
            }
            if (status != 0) {
                free_rows(r);
                return status;
            }
            t->CheckPSEUDO(dev);
        }
        PcodeLsetBuffer* block = nullptr;
        auto write_block = [&]() -> uint16_t {
            uint16_t status = t->NewPcodeManager(uint16_t(band), dev);
            if (status == 0) {
                status = t->displayList->MakePcodeLset(uint16_t(block->head.count), block);
            }
            if (status != 0) {
                IMMDMem_Free(block);
            }
            block = nullptr;
            return status;
        };
        while (r != end) {
            for (XorSpan* s = r->spans; s != nullptr && writing; s = s->next) {
                if (block == nullptr) {
                    block = static_cast<PcodeLsetBuffer*>(IMMDMem_Alloc(sizeof(PcodeLsetBuffer), 1));
                    if (block == nullptr) {
                        // A lost span would leave a hole in the line: report it.
                        failure = kGDNoMemory;
                        writing = false;
                        break;
                    }
                    block->head.count = 0;
                }
                block->spans[block->head.count++] =
                    PcodeSpan{uint8_t(r->row - band * h), s->x1, uint16_t(s->x2 + 1 - s->x1)};
                if (block->head.count == kSpanSetRoom) {
                    const uint16_t status = write_block();
                    if (status != 0) {
                        failure = status;
                        writing = false;
                    }
                }
            }
            XorRow* next = r->next;
            free_spans(r->spans);
            IMMDMem_Free(r);
            r = next;
        }
        if (block != nullptr) {
            const uint16_t status = write_block();
            if (status != 0) {
                failure = status;
            }
        }
    }
    return failure;
}
