/*
 * Turns two print settings into a folder path, opens that folder as a bundle and reads its table
 * file into the caller's data object. OnInitialize must succeed before GetLUT, which asks the
 * opened bundle for its resources directory.
 */
#include "CKVLPLUTBundle.h"

#include "CCFData.h"
#include "CCFReadStream.h"
#include "CCFString.h"
#include "CCFURL.h"
#include "CException.h"
#include "CSettingManager.h"
#include "UFileManager.h"

#include <string>

OSStatus CKVLPLUTBundle::OnInitialize(CSettingManager* settings)
{
    try {
        if (settings == nullptr) {
            CException::Throw(-108);
        }
        mSettingManager = settings;
        std::string base;
        std::string name;
        OSStatus status = settings->GetData("KVIJDriverBasePath", &base);
        if (status == 0) {
            // Looked up only when the base path was found, so status holds the code of the first
            // setting that failed.
            status = settings->GetData("LUTBundleName", &name);
        }
        if (status != 0) {
            CException::Throw(status);
        }
        // The name comes from the job's settings: it may only name a folder inside ColorTable.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            CException::Throw(-50);
        }
        // With base "/opt/demo" and name "Plain" this gives "/opt/demo/ColorTable/Plain"; a name
        // such as "../Plain" was refused above for its slash.
        const std::string path = base + "/ColorTable/" + name;
        CCFString text;
        CCFURL location;
        if (text.Create(path.c_str()) != 0 ||
            location.CreateFromFileSystem(text, nullptr, true, kCFURLPOSIXPathStyle) != 0) {
            CException::Throw(-50);
        }
        if ((status = Create(location)) != 0) {
            CException::Throw(status);
        }
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

OSStatus CKVLPLUTBundle::GetLUT(CCFData* data) const
{
    try {
        if (data == nullptr) {
            CException::Throw(-108);
        }
        CCFURL file;
        // file starts as the resources directory and is then changed in place to the file inside
        // it, so the order matters.
        if (CopyResourcesDirectoryURL(&file) != 0 ||
            UFileManager::GetSubFile(&file, CFSTR("LUT.data"), false) != 0) {
            CException::Throw(-50);
        }
        CCFReadStream stream;
        if (stream.CreateWithFile(file) != 0 || stream.Read(data) != 0) {
            CException::Throw(-50);
        }
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}
