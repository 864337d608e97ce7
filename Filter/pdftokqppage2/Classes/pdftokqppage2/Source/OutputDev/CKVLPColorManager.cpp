/*
 * Runs the colour library for a job: it loads the decision table, makes one control for each kind
 * of content, sets the controls from the print settings and converts rows of pixels through them.
 * The order is OnInitialize, Open, Initialize, SetParameter, the conversions, Terminate, Close.
 * The table block, the pointer and offset that Open changes and the controls are shared by these
 * steps, so the controls must end before the table closes. The result of SetParameter is kept, and
 * the converters refuse to run until it is 0.
 */
#include "CKVLPColorManager.h"

#include "CCFData.h"
#include "CException.h"
#include "CKVLPColorIntentTable.h"
#include "CKVLPLUTBundle.h"
#include "CPTKPDataManager.h"
#include "CSettingManager.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// Media whose identifiers take the coated-paper tables.
constexpr int32_t kCoatedMedia[] = {81, 5};

OSStatus read_setting(CSettingManager* settings, const char* key, int32_t* value)
{
    return settings->GetData(key, value);
}

// The converters take unsigned sizes but the framework takes int; a size above INT_MAX would not
// keep its value in the cast.
bool fits_int(unsigned int value)
{
    return value <= static_cast<unsigned int>(INT_MAX);
}

}  // namespace

CKVLPColorManager::CKVLPColorManager() = default;

CKVLPColorManager::~CKVLPColorManager()
{
    // Whatever the job's end did not release: the controls, then the table they point into.
    if (mFramework) {
        for (CMControl*& control : mControl) {
            // Terminate sets the controls it ended to null, so the test keeps a control from being
            // ended twice. A destructor has no way to report a status, so the results are dropped.
            if (control != nullptr) {
                (void)mFramework->End(&control);
                control = nullptr;
            }
        }
        if (mOpened) {
            (void)mFramework->Close(&mTable);
        }
    }
    mTable = nullptr;
}

