/*
 * Builds the bundle folder's path from two settings, opens the bundle there, and finds the ticket
 * file in its Resources folder. OnInitialize has to succeed before GetTMResourceURL can deliver a
 * file.
 */
#include "CTilingMarkResourceBundle.h"

#include "CCFString.h"
#include "CCFURL.h"
#include "CException.h"
#include "CSettingManager.h"
#include "UFileManager.h"

#include <string>

OSStatus CTilingMarkResourceBundle::OnInitialize(const CSettingManager* settings)
{
    try {
        if (settings == nullptr) {
            CException::Throw(-108);
        }
        std::string base;
        std::string name;
        // The second setting is read only when the first was found, so the status thrown below
        // belongs to the first one that failed.
        OSStatus status = settings->GetData("KVIJDriverBasePath", &base);
        if (status == 0) {
            status = settings->GetData("TMResBundleName", &name);
        }
        if (status != 0) {
            CException::Throw(status);
        }
        // The name comes from the job's settings: it may only name a folder inside TMRes.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            CException::Throw(-50);
        }
        // With the base "/a/b" and the name "c" this gives "/a/b/TMRes/c".
        const std::string path = base + "/" + "TMRes" + "/" + name;
        CCFString text;
        CCFURL location;
        if (text.Create(path.c_str()) != 0 ||
            location.CreateFromFileSystem(text, nullptr, true, kCFURLPOSIXPathStyle) != 0) {
            CException::Throw(-50);
        }
        if ((status = Create(static_cast<CFURLRef>(location.GetTypeRef()))) != 0) {
            CException::Throw(status);
        }
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

OSStatus CTilingMarkResourceBundle::GetTMResourceURL(CCFURL* url) const
{
    if (url == nullptr) {
        return -108;
    }
    // The 0 here does not mean a ticket was found: the caller has to look at whether its URL is
    // valid.
    if (!IsValid()) {
        return 0;
    }
    // The search works on a local URL, so a failure leaves the caller's URL unchanged; only a
    // found file is moved over.
    CCFURL file;
    if (CopyResourcesDirectoryURL(&file) != 0 ||
        UFileManager::GetSubFile(&file, CFSTR("Ticket.plist"), false) != 0) {
        return -50;
    }
    url->Attach(file.Detach(), false);
    return 0;
}
