// Base of the property-list value wrappers: any value read from a property-list file or data,
// and writing the held value to a stream or file in XML or binary form.
#ifndef KV_CCFPROPERTYLIST_H
#define KV_CCFPROPERTYLIST_H

#include "BaseStatus.h"
#include "CCFObject.h"

class CCFString;

class CCFPropertyList : public CCFObject {
public:
    CCFPropertyList() noexcept = default;

    // Reads the whole file through a read stream. The parser's error text goes to errorText
    // (adopted) when it is given; the detected format to format on success. -50 when no value.
    [[nodiscard]] OSStatus CreatePropertyList(CFURLRef url, CFOptionFlags options,
                                              CFPropertyListFormat* format = nullptr,
                                              CCFString* errorText = nullptr);
    // The same for a POSIX path.
    [[nodiscard]] OSStatus CreatePropertyList(CFStringRef path, CFOptionFlags options,
                                              CFPropertyListFormat* format = nullptr,
                                              CCFString* errorText = nullptr);
    // Parses property-list data; -50 (emptied) when nothing results.
    [[nodiscard]] OSStatus CreatePropertyList(CFDataRef data, CFOptionFlags options);

    // -50 when no byte was written.
    [[nodiscard]] OSStatus WriteToStream(CFWriteStreamRef stream, CFPropertyListFormat format,
                                         CCFString* errorText = nullptr);
    // Opens a write stream on the file (no delete, no append) and writes through WriteToStream.
    [[nodiscard]] OSStatus WriteToFile(CFURLRef url, CFPropertyListFormat format,
                                       CCFString* errorText = nullptr);
};

#endif
