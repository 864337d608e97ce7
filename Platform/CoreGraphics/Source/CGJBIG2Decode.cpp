#include "CGJBIG2Decode.h"

#include <CoreGraphics/KVCGPDFStream.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// Last: it defines `inline` away, which the standard headers must not see.
#include <jbig2.h>
#undef inline

namespace {

// Every block the decoder takes goes through here: that bounds its memory, and a raised cancel
// flag fails its next request, which ends the decode at once.
struct BoundedAllocator {
    Jbig2Allocator base;  // first, so that the library's pointer is ours
    size_t live = 0;
    size_t limit = 0;
    uint64_t taken = 0;  // all blocks ever taken: a region is decoded into a block of its own
    const volatile uint8_t* cancel = nullptr;
    bool cancelled = false;
    bool overLimit = false;
};

// Room for the block's size in front of it, kept at the alignment malloc gives.
constexpr size_t kHeader = alignof(std::max_align_t);

BoundedAllocator* self(Jbig2Allocator* a)
{
    return reinterpret_cast<BoundedAllocator*>(a);
}

bool may_take(BoundedAllocator* a, size_t size)
{
    if (a->cancel != nullptr && *a->cancel != 0) {
        a->cancelled = true;
        return false;
    }
    if (size > a->limit - a->live || size > SIZE_MAX - kHeader) {
        a->overLimit = true;
        return false;
    }
    return true;
}

void* take(Jbig2Allocator* allocator, size_t size)
{
    BoundedAllocator* a = self(allocator);
    if (!may_take(a, size)) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        a->overLimit = true;
        return nullptr;
    }
    std::memcpy(block, &size, sizeof(size));
    a->live += size;
    a->taken += size;
    return block + kHeader;
}

size_t size_of(void* p)
{
    size_t size = 0;
    std::memcpy(&size, static_cast<unsigned char*>(p) - kHeader, sizeof(size));
    return size;
}

void give(Jbig2Allocator* allocator, void* p)
{
    if (p == nullptr) {
        return;
    }
    self(allocator)->live -= size_of(p);
    std::free(static_cast<unsigned char*>(p) - kHeader);
}

void* retake(Jbig2Allocator* allocator, void* p, size_t size)
{
    if (p == nullptr) {
        return take(allocator, size);
    }
    BoundedAllocator* a = self(allocator);
    const size_t old = size_of(p);
    if (size > old && !may_take(a, size - old)) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(
        std::realloc(static_cast<unsigned char*>(p) - kHeader, size + kHeader));
    if (block == nullptr) {
        a->overLimit = true;
        return nullptr;
    }
    std::memcpy(block, &size, sizeof(size));
    a->live = a->live - old + size;
    a->taken += size > old ? size - old : 0;
    return block + kHeader;
}

// The first fatal message, else the first warning, is what the caller is told; the library's
// other chatter is dropped.
struct Messages {
    std::string fatal, warning;
};

void note_error(void* data, const char* msg, Jbig2Severity severity, uint32_t)
{
    auto* m = static_cast<Messages*>(data);
    if (msg == nullptr) {
        return;
    }
    if (severity == JBIG2_SEVERITY_FATAL && m->fatal.empty()) {
        m->fatal.assign(msg);
    } else if (severity == JBIG2_SEVERITY_WARNING && m->warning.empty()) {
        m->warning.assign(msg);
    }
}

// The decoder acts on a segment once its bytes are all in; feeding in pieces lets a cancel
// land between the segments of a long stream.
constexpr size_t kFeedBytes = 64 * 1024;

bool feed(Jbig2Ctx* ctx, const uint8_t* data, size_t length, BoundedAllocator* a)
{
    for (size_t at = 0; at < length; at += kFeedBytes) {
        if (a->cancel != nullptr && *a->cancel != 0) {
            a->cancelled = true;
            return false;
        }
        const size_t n = length - at < kFeedBytes ? length - at : kFeedBytes;
        if (jbig2_data_in(ctx, data + at, n) < 0) {
            return false;
        }
    }
    return true;
}

