// PPD access through libcups.
#include "CPPDFile.h"

#include "CCUPSFilterArgument.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cctype>
#include <cstdlib>
#include <unistd.h>

// libcups marks its PPD calls deprecated; they are still the library's way to read PPD files.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

OSStatus CCUPSAPI::CopyPrinterPPDFile(const char* queueName, const CCUPSFilterEnv* env,
                                      std::string* path, bool* isTemporary)
{
    if (path == nullptr || isTemporary == nullptr) {
        return -108;
    }
    // The job's own environment is asked first and the process environment only when that has no
    // entry. An entry that is present but empty skips getenv and leads on to the queue's copy.
    const char* given = env != nullptr ? env->GetValue("PPD") : nullptr;
    if (given == nullptr) {
        given = std::getenv("PPD");
    }
    if (given != nullptr && *given != '\0') {
        path->assign(given);
        *isTemporary = false;
        return 0;
    }
    if (queueName == nullptr) {
        return -108;
    }
    const char* copy = cupsGetPPD(queueName);
    if (copy == nullptr) {
        return -108;
    }
    // libcups returns the name in storage of its own that a later call may overwrite, so it is
    // copied into the caller's string.
    path->assign(copy);
    *isTemporary = true;
    return 0;
}

OSStatus CCUPSAPI::UnlinkPPDFile(const std::string& path, bool isTemporary)
{
    // The flag protects a PPD named by the environment, which belongs to the printing system and
    // must not be deleted.
    if (isTemporary && !path.empty()) {
        (void)unlink(path.c_str());
    }
    return 0;
}

OSStatus CPPDAttribute::GetValue(std::string* out) const
{
    if (out == nullptr) {
        return -108;
    }
    if (mAttribute == nullptr) {
        return -50;
    }
    // An attribute without a value is a success with an empty string, unlike an unbound one, which
    // gives -50.
    out->assign(mAttribute->value != nullptr ? mAttribute->value : "");
    return 0;
}

CPPDFile::~CPPDFile()
{
    Close();
}

void CPPDFile::Close()
{
    if (mPPD != nullptr && mOwned) {
        ppdClose(mPPD);
    }
    // Clearing both fields makes a second Close harmless, as when OpenPPD fails and the destructor
    // follows.
    mPPD = nullptr;
    mOwned = false;
}

OSStatus CPPDFile::OpenPPD(const char* path)
{
    // The old handle goes even if the new path turns out to be null or unreadable, so attributes
    // bound to it must no longer be used.
    Close();
    if (path == nullptr) {
        return -108;
    }
    mPPD = ppdOpenFile(path);
    if (mPPD == nullptr) {
        return -108;
    }
    mOwned = true;
    return 0;
}

bool CPPDFile::FindAttribute(const char* name, const char* keyword, CPPDAttribute* out) const
{
    if (mPPD == nullptr || name == nullptr || out == nullptr) {
        return false;
    }
    // A null keyword matches the first attribute of that name whatever its keyword;
    // GetAttributeValue relies on this.
    ppd_attr_t* attribute = ppdFindAttr(mPPD, name, keyword);
    if (attribute == nullptr) {
        return false;
    }
    out->Bind(attribute, this);
    return true;
}

OSStatus CPPDFile::GetAttributeValue(const char* name, std::string* out) const
{
    CPPDAttribute attribute;
    if (!FindAttribute(name, nullptr, &attribute)) {
        return -50;
    }
    return attribute.GetValue(out);
}

OSStatus CPPDFile::GetDeviceID(std::string* out) const
{
    if (out == nullptr) {
        return -108;
    }
    if (mPPD == nullptr || mPPD->product == nullptr) {
        return -50;
    }
    std::string text(mPPD->product);
    std::string cleaned;
    for (char c : text) {
        if (c != '(' && c != ')') {
            cleaned.push_back(c);
        }
    }
    const std::string maker = "KOLVA ";
    // The search restarts from the front after each erase, so repeated prefixes all go. It ends
    // because every round shortens the text by six characters.
    for (size_t at = cleaned.find(maker); at != std::string::npos; at = cleaned.find(maker)) {
        cleaned.erase(at, maker.size());
    }
    *out = cleaned;
    return 0;
}

OSStatus CPTKPPPDFile::GetKFNVersion(int* out) const
{
    if (out == nullptr) {
        return -108;
    }
    std::string text;
    const OSStatus status = GetName("KVIJKFNVersion", &text);
    if (status != 0) {
        return status;
    }
    int value = 0;
    for (char c : text) {
        // Reading stops at the first non-digit, so "12.3" gives 12. The limit prevents overflow:
        // at most 100000000 is multiplied again, giving 1000000009 at worst, which fits a 32-bit
        // int. "1234567890" therefore yields 123456789, its last digit dropped.
        if (!std::isdigit(static_cast<unsigned char>(c)) || value > 100000000) {
            break;
        }
        value = value * 10 + (c - '0');
    }
    *out = value;
    return 0;
}
