// The maker's shared cache folders under the system caches folder:
// /Library/Caches/Kolva/IJPrinter/PrintCache and /Library/Caches/Kolva/IJPrinter/pdftokqppage2log.
// Folders made here are 0755: nobody but their owner writes into them. An existing level must
// be a real folder, not a link to somewhere else, owned by this user (or root) and writable by
// nobody else.
#ifndef KV_UKOLVACACHE_H
#define KV_UKOLVACACHE_H

#include <CoreFoundation/CoreFoundation.h>

#include "BaseStatus.h"

class CCFURL;

class UKolvaCache {
public:
    // With create set each missing level is made; without it a missing level gives 0 and an
    // empty URL, and the next level then fails with -50.
    [[nodiscard]] static OSStatus GetKolva(CCFURL* url, bool create);
    [[nodiscard]] static OSStatus GetIJPrinter(CCFURL* url, bool create);
    [[nodiscard]] static OSStatus GetPrintCache(CCFURL* url, bool create);
    // The ancestors are made when missing; the log folder itself never: -50 without it.
    [[nodiscard]] static OSStatus GetPDFToKQPPage2Log(CCFURL* url);
    [[nodiscard]] static OSStatus GetSubFolder(CFURLRef parent, CFStringRef name, CCFURL* url,
                                               bool create);
};

#endif
