// The device's save/restore stack, pushed and popped in step with the interpreter. It owns its
// records; nothing in the drawing reads them back, so the devices ignore every answer.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

class CPTKPGraphicStatusManager {
public:
    CPTKPGraphicStatusManager() = default;
    virtual ~CPTKPGraphicStatusManager();
    CPTKPGraphicStatusManager(const CPTKPGraphicStatusManager&) = delete;
    CPTKPGraphicStatusManager& operator=(const CPTKPGraphicStatusManager&) = delete;

    // Frees every record and pushes the first one.
    OSStatus OnInitialize();
    // A copy of the top record (or the first record's values) becomes the top; -108 without memory.
    OSStatus Push();
    // -108 when the stack is empty.
    OSStatus Pop();
    OSStatus SetLineFlatnessTolerance(double flatness);
    OSStatus SetFillingMode(uint8_t rule);

    struct SRecord {
        int32_t value = 1;
        uint8_t first = 0;
        uint8_t second = 2;
        double limit = 10.0;
        double flatness = 1.0;
        uint8_t fillRule = 2;
        SRecord* below = nullptr;
    };
    const SRecord* Top() const { return mTop; }
    int Depth() const;

private:
    void FreeAll();

    SRecord* mTop = nullptr;  // owned, with everything below it
};
