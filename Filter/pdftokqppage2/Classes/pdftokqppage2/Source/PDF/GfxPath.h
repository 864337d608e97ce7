// The current path: a list of subpaths, each a list of points where a cubic Bezier segment
// takes three points (two control points flagged 1, its end point 0). Devices walk it; the
// path owns its subpaths and their arrays. Arrays grow by 16 entries at a time.
#ifndef KV_PDF_GFXPATH_H
#define KV_PDF_GFXPATH_H

class GfxSubpath {
public:
    GfxSubpath(double x1, double y1);
    explicit GfxSubpath(GfxSubpath* subpath);
    ~GfxSubpath();
    GfxSubpath(const GfxSubpath&) = delete;
    GfxSubpath& operator=(const GfxSubpath&) = delete;

    GfxSubpath* copy() { return new GfxSubpath(this); }

    int getNumPoints() const { return pointCount; }
    double getX(int i) const { return x[i]; }
    double getY(int i) const { return y[i]; }
    bool getCurve(int i) const { return curve[i] != 0; }
    double getLastX() const { return x[pointCount - 1]; }
    double getLastY() const { return y[pointCount - 1]; }
    bool isClosed() const { return closed != 0; }

    void lineTo(double x1, double y1);
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void close();

    double* x;                             // owned, pointCapacity entries
    double* y;                             // owned
    int* curve;                            // owned: 1 for a Bezier control point
    int pointCount;                        // at least 1
    int pointCapacity;
    int closed;

private:
    void Grow(int needed);
};

class GfxPath {
public:
    GfxPath();
    // A deep copy from the parts of another path.
    GfxPath(int pendingMoveA, double moveXA, double moveYA, GfxSubpath** subpathsA,
            int subpathCountA, int subpathCapacityA);
    ~GfxPath();
    GfxPath(const GfxPath&) = delete;
    GfxPath& operator=(const GfxPath&) = delete;

    GfxPath* copy()
    {
        return new GfxPath(pendingMove, moveX, moveY, subpaths, subpathCount, subpathCapacity);
    }

    // A point to continue from: a subpath or a pending move-to.
    bool isCurPt() const { return subpathCount > 0 || pendingMove != 0; }
    // At least one subpath to paint.
    bool isPath() const { return subpathCount > 0; }
    int getNumSubpaths() const { return subpathCount; }
    GfxSubpath* getSubpath(int i) { return subpaths[i]; }
    double getLastX() const { return subpaths[subpathCount - 1]->getLastX(); }
    double getLastY() const { return subpaths[subpathCount - 1]->getLastY(); }

    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void close();

    int pendingMove;
    double moveX, moveY;
    GfxSubpath** subpaths;                 // owned, subpathCapacity slots
    int subpathCount;
    int subpathCapacity;

private:
    void StartPendingSubpath();
};

#endif
