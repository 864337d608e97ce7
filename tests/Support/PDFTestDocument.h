// A platform document over bytes held beside it, for tests; and a memory stream that reads a
// byte string as a content stream.
#pragma once

#include "PDFTestWriter.h"

#include <CoreGraphics/CoreGraphics.h>

#include <memory>
#include <string>

namespace kv_test {

class TestDocument {
public:
    explicit TestDocument(std::string bytes) : mBytes(std::move(bytes))
    {
        CGDataProviderRef provider =
            CGDataProviderCreateWithData(nullptr, mBytes.data(), mBytes.size(), nullptr);
        mDoc = CGPDFDocumentCreateWithProvider(provider);
        CGDataProviderRelease(provider);
    }
    ~TestDocument() { CGPDFDocumentRelease(mDoc); }
    TestDocument(const TestDocument&) = delete;
    TestDocument& operator=(const TestDocument&) = delete;

    CGPDFDocumentRef get() const { return mDoc; }
    explicit operator bool() const { return mDoc != nullptr; }
    CGPDFDictionaryRef Catalog() const { return CGPDFDocumentGetCatalog(mDoc); }
    // The dictionary of page n (1-based), or null.
    CGPDFDictionaryRef PageDict(size_t n) const
    {
        return CGPDFPageGetDictionary(CGPDFDocumentGetPage(mDoc, n));
    }

private:
    std::string mBytes;
    CGPDFDocumentRef mDoc = nullptr;
};

}  // namespace kv_test