// Failures are thrown to the catch below and leave as a status, so no CException reaches the
// caller.
OSStatus CKVLPColorManager::OnInitialize(CPTKPDataManager* dataManager)
{
    try {
        if (dataManager == nullptr || dataManager->GetSettingManager() == nullptr) {
            CException::Throw(-108);
        }
        // Must be set before ReadDecisionTable, which gets its settings through this member.
        mDataManager = dataManager;
        OSStatus status = ReadDecisionTable();
        if (status != 0) {
            CException::Throw(status);
        }
        // The nothrow form turns a failed allocation into a null pointer and -108; std::bad_alloc
        // would pass the catch below, which takes only CException. The framework stays in a local
        // until it has initialized, so mFramework never receives one that failed.
        std::unique_ptr<CKVLPColorManagerFramework> framework(
            new (std::nothrow) CKVLPColorManagerFramework());
        if (!framework) {
            CException::Throw(-108);
        }
        if ((status = framework->OnInitialize(dataManager->GetSettingManager())) != 0) {
            CException::Throw(status);
        }
        mFramework = std::move(framework);
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

// Loads the table into a block this object owns and resets the open state to match. The new block
// is complete before the old one is released, so a failed read leaves the earlier table in place.
OSStatus CKVLPColorManager::ReadDecisionTable()
{
    CKVLPLUTBundle bundle;
    OSStatus status = bundle.OnInitialize(mDataManager->GetSettingManager());
    if (status != 0) {
        return status;
    }
    CCFData data;
    if ((status = bundle.GetLUT(&data)) != 0) {
        return status;
    }
    const CFIndex length = data.GetLength();
    // The library checks the table's offsets against a 32-bit byte count.
    if (length <= 0 || static_cast<uint64_t>(length) > UINT_MAX) {
        return -50;
    }
    CBuffer block;
    if (block.Allocate(static_cast<uint64_t>(length), true) != 0) {
        return -108;
    }
    // The bytes are copied because data is a local and goes away at the return, while the library
    // works on the table until Close.
    std::memcpy(block.GetBuffer(), data.GetBytePtr(), static_cast<size_t>(length));
    mTableBlock.Deallocate();
    // Detach hands the memory over to the member, so the local buffer does not free it on leaving.
    mTableBlock.Attach(block.Detach(), static_cast<uint64_t>(length));
    mTable = static_cast<CMDecisionTable*>(mTableBlock.GetBuffer());
    mOffset = 0;
    mOpened = false;
    return 0;
}

OSStatus CKVLPColorManager::Open()
{
    if (!mFramework || mTable == nullptr) {
        return -108;
    }
    if (mOpened) {
        return -50;   // a second open would move the table pointer past the LUT section
    }
    // With the block's byte count the library refuses a table whose offsets leave the block.
    unsigned int tableBytes = static_cast<unsigned int>(mTableBlock.GetSize());
    // The library may change both mTable and mOffset here; Initialize and GetDataVersion then need
    // the pair as Open left it.
    const OSStatus status = mFramework->Open(&mTable, &tableBytes, nullptr, &mOffset);
    if (status != 0) {
        // A failed open may have moved the pointer already. Both values go back to the start of
        // the block, so that another Open begins as the first did.
        mTable = static_cast<CMDecisionTable*>(mTableBlock.GetBuffer());
        mOffset = 0;
        return status;
    }
    mOpened = true;
    return 0;
}

// Makes the controls from the opened table. It stops at the first failure; the controls made by
// then stay in mControl, where Terminate or the destructor ends them.
OSStatus CKVLPColorManager::Initialize()
{
    if (!mFramework || !mOpened) {
        return -108;
    }
    for (CMControl*& control : mControl) {
        const OSStatus status = mFramework->Initialize(&control, mTable, mOffset);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

OSStatus CKVLPColorManager::GetDataVersion(unsigned int* version)
{
    if (version == nullptr) {
        return -108;
    }
    // Only the opened table is needed, so the version can be read before Initialize has made any
    // control.
    if (!mFramework || !mOpened) {
        return -108;
    }
    return mFramework->GetDataVersion(version, mTable, mOffset);
}

OSStatus CKVLPColorManager::Terminate()
{
    if (!mFramework) {
        return -108;
    }
    // Set before the controls go, so that from here on the converters answer -50 instead of using
    // an ended control, until SetParameter succeeds again.
    mParameterStatus = -50;
    OSStatus first = 0;
    // One failure does not stop the loop: the other controls are still ended and the first error
    // is returned. A control that failed keeps its pointer, which lets the destructor try it
    // again.
    for (CMControl*& control : mControl) {
        const OSStatus status = mFramework->End(&control);
        if (status == 0) {
            control = nullptr;   // the library frees the block but leaves the pointer
        } else if (first == 0) {
            first = status;
        }
    }
    return first;
}

// The library lets go of the table before its memory is freed. If it refuses, nothing here changes
// and Close can be called again. With no table open, only the block is released. Afterwards mTable
// is null, so Open returns -108 until OnInitialize has read a table again.
OSStatus CKVLPColorManager::Close()
{
    if (mFramework && mOpened) {
        const OSStatus status = mFramework->Close(&mTable);
        if (status != 0) {
            return status;
        }
    }
    // The block starts at the table pointer less the offset; the buffer holds that start.
    mTable = nullptr;
    mOffset = 0;
    mOpened = false;
    mTableBlock.Deallocate();
    return 0;
}

OSStatus CKVLPColorManager::SetParameter()
{
    // The status is kept for CheckConverter: after a failed setup each conversion returns the same
    // error, and no pixels pass through controls that are only partly set.
    mParameterStatus = ConfigureControls();
    return mParameterStatus;
}

OSStatus CKVLPColorManager::ConfigureControls()
{
    try {
        if (!mFramework || mDataManager == nullptr || mDataManager->GetSettingManager() == nullptr) {
            CException::Throw(-108);
        }
        // All four controls are checked before the first is changed, so a missing one is found
        // with none of them half configured.
        for (CMControl* control : mControl) {
            if (control == nullptr) {
                CException::Throw(-108);
            }
        }
        CSettingManager* settings = mDataManager->GetSettingManager();
        CKVLPColorManagerFramework& cm = *mFramework;
        // Throws on the first bad status, which ends the whole setup; the values set up to then
        // stay in the controls.
        auto check = [](OSStatus status) {
            if (status != 0) {
                CException::Throw(status);
            }
        };
        // Sets one value on the four controls, in the order 0, 1, 2, 3.
        auto each = [&](auto&& set) {
            for (CMControl* control : mControl) {
                check(set(control));
            }
        };

        int32_t colorID = 0;
        int32_t halftoneIntent = 0;
        check(read_setting(settings, "ColorID", &colorID));
        // A monochrome job does not read HalftoneIntent, so its absence is no error there and the
        // value stays 0.
        if (colorID != 0) {
            check(read_setting(settings, "HalftoneIntent", &halftoneIntent));
        }

        // Row bytes: 0 text, 1 graphics, 2 image, 3 line art; the controls are 0 image,
        // 1 graphics, 2 text, 3 line art.
        int32_t colorManagement = 0;
        check(read_setting(settings, "ColorManagement", &colorManagement));
        unsigned char row[4] = {};
        check(CKVLPColorIntentTable::GetColorAdjustMode(
            static_cast<unsigned int>(halftoneIntent), static_cast<unsigned int>(colorID),
            static_cast<unsigned int>(colorManagement), &row[0], &row[1], &row[2], &row[3]));
        // Reorders the row from text first to image first. With ColorID 1 and ColorManagement 0
        // the row is 1, 4, 0, 1, so image gets 0, graphics 4, text 1 and line art 1.
        const unsigned char intents[kControlCount] = {row[2], row[1], row[0], row[3]};
        for (unsigned int k = 0; k < kControlCount; ++k) {
            check(cm.SetColorMatchIntent(mControl[k], intents[k]));
        }

        int32_t screenType = 0;
        check(read_setting(settings, "ScreenType", &screenType));
        check(CKVLPColorIntentTable::GetScreenKindMode(static_cast<unsigned int>(screenType),
                                                       &row[0], &row[1], &row[2], &row[3]));
        // The same reordering: ScreenType 6 gives the row 5, 5, 4, 5, so control 0, the image,
        // gets 4 and the others get 5.
        const unsigned char halftones[kControlCount] = {row[2], row[1], row[0], row[3]};
        for (unsigned int k = 0; k < kControlCount; ++k) {
            check(cm.SetHalftoneType(mControl[k], halftones[k]));
        }

        int32_t mediaID = 0;
        int media = 0;
        // Unlike the other settings, MediaID may be missing: a failed read is not an error and
        // leaves media at 0.
        if (read_setting(settings, "MediaID", &mediaID) == 0) {
            for (int32_t coated : kCoatedMedia) {
                if (mediaID == coated) {
                    media = 1;
                }
            }
        }
        each([&](CMControl* c) { return cm.SetMediaType(c, media); });

        int32_t value = 0;
        check(read_setting(settings, "Brightness", &value));
        each([&](CMControl* c) { return cm.SetBrightness(c, value); });
        value = 0;
        check(read_setting(settings, "Contrast", &value));
        each([&](CMControl* c) { return cm.SetContrast(c, value); });
        value = 0;
        check(read_setting(settings, "Saturation", &value));
        each([&](CMControl* c) { return cm.SetSaturation(c, value); });

        // More cyan means less red; magenta and yellow likewise for green and blue. The
        // library refuses anything outside -50..50, so negation cannot overflow into a value
        // it accepts.
        check(read_setting(settings, "Cyan", &value));
        // Cyan 20 becomes red strength -20. INT32_MIN has no positive counterpart in an int, so
        // negating it would overflow; INT32_MAX stands in and is still out of range.
        const int red = value == INT32_MIN ? INT32_MAX : -value;
        each([&](CMControl* c) { return cm.SetRedStrength(c, red); });
        check(read_setting(settings, "Magenta", &value));
        const int green = value == INT32_MIN ? INT32_MAX : -value;
        each([&](CMControl* c) { return cm.SetGreenStrength(c, green); });
        check(read_setting(settings, "Yellow", &value));
        const int blue = value == INT32_MIN ? INT32_MAX : -value;
        each([&](CMControl* c) { return cm.SetBlueStrength(c, blue); });

        check(read_setting(settings, "HalftoneGamma", &value));
        const unsigned int gamma = static_cast<unsigned int>(value);
        each([&](CMControl* c) { return cm.SetInputGamma(c, gamma); });

        // These two values come from no setting and are the same for every job.
        each([&](CMControl* c) { return cm.SetTransformMethod(c, 0); });
        each([&](CMControl* c) { return cm.SetLutOutRate(c, 100); });

        // The controls go in as text, graphics, image, line art, the order of the table rows and
        // not that of the indexes.
        check(cm.SettingEnableForXNbit(mControl[2], mControl[1], mControl[0], mControl[3]));
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

// Does not look at mParameterStatus, so an attribute can be read whether or not SetParameter has
// succeeded.
OSStatus CKVLPColorManager::GetAttributeX(unsigned int index, unsigned char* attribute)
{
    if (attribute == nullptr) {
        return -108;
    }
    if (index >= kControlCount) {
        return -50;
    }
    if (!mFramework) {
        return -108;
    }
    return mFramework->GetAttributeX(mControl[index], attribute);
}

// The gate in front of all four converters. It does not look at planes or flags; those go on to
// the framework as they came.
OSStatus CKVLPColorManager::CheckConverter(unsigned int index, const unsigned char* data,
                                           unsigned int rows, unsigned int width) const
{
    if (data == nullptr) {
        return -108;
    }
    if (index >= kControlCount) {
        return -50;
    }
    if (!mFramework) {
        return -108;
    }
    // A zero here also means that all four controls were present when SetParameter ran.
    if (mParameterStatus != 0) {
        return mParameterStatus;
    }
    // Zero rows or width pass; 2147483648 is one more than an int holds and gives -50.
    return fits_int(rows) && fits_int(width) ? 0 : -50;
}

OSStatus CKVLPColorManager::InterpolateRGBXtoCMYKX(unsigned int index, unsigned int rows,
                                                   unsigned int width, unsigned char* data,
                                                   unsigned char** planes, int* flags)
{
    const OSStatus status = CheckConverter(index, data, rows, width);
    if (status != 0) {
        return status;
    }
    // The casts keep their values because CheckConverter has bounded both sizes. The pixels are
    // handed over as unsigned int, so data must be aligned for that type.
    return mFramework->InterpolateRGBXtoCMYKX(mControl[index], int(rows), int(width),
                                              reinterpret_cast<unsigned int*>(data), planes,
                                              flags);
}

// Takes the same arguments and checks as InterpolateRGBXtoCMYKX and differs only in the framework
// routine it calls.
OSStatus CKVLPColorManager::InterpolateRGBXtoCMYKX_C(unsigned int index, unsigned int rows,
                                                     unsigned int width, unsigned char* data,
                                                     unsigned char** planes, int* flags)
{
    const OSStatus status = CheckConverter(index, data, rows, width);
    if (status != 0) {
        return status;
    }
    return mFramework->InterpolateRGBXtoCMYKX_C(mControl[index], int(rows), int(width),
                                                reinterpret_cast<unsigned int*>(data), planes,
                                                flags);
}

OSStatus CKVLPColorManager::InterpolateCMYKX_PSEUDO(unsigned int index, unsigned int rows,
                                                    unsigned int width, unsigned char* data,
                                                    unsigned char** planes, int* flags)
{
    const OSStatus status = CheckConverter(index, data, rows, width);
    if (status != 0) {
        return status;
    }
    // The control is read directly below, not just passed to the framework, so a null has to be
    // caught here.
    if (mControl[index] == nullptr) {
        return -108;
    }
    // The attribute is read as a raw byte inside the library's control block, so the offset
    // constant must agree with that block's layout. Only the lowest bit is passed on: 0x81 gives
    // 1, 0x80 gives 0.
    const unsigned char attribute =
        reinterpret_cast<const unsigned char*>(mControl[index])[kCMControlAttributeByteOffset];
    return mFramework->InterpolateRGBXtoCMYKX_PSEUDO(int(rows), int(width), data, planes,
                                                     attribute & 1, flags);
}

OSStatus CKVLPColorManager::BlockTransformRGBXtoCMYKX64(unsigned int rows, unsigned int width,
                                                        unsigned char* data,
                                                        unsigned char** planes, int* flags)
{
    // This conversion uses all four controls and has no index of its own; 0 is passed just to
    // satisfy the index check.
    const OSStatus status = CheckConverter(0, data, rows, width);
    if (status != 0) {
        return status;
    }
    return mFramework->BlockTransformRGBXtoCMYKX64(mControl[0], mControl[1], mControl[2],
                                                   mControl[3], int(rows), int(width),
                                                   reinterpret_cast<unsigned int*>(data), planes,
                                                   flags);
}
