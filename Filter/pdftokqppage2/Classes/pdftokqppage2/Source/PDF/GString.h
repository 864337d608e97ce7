// A growable byte string that may hold NUL bytes; the buffer always ends with one NUL after the
// length's bytes. Room grows in steps of 8 below 256 bytes and of 256 from there on, and is
// never given back. Not shared between threads.
#pragma once

class GString {
public:
    GString();
    explicit GString(const char* text);
    GString(const char* bytes, int length);
    explicit GString(GString* other);
    ~GString();

    GString(const GString&) = delete;
    GString& operator=(const GString&) = delete;

    int getLength() const { return mLength; }
    char* getCString() const { return mBuffer; }
    char getChar(int i) const { return mBuffer[i]; }
    void setChar(int i, char c) { mBuffer[i] = c; }

    GString* append(char c);
    GString* append(const char* text);
    GString* append(const char* bytes, int length);
    GString* append(GString* other);
    GString* clear();
    // Callers keep index + count within the length.
    GString* del(int index, int count = 1);
    int cmp(const GString* other) const;
    int cmp(const char* text) const;

    // The room, in bytes, for a string of the given length.
    static int RoomFor(int length);

private:
    void Resize(int newLength);

    int mLength;     // bytes, not counting the trailing NUL
    char* mBuffer;   // RoomFor(mLength) bytes
};
