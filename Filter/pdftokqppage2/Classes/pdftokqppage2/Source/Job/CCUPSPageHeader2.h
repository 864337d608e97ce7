// A copy of a CUPS raster page header with the text encoding of its strings. The print-setting
// assembly keeps a zeroed one while the job is converted.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <cups/raster.h>

#include <cstring>

class CCUPSPageHeader2 {
public:
    CCUPSPageHeader2() { std::memset(&mHeader, 0, sizeof(mHeader)); }
    virtual ~CCUPSPageHeader2() = default;

    void Attach(const cups_page_header2_t& header) { std::memcpy(&mHeader, &header, sizeof(mHeader)); }
    const cups_page_header2_t& GetHeader() const { return mHeader; }
    CFStringEncoding GetStringEncoding() const { return kCFStringEncodingUTF8; }

private:
    cups_page_header2_t mHeader;
};

static_assert(sizeof(cups_page_header2_t) == 1796);
