// Base of the embedded font-program readers. A reader is built over a program's bytes, asked
// for what the font layer needs, and deleted by its caller.
#pragma once

class FontFile {
public:
    virtual ~FontFile() = default;
    // The program's font name, or NULL.
    virtual const char* getName() = 0;
    // 256 glyph names (NULL where a code has none), owned by the reader.
    virtual char** getEncoding() = 0;
    virtual bool isBitMap() { return false; }
};
