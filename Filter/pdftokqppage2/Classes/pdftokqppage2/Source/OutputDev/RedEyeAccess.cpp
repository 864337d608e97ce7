/*
 * Finds the photo framework that the PPD names, binds its red-eye functions and runs them over the
 * grouped images in place. Initialize must succeed before DoProcessRedEye, which refuses to work
 * while mBound is 0. The corrected pixels either stay in each node's source or, when no photo
 * correction is due, move on as its final output. GetFrameworkPath needs no initialised object and
 * also serves KFN.
 */
#include "RedEyeAccess.h"

#include "TwoPass.h"

#include "CCFString.h"
#include "UFrameworkBinding.h"
#include "UPath.h"

#include "Job/CPPDFile.h"
#include "Job/CPTKPDataManager.h"
#include "Job/CPrintModeManager.h"

#include <sys/stat.h>

bool RedEyeAccess::IsPlainFrameworkName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255) {
        return false;
    }
    // The unsigned type matters: where char is signed, a UTF-8 byte such as 0xC3 would be negative
    // and fail the test against 0x20.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    // The suffix has ten characters. For shorter names size() - 10 wraps, and at nine characters
    // it equals npos, which rfind returns for no match; the length test rejects that case and a
    // bare ".framework".
    return name.rfind(".framework") == name.size() - 10 && name.size() > 10;
}

OSStatus RedEyeAccess::GetFrameworkPath(CPTKPDataManager* dataManager, std::string* path)
{
    if (dataManager == nullptr || dataManager->GetPPDFile() == nullptr || path == nullptr) {
        return -50;
    }
    CCFString folder;
    char text[1024];
    if (UPath::GetPath(UPath::kDriverKFNFolder, nullptr, &folder) != 0 ||
        folder.GetCString(text, kCFStringEncodingUTF8, sizeof(text)) != 0) {
        return -50;
    }
    std::string name;
    if (dataManager->GetPPDFile()->GetPhotoEnhanceFrameworkName(&name) != 0) {
        return -50;
    }
    // The PPD value names a library that is then run: it may only pick one framework of the
    // folder, never a path of its own.
    if (!IsPlainFrameworkName(name)) {
        return -50;
    }
    *path = std::string(text) + "/" + name;
    return 0;
}

OSStatus RedEyeAccess::Initialize(CPTKPDataManager* dataManager)
{
    if (dataManager == nullptr) {
        return -50;
    }
    mDataManager = dataManager;
    std::string path;
    OSStatus status = GetFrameworkPath(dataManager, &path);
    if (status != 0) {
        return status;
    }
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        return -50;
    }
    if (UFrameworkBinding::CreateBundle(&mBundle, nullptr, path) != 0) {
        return -50;
    }
    const UFrameworkBinding::SEntry entries[] = {
        {"DRVRedEye_InitializeJob", reinterpret_cast<void**>(&mInitializeJob)},
        {"DRVRedEye_TerminateJob", reinterpret_cast<void**>(&mTerminateJob)},
        {"DRVRedEye_Start", reinterpret_cast<void**>(&mStart)},
        {"DRVRedEye_End", reinterpret_cast<void**>(&mEnd)},
        {"DRVRedEye_SetImage", reinterpret_cast<void**>(&mSetImage)},
        {"DRVRedEye_AutoRemove", reinterpret_cast<void**>(&mAutoRemove)},
    };
    if (UFrameworkBinding::BindEntries(mBundle, entries) != 0) {
        return -2802;
    }
    // Set only once everything has been bound, so a failure on the way leaves DoProcessRedEye
    // refusing to run.
    mBound = 1;
    return 0;
}

OSStatus RedEyeAccess::DoProcessRedEye(std::vector<std::unique_ptr<pm_image_param>>& groups)
{
    if (mBound == 0) {
        return -50;
    }
    if (mInitializeJob(0) != 0) {
        return -50;
    }
    for (auto& group : groups) {
        bool any = false;
        for (const auto& node : group->images) {
            any = any || !node->source.empty();
        }
        // A group without any pixel copy is passed over before a framework handle is opened for
        // it.
        if (!any) {
            continue;
        }
        void* handle = nullptr;
        // Adding a half before the cast rounds to nearest: 640.4 gives 640 and 640.6 gives 641.
        const auto w = uint64_t(GetFRectWidth(group->sourceRect) + 0.5f);
        const auto h = uint64_t(GetFRectHeight(group->sourceRect) + 0.5f);
        if (mStart(&handle, w, h, 8, 0) != 0 || handle == nullptr) {
            // Gives up on the remaining groups but still reaches mTerminateJob, which pairs with
            // mInitializeJob, and the hand-over below.
            break;
        }
        for (auto& node : group->images) {
            if (node->source.empty()) {
                continue;
            }
            const FRect& r = node->sourceRect;
            const auto iw = uint64_t(GetFRectWidth(r) + 0.5f);
            const auto ih = uint64_t(GetFRectHeight(r) + 0.5f);
            // The framework writes rows of the rectangle's size: never more than the copy holds.
            if (iw * ih * 3 > node->source.size()) {
                continue;
            }
            if (mSetImage(handle, uint64_t(r.left + 0.5), uint64_t(r.top + 0.5), iw, ih,
                          uint64_t(GetFRectWidth(r) * 3), node->source.data()) != 0) {
                // Leaves only the loop over this group's images. The handle is still processed and
                // closed, and the next group follows.
                break;
            }
        }
        (void)mAutoRemove(handle);
        (void)mEnd(&handle);
    }
    (void)mTerminateJob(0);
    CPrintModeManager* mode = mDataManager->GetPrintModeManager();
    // Without photo correction no later pass produces output, so source becomes the output at its
    // own size. Otherwise the pixels stay in source for that pass.
    if (mode == nullptr || !mode->IsNeedToFixPhoto()) {
        for (auto& group : groups) {
            for (auto& node : group->images) {
                if (node->source.empty()) {
                    continue;
                }
                node->outputRect = node->sourceRect;
                node->outputWidth = node->width;
                node->outputHeight = node->height;
                node->output = std::move(node->source);
                // A moved-from vector has no guaranteed content, and emptiness is what marks a
                // node as having no source.
                node->source.clear();
            }
        }
    }
    return 0;
}

OSStatus RedEyeAccess::Terminate()
{
    // Only the flag is cleared; the bundle and function pointers stay. DoProcessRedEye returns -50
    // until Initialize succeeds again.
    mBound = 0;
    return 0;
}
