// Pages: boxes, resources and contents, with the page tree's inheritance.
#include "PDFPage.h"

#include "Dict.h"
#include "Object.h"
#include "PDFStream.h"

#if __has_include("GfxResources.h")
#include "GfxResources.h"
#define KV_HAVE_GFX_RESOURCES 1
#endif

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {

// The page's own value, else the nearest ancestor's; the Parent chain is bounded and a node met
// twice ends the search.
CGPDFObjectRef inherited_value(CGPDFDictionaryRef dict, const char* key)
{
    std::unordered_set<CGPDFDictionaryRef> seen;
    for (int depth = 0; dict != nullptr && depth < PDFPage::kMaxInheritDepth; ++depth) {
        if (!seen.insert(dict).second) {
            break;
        }
        CGPDFObjectRef value = nullptr;
        // A value found here ends the search whatever its type. A page whose own MediaBox is
        // malformed therefore falls back to the constructor's default and not to an ancestor's
        // box.
        if (CGPDFDictionaryGetObject(dict, key, &value)) {
            return value;
        }
        CGPDFDictionaryRef parent = nullptr;
        if (!CGPDFDictionaryGetDictionary(dict, "Parent", &parent)) {
            break;
        }
        dict = parent;
    }
    return nullptr;
}

// An array whose first four elements are numbers: two opposite corners, in either order (some
// writers give the upper right first; taken as they stand, such a box would clip away the page).
bool read_box(CGPDFObjectRef value, PDFRectangle* box)
{
    CGPDFArrayRef array = nullptr;
    if (!CGPDFObjectGetValue(value, kCGPDFObjectTypeArray, &array) ||
        CGPDFArrayGetCount(array) < 4) {
        return false;
    }
    CGPDFReal v[4];
    for (size_t i = 0; i < 4; ++i) {
        // The caller's box is written after the four numbers have passed, so a failed read leaves
        // its earlier value standing. The constructor relies on this for its defaults.
        if (!CGPDFArrayGetNumber(array, i, &v[i]) || !std::isfinite(v[i])) {
            return false;
        }
    }
    *box = PDFRectangle{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                        std::max(v[1], v[3])};
    return true;
}

}  // namespace

PDFPage::PDFPage(CGPDFDictionary* pageDict, CPTKPDataManager* dataManager)
    : mPageDict(pageDict), mDataManager(dataManager), mResDict(nullptr), mResources(nullptr),
      mContents(nullptr), mMediaBox{0, 0, 612, 792}, mCropBox{0, 0, 612, 792},
      mHaveCropBox(false), mUseCropBox(false), mRotate(0), mResourcesRead(false)
{
    mContents = new PDFStream(pageDict, "Contents");

    read_box(inherited_value(pageDict, "MediaBox"), &mMediaBox);
    // Copied before CropBox is tried: when that read fails, the crop box still equals the media
    // box.
    mCropBox = mMediaBox;
    mHaveCropBox = read_box(inherited_value(pageDict, "CropBox"), &mCropBox);

    if (mHaveCropBox) {
        const PDFRectangle& m = mMediaBox;
        const PDFRectangle& c = mCropBox;
        // The two trims of an axis are added and compared with a quarter of the crop box's side.
        // With a media width of 612, a crop from 100 to 512 trims 200, more than 103, and is used;
        // one from 50 to 562 trims 100, less than 128, and is not.
        mUseCropBox = (c.x1 - m.x1) + (m.x2 - c.x2) > 0.25 * (c.x2 - c.x1) ||
                      (c.y1 - m.y1) + (m.y2 - c.y2) > 0.25 * (c.y2 - c.y1);
    }

    CGPDFInteger rotate = 0;
    if (CGPDFObjectGetValue(inherited_value(pageDict, "Rotate"), kCGPDFObjectTypeInteger,
                            &rotate)) {
        // The remainder keeps the sign, so -90 becomes 270, and 450 becomes 90. The division below
        // drops odd angles to the quarter turn beneath: 100 gives 90.
        rotate %= 360;
        if (rotate < 0) {
            rotate += 360;
        }
        mRotate = int(rotate / 90 * 90);
    }
}

void PDFPage::ReadResources()
{
    // Set before the lookup, so that a page without resources is not searched again at the next
    // call.
    mResourcesRead = true;
    CGPDFDictionaryRef resources = nullptr;
    if (CGPDFObjectGetValue(inherited_value(mPageDict, "Resources"),
                            kCGPDFObjectTypeDictionary, &resources)) {
        mResDict = Dict::FromPlatform(resources);
    }
    // An empty Dict stands in, so GetResourceDict and GfxResources have one to work with.
    if (mResDict == nullptr) {
        mResDict = new Dict();
    }
#ifdef KV_HAVE_GFX_RESOURCES
    mResources = new GfxResources(mResDict, mDataManager, nullptr);
#endif
}

PDFPage::~PDFPage()
{
#ifdef KV_HAVE_GFX_RESOURCES
    // Goes before the Dict it was built over.
    delete mResources;
#endif
    if (mResDict != nullptr) {
        Object res;
        res.initDict(mResDict);
        res.free();
    }
    // The stream starts with a count of one; another holder's reference keeps it alive after the
    // page.
    if (mContents->decRef() == 0) {
        delete mContents;
    }
}

PDFRectangle* PDFPage::GetMediaBox()
{
    return &mMediaBox;
}

PDFRectangle* PDFPage::GetCropBox()
{
    return &mCropBox;
}

PDFRectangle* PDFPage::GetBox()
{
    return mUseCropBox ? &mCropBox : &mMediaBox;
}

bool PDFPage::IsCropBox()
{
    return mHaveCropBox;
}

PDFStream* PDFPage::GetContents()
{
    return mContents;
}

GfxResources* PDFPage::GetResources()
{
    if (!mResourcesRead) {
        ReadResources();
    }
    return mResources;
}

Dict* PDFPage::GetResourceDict()
{
    if (!mResourcesRead) {
        ReadResources();
    }
    return mResDict;
}
