// Base of the tiling and shading patterns held by the graphics state. The state owns its
// patterns and duplicates them through copy when it is saved.
#ifndef KV_PDF_GFXPATTERN_H
#define KV_PDF_GFXPATTERN_H

class GfxPattern {
public:
    explicit GfxPattern(int typeA) : type(typeA) {}
    virtual ~GfxPattern() = default;
    GfxPattern(const GfxPattern&) = delete;
    GfxPattern& operator=(const GfxPattern&) = delete;

    virtual GfxPattern* copy() = 0;
    int getType() const { return type; }   // 1 tiling, 2 shading

private:
    int type;
};

#endif
