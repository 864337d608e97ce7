// The page device's tint block: generated at the start of each copy that asks for a trust mark,
// and handed to the rendering library as its band layer when the library starts the copy.
#include "CKQPPageS04OutputDev.h"

#include "CAltKVParams.h"
#include "CPTKPDataManager.h"
#include "CPTKPIMMDManager.h"
#include "CPTKPPageLayoutManager.h"
#include "CSettingManager.h"
#include "CTilingMarkResourceBundle.h"
#include "UMemory.h"

#include "CCFURL.h"
#include "CException.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// An option into the request's 16-bit field: saturated, not wrapped.
int16_t request_field(int value)
{
    return int16_t(std::clamp<int>(value, INT16_MIN, INT16_MAX));
}

}  // namespace

OSStatus CKQPPageS04OutputDev::GetTilingMarkResourceFilePath(char* path, size_t size)
{
    if (path == nullptr) {
        return -108;
    }
    if (size > 0) {
        path[0] = '\0';
    }
    if (mDataManager == nullptr) {
        return -108;
    }
    CTilingMarkResourceBundle bundle;
    OSStatus status = bundle.OnInitialize(mDataManager->GetSettingManager());
    if (status != 0) {
        return status;
    }
    CCFURL ticket;
    if ((status = bundle.GetTMResourceURL(&ticket)) != 0) {
        return status;
    }
    char resolved[1024] = {};
    if (!ticket.IsValid() ||
        !CFURLGetFileSystemRepresentation(static_cast<CFURLRef>(ticket.GetTypeRef()), true,
                                          reinterpret_cast<UInt8*>(resolved), sizeof resolved)) {
        return -50;
    }
    // A path cut short would name another file.
    const size_t length = std::strlen(resolved);
    if (length >= size) {
        return -50;
    }
    std::memcpy(path, resolved, length + 1);
    return 0;
}

void CKQPPageS04OutputDev::StartCopyMarks()
{
    CAltKVParams* p = globalAltKVParams;
    if (p == nullptr) {
        return;
    }
    if (p->isPDEstampMark() != 0 || p->isPDEtrustMark() != 0) {
        mSecurity = std::make_unique<Security>();
    }
    if (p->isPDEtrustMark() == 0) {
        return;
    }
    _TintBlockParam request{};
    request.sizeCode = request_field(p->getPDEtrustMarkSize());
    request.colour = request_field(p->getPDEtrustMarkColor());
    request.pattern = request_field(p->getPDEtrustMarkPattern());
    request.density = request_field(p->getPDEtrustMarkDensity());
    request.copy = request_field(p->getPDEtrustMarkCopy());
    request.kind = p->getPDEtrustMarkArrange() != 2 ? 1 : 0;
    request.colourJob = Setting("ColorID") != 0 ? 1 : 0;
    std::snprintf(p->NameBuffer(), 64, "%s", "Dummy");
    std::memcpy(request.name, p->NameBuffer(), sizeof request.name - 1);
    const OSStatus status =
        GetTilingMarkResourceFilePath(request.ticketPath, sizeof request.ticketPath);
    if (status != 0) {
        CException::Throw(status);
    }
    mTintBlockGenerator = std::make_unique<GenerateTintBlock>(request);
    // Texts that do not decode, or an alignment other than 0 and 1, stop the trust mark only:
    // the copy prints without it.
    const char* reason = "its text cannot be decoded";
    try {
        (void)p->getPDESecuInfTrustMarkName1Ptr();
        (void)p->getPDESecuInfTrustMarkName2Ptr();
        (void)p->getPDESecuInfTrustMarkName3Ptr();
        reason = "its alignment (KVIJ_TrAr) is neither 0 nor 1";
        (void)p->getPDEtrustMarkAlignment();
        reason = "its tint block could not be made";
        (void)mTintBlockGenerator->makeTintBlockHeader(&mTintBlockImage, 0);
    } catch (const CException& e) {
        mTintBlockImage.reset();
        mTintBlockGenerator.reset();
        WarnMarkLeftOut(3, reason, e.GetErrorCode());
    }
}

void CKQPPageS04OutputDev::SetTintBlockBandLayer()
{
    TintBlockImageHeader header{};
    std::memcpy(&header, mTintBlockImage.get(), sizeof header);
    const uint64_t rowBytes = (uint64_t(header.width) + 7) / 8;
    const uint64_t bytes = rowBytes * header.height;
    // Only uncompressed rows can be laid: a block that does not hold them all is not one.
    if (header.width == 0 || header.height == 0 || header.bitsPerPixel != 1 ||
        header.byteCount < bytes || header.paletteOffset != 32 || header.dataOffset != 40 ||
        header.width > INT32_MAX || header.height > INT32_MAX || bytes > INT32_MAX) {
        return;
    }
    // Read before the copy is made: a bad alignment is thrown with nothing to free.
    CAltKVParams* p = globalAltKVParams;
    const int alignment = p != nullptr ? p->getPDEtrustMarkAlignment() : 2;
    // The library frees what it takes with the system allocator: it gets a copy.
    auto* pixels = static_cast<uint8_t*>(allocMem(long(bytes)));
    if (pixels == nullptr) {
        return;
    }
    std::memcpy(pixels, mTintBlockImage.get() + header.dataOffset, size_t(bytes));
    IMMDImage image{};
    image.data = pixels;
    image.width = int32_t(header.width);
    image.height = int32_t(header.height);
    image.rowBytes = int32_t(rowBytes);
    image.kind = 1;
    IMMDColor colours[2];
    for (int k = 0; k < 2; ++k) {
        const uint8_t* entry = mTintBlockImage.get() + header.paletteOffset + 4 * k;
        colours[k] = IMMDColor{entry[2], entry[1], entry[0], 0};
    }
    OSStatus status = 0;
    if (mIMMD->getIMMDSetBandLayerExProc() != nullptr) {
        CPTKPPageLayoutManager* layout = mDataManager->GetPageLayoutManager();
        const bool side = layout != nullptr && layout->IsLongEdgeFeed();
        const int32_t larger = std::max(mPaperWidth, mPaperLength);
        const int32_t smaller = std::min(mPaperWidth, mPaperLength);
        const int mode = (alignment == 0 && (p == nullptr || p->isPDEcolor() == 0)) ? 2 : alignment;
        status = mIMMD->SetBandLayerEx(&image, colours, static_cast<unsigned short>(mode), 15,
                                       side ? larger : smaller, side ? smaller : larger);
    } else {
        status = mIMMD->SetBandLayer(&image, colours, alignment == 1 ? 1 : 0, 15);
    }
    // A refused layer leaves its pixels with us.
    if (status != 0) {
        freeMem(pixels);
    }
}