JBIG2Outcome decode(const uint8_t* data, size_t length, const uint8_t* globals,
                    size_t globalsLength, size_t limit, const volatile uint8_t* cancel,
                    std::string* out, std::string* why, uint64_t* pixels)
{
    out->clear();
    Messages messages;
    BoundedAllocator a;
    a.base.alloc = take;
    a.base.free = give;
    a.base.realloc = retake;
    a.limit = limit;
    a.cancel = cancel;

    bool ok = true;
    Jbig2GlobalCtx* shared = nullptr;
    if (globals != nullptr && globalsLength > 0) {
        Jbig2Ctx* g = jbig2_ctx_new(&a.base, JBIG2_OPTIONS_EMBEDDED, nullptr, note_error, &messages);
        ok = g != nullptr && feed(g, globals, globalsLength, &a);
        if (g != nullptr) {
            shared = jbig2_make_global_ctx(g);  // takes the context over, also on failure
        }
    }
    Jbig2Ctx* ctx = nullptr;
    Jbig2Image* page = nullptr;
    if (ok) {
        ctx = jbig2_ctx_new(&a.base, JBIG2_OPTIONS_EMBEDDED, shared, note_error, &messages);
        ok = ctx != nullptr && feed(ctx, data, length, &a);
    }
    if (ok) {
        page = jbig2_page_out(ctx);
        if (page == nullptr) {
            // PDF leaves the end-of-page segment out: the page ends with the data.
            ok = jbig2_complete_page(ctx) >= 0;
            page = ok ? jbig2_page_out(ctx) : nullptr;
        }
    }
    JBIG2Outcome outcome = JBIG2Outcome::kDecoded;
    if (page != nullptr && page->width > 0 && page->height > 0) {
        const size_t rowBytes = (size_t(page->width) + 7) / 8;
        if (rowBytes > page->stride || page->height > (limit - a.live) / rowBytes) {
            a.overLimit = true;
        } else {
            try {
                out->resize(rowBytes * page->height);
                unsigned char* to = reinterpret_cast<unsigned char*>(out->data());
                const uint8_t* from = page->data;
                for (uint32_t y = 0; y < page->height; ++y) {
                    for (size_t i = 0; i < rowBytes; ++i) {
                        to[i] = uint8_t(~from[i]);  // the decoder's 1 is black
                    }
                    to += rowBytes;
                    from += page->stride;
                }
            } catch (const std::bad_alloc&) {
                out->clear();
                a.overLimit = true;
            }
        }
    } else if (ok) {
        ok = false;
    }
    if (page != nullptr) {
        jbig2_release_page(ctx, page);
    }
    if (ctx != nullptr) {
        jbig2_ctx_free(ctx);
    }
    if (shared != nullptr) {
        jbig2_global_ctx_free(shared);
    }
    std::string message = messages.fatal;
    if (a.cancelled) {
        outcome = JBIG2Outcome::kCancelled;
        message = "decoding cancelled";
    } else if (a.overLimit) {
        outcome = JBIG2Outcome::kTooLarge;
        message = "the image needs more memory than allowed";
    } else if (!ok || out->empty()) {
        outcome = JBIG2Outcome::kDamaged;
        if (message.empty()) {
            message = page == nullptr ? "the data hold no page" : "the decoder refused the data";
        }
    } else if (!messages.warning.empty()) {
        outcome = JBIG2Outcome::kDecodedWithDamage;
        message = messages.warning;
    }
    if (outcome != JBIG2Outcome::kDecoded && outcome != JBIG2Outcome::kDecodedWithDamage) {
        out->clear();
    }
    if (why != nullptr) {
        *why = message;
    }
    *pixels = a.taken * 8;
    return outcome;
}

}  // namespace

JBIG2Outcome DecodeJBIG2Data(const uint8_t* data, size_t length, const uint8_t* globals,
                             size_t globalsLength, size_t limit, const volatile uint8_t* cancel,
                             std::string* out, std::string* why, uint64_t* pixels)
{
    // The decoder cannot be stopped inside a region, which may take seconds.
    struct Work {
        std::string data, globals, out, why;
        JBIG2Outcome outcome = JBIG2Outcome::kDamaged;
        uint64_t pixels = 0;
    };
    auto work = std::make_shared<Work>();
    work->data.assign(reinterpret_cast<const char*>(data), length);
    if (globals != nullptr) {
        work->globals.assign(reinterpret_cast<const char*>(globals), globalsLength);
    }
    const bool done = kv_cg::RunUnlessCancelled([work, limit, cancel] {
        const auto* g = reinterpret_cast<const uint8_t*>(work->globals.data());
        work->outcome =
            decode(reinterpret_cast<const uint8_t*>(work->data.data()), work->data.size(),
                   work->globals.empty() ? nullptr : g, work->globals.size(), limit, cancel,
                   &work->out, &work->why, &work->pixels);
    });
    out->clear();
    if (pixels != nullptr) {
        *pixels = done ? work->pixels : 0;
    }
    if (!done) {
        if (why != nullptr) {
            *why = "decoding cancelled";
        }
        return JBIG2Outcome::kCancelled;
    }
    out->swap(work->out);
    if (why != nullptr) {
        *why = work->why;
    }
    return work->outcome;
}
