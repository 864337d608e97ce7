// Machine data and the paper table.
#include "CMachineDataBundle.h"

#include <string>

OSStatus CPaperDataDictionary::GetPhysicalPaperSize(SJobRect* out) const
{
    if (out == nullptr) {
        return -108;
    }
    CFTypeRef value = job_cf::lookup(GetTypeRef(), "PhysicalPaperSize");
    if (!job_cf::is_array(value) || CFArrayGetCount(static_cast<CFArrayRef>(value)) != 2) {
        return -50;
    }
    double width = 0.0;
    double height = 0.0;
    // Both numbers are converted before *out is touched, so a bad entry leaves the caller's
    // rectangle unchanged. With mScale 1.0, [600, 800] gives right 600 and bottom 800.
    if (job_cf::get_double(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(value), 0), &width) != 0 ||
        job_cf::get_double(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(value), 1), &height) != 0) {
        return -50;
    }
    out->left = 0.0;
    out->top = 0.0;
    out->right = width * mScale;
    out->bottom = height * mScale;
    return 0;
}

OSStatus CMachineDataBundle::OnInitialize(const std::string& basePath, const std::string& bundleName)
{
    // The name has to stay a single folder below "Machine": slashes and ".." would lead out of it,
    // and an empty name would point at the folder itself.
    if (bundleName.empty() || bundleName.find('/') != std::string::npos || bundleName == "..") {
        return -50;
    }
    return job_cf::create_bundle(basePath + "/Machine/" + bundleName, this);
}

OSStatus CMachineDataBundle::GetDictionary(const char* fileName, CSettingDictionary* out) const
{
    if (!IsValid()) {
        return -50;
    }
    if (out == nullptr || fileName == nullptr) {
        return -108;
    }
    std::string folder;
    OSStatus status = job_cf::resources_path(*this, &folder);
    if (status != 0) {
        return status;
    }
    CFPropertyListRef list = nullptr;
    if ((status = job_cf::read_plist_file(folder + "/" + fileName, &list)) != 0) {
        return status;
    }
    if (!job_cf::is_dictionary(list)) {
        // The list is owned here once it has been read, so a property list of another type must be
        // released before leaving.
        CFRelease(list);
        return -50;
    }
    // Hands the owned list over to *out, which is why this path has no release.
    out->Attach(static_cast<CFDictionaryRef>(list), false);
    return 0;
}

OSStatus CMachineDataBundle::GetPaperDataDictionary(uint32_t paperSizeID,
                                                    CPaperDataDictionary* out) const
{
    if (out == nullptr) {
        return -108;
    }
    CSettingDictionary table;
    const OSStatus status = GetDictionary("PaperData.xml", &table);
    if (status != 0) {
        return status;
    }
    // Table keys are decimal text, so identifier 9 is looked up as "9".
    CFTypeRef entry = job_cf::lookup(table.GetTypeRef(), std::to_string(paperSizeID).c_str());
    if (job_cf::is_dictionary(entry)) {
        // The entry belongs to table, a local that ends with this method, so it is attached with
        // true where the owned list above used false.
        out->Attach(static_cast<CFDictionaryRef>(entry), true);
    }
    return 0;
}
