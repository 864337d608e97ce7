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

constexpr int kSpanChunk = 254;

struct XorChunk {
    XorChunk* next;
    XorSpan spans[kSpanChunk];
};

// The device's xorRows: one block with a slot per page row (the first span of that row, sorted
// by x1), so a piece finds its rows without searching; span records come from chunks that go
// back at the flush. The block itself stays with the device, empty, between strokes.
struct XorList {
    int32_t height;
    int32_t minRow;   // rows holding spans lie in minRow..maxRow
    int32_t maxRow;
    XorChunk* chunks;
    XorSpan* freeSpans;
    XorSpan* rows[];
};

XorSpan* new_span(XorList* list, uint16_t x1, uint16_t x2)
{
    if (list->freeSpans == nullptr) {
        auto* chunk = static_cast<XorChunk*>(IMMDMem_Alloc(sizeof(XorChunk), 0));
        if (chunk == nullptr) {
            return nullptr;
        }
        chunk->next = list->chunks;
        list->chunks = chunk;
        for (int i = 0; i < kSpanChunk; ++i) {
            chunk->spans[i].next = i + 1 < kSpanChunk ? &chunk->spans[i + 1] : nullptr;
        }
        list->freeSpans = &chunk->spans[0];
    }
    XorSpan* s = list->freeSpans;
    list->freeSpans = s->next;
    s->next = nullptr;
    s->x1 = x1;
    s->x2 = x2;
    return s;
}

void release_span(XorList* list, XorSpan* s)
{
    s->next = list->freeSpans;
    list->freeSpans = s;
}

// Frees the spans after `from` up to (not including) `stop`.
void free_after(XorList* list, XorSpan* from, XorSpan* stop)
{
    XorSpan* s = from->next;
    while (s != stop) {
        XorSpan* next = s->next;
        release_span(list, s);
        s = next;
    }
    from->next = stop;
}

// Merges x1..x2 into a row's sorted spans: a span that starts inside or right after an old one
// extends it; spans it covers go.
uint16_t add_span(XorList* list, XorSpan** head, uint16_t x1, uint16_t x2)
{
    XorSpan *L = nullptr, *R = nullptr, *C = nullptr, *E = nullptr;
    XorSpan** linkR = nullptr;
    XorSpan** tail = head;
    for (XorSpan** link = head; *link != nullptr; link = &(*link)->next) {
        XorSpan* s = *link;
        tail = &s->next;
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
                free_after(list, L, C->next);
            }
        } else {
            free_after(list, L, E);
            L->x2 = x2;
        }
        return 0;
    }
    if (R != nullptr && R != E) {
        if (C != nullptr) {
            R->x1 = x1;
            if (R != C) {
                R->x2 = C->x2;
                free_after(list, R, C->next);
            }
        } else {
            free_after(list, R, E);
            R->x1 = x1;
            R->x2 = x2;
        }
        return 0;
    }
    XorSpan* s = new_span(list, x1, x2);
    if (s == nullptr) {
        return kGDNoMemory;
    }
    if (R != nullptr) {   // R = E: the new span lies in the gap before it
        s->next = R;
        *linkR = s;
    } else {
        *tail = s;
    }
    return 0;
}

void empty_list(XorList* list)
{
    if (list->minRow <= list->maxRow) {
        for (int32_t r = list->minRow; r <= list->maxRow; ++r) {
            list->rows[r] = nullptr;
        }
    }
    while (list->chunks != nullptr) {
        XorChunk* next = list->chunks->next;
        IMMDMem_Free(list->chunks);
        list->chunks = next;
    }
    list->freeSpans = nullptr;
    list->minRow = list->height;
    list->maxRow = -1;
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
        const size_t bytes = sizeof(XorList) + sizeof(XorSpan*) * size_t(dev->pageHeight);
        list = static_cast<XorList*>(IMMDMem_Alloc(static_cast<unsigned int>(bytes), 1));
        if (list == nullptr) {
            return kGDNoMemory;
        }
        list->height = dev->pageHeight;
        list->minRow = list->height;
        list->maxRow = -1;
        dev->xorRows = list;
    }
    if (list->rows[row] == nullptr) {
        XorSpan* s = new_span(list, uint16_t(x1), uint16_t(x2));
        if (s == nullptr) {
            return kGDNoMemory;
        }
        list->rows[row] = s;
        list->minRow = std::min(list->minRow, row);
        list->maxRow = std::max(list->maxRow, row);
        return 0;
    }
    return add_span(list, &list->rows[row], uint16_t(x1), uint16_t(x2));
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
        empty_list(list);
        IMMDMem_Free(list);
        dev->xorRows = nullptr;
    }
}

uint16_t dFlushXORLset(device* dev)
{
    auto* list = static_cast<XorList*>(dev->xorRows);
    if (list == nullptr || list->minRow > list->maxRow) {
        return 0;
    }
    uint16_t failure = 0;
    const int32_t h = dev->bandHeight;
    for (int32_t first = list->minRow; first <= list->maxRow;) {
        const int32_t band = first / h;
        const int32_t last = std::min(list->maxRow, band * h + h - 1);
        CColorBandTbl* t = band < dev->renderer->bandCount ? dev->renderer->GetBandTbl(uint16_t(band)) : nullptr;
        bool any = false;
        for (int32_t row = first; row <= last && !any; ++row) {
            any = list->rows[row] != nullptr;
        }
        bool writing = any && t != nullptr && (t->displayList != nullptr || dev->allocateLists != 0);
        if (writing) {
            uint16_t status = t->NewPcodeManager(uint16_t(band), dev);
            if (status == 0) {
                status = t->PcodeControl(dev);
            }
            if (status != 0) {
                empty_list(list);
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
        for (int32_t row = first; row <= last && writing; ++row) {
            for (XorSpan* s = list->rows[row]; s != nullptr; s = s->next) {
                if (block == nullptr) {
                    block = static_cast<PcodeLsetBuffer*>(IMMDMem_Alloc(sizeof(PcodeLsetBuffer), 1));
                    if (block == nullptr) {
                        // A lost span would leave a hole in the line: report it.
                        failure = kGDNoMemory;
                        writing = false;
                        break;
                    }
                }
                block->spans[block->head.count++] =
                    PcodeSpan{uint8_t(row - band * h), s->x1, uint16_t(s->x2 + 1 - s->x1)};
                if (block->head.count == kSpanSetRoom) {
                    const uint16_t status = write_block();
                    if (status != 0) {
                        failure = status;
                        writing = false;
                        break;
                    }
                }
            }
        }
        if (block != nullptr) {
            const uint16_t status = write_block();
            if (status != 0) {
                failure = status;
            }
        }
        first = last + 1;
    }
    empty_list(list);
    return failure;
}
