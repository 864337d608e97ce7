// The pattern-tile and index-table caches of a context. Only their shells exist so far: the
// page and replay code can own, replace and query them; a query finds nothing.
#pragma once

#include "KQPPageS04/IMMDDevice.h"

#include <cstdint>

class CColorPattern : public CIMMDObject {
public:
    virtual ~CColorPattern() = default;
    uint16_t number = 0;
    uint32_t size = 0;
    IMMDImage image{};
};

class CPatternControl : public CIMMDObject {
public:
    virtual ~CPatternControl() = default;
    virtual CColorPattern* GetPattern(uint16_t number) { (void)number; return nullptr; }
    virtual uint16_t SearchCacheNumber(const IMMDImage* tile) { (void)tile; return 0; }
    virtual void DisposePattern() {}
};

class CColorPatternControl : public CPatternControl {};
class CGrayPatternControl : public CPatternControl {};

class CIndexTableControl : public CIMMDObject {
public:
    virtual ~CIndexTableControl() = default;
    virtual const uint32_t* GetIndexTable(uint16_t number) { (void)number; return nullptr; }
};
