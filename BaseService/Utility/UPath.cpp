// The driver's folder table.
#include "UPath.h"

#include "CCFString.h"
#include "CCFURL.h"
#include "UDriverType.h"
#include "UFileManager.h"

namespace {

// Turns a folder identifier into a URL by following a table whose named entries point to a parent.
// resolve recurses up to an absolute entry, checks that it exists, and on the way back adds one
// name per level through UFileManager::GetSubFile. Names are fixed text or come from
// GetVendorFolderName and GetInkjetFolderName, unless the caller supplies a vendor. The GetPath
// overloads deliver the result as a URL or as a path string, and GetPathWithSubFile looks up one
// more item below it.
enum class Step { kAbsolute, kFixedName, kVendorName, kInkjetName };

// One table row. Absolute rows have the parent -1, which is no row's id, and rows with a computed
// name have a null text.
struct PathEntry {
    int32_t id;
    Step step;
    int32_t parent;     // for the named steps
    const char* text;   // the absolute path or the fixed name
    bool isFolder;
};

// The ids have gaps and a row may point to a later one, as 21 does to 22, so rows are found by id
// and not by index. They must agree with UPath::EPathID. With a NULL vendor, 1002 climbs through
// 17, 16 and 1 to 0 and gives
// /Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVIJOpener.framework.
constexpr PathEntry kTable[] = {
    {0, Step::kAbsolute, -1, "/Library/Printers", true},
    {1, Step::kVendorName, 0, nullptr, true},
    {2, Step::kInkjetName, 1, nullptr, true},
    {3, Step::kFixedName, 2, "MediaFolder", true},
    {4, Step::kFixedName, 1, "Libraries", true},
    {5, Step::kFixedName, 2, "Libraries", true},
    {6, Step::kFixedName, 2, "Preferences", true},
    {7, Step::kFixedName, 4, "Machines", true},
    {8, Step::kFixedName, 1, "KFN", true},
    {9, Step::kFixedName, 2, "Help", true},
    {10, Step::kFixedName, 2, "PrintingModule", true},
    {11, Step::kFixedName, 1, "QIOSupport", true},
    {12, Step::kFixedName, 2, "ICCProfiles", true},
    {13, Step::kFixedName, 2, "Utilities", true},
    {14, Step::kFixedName, 2, "KFN", true},
    {15, Step::kFixedName, 0, "PPDs", true},
    {16, Step::kInkjetName, 1, nullptr, true},
    {17, Step::kFixedName, 16, "Libraries", true},
    {18, Step::kFixedName, 16, "KFN", true},
    {19, Step::kFixedName, 16, "PDE", true},
    {20, Step::kFixedName, 16, "Machine", true},
    {21, Step::kFixedName, 22, "Libraries", true},
    {22, Step::kFixedName, 1, "DiscWright", true},
    {23, Step::kFixedName, 24, "Libraries", true},
    {24, Step::kFixedName, 1, "InkjetPrinterC", true},
    {1000, Step::kFixedName, 4, "KVIJPrDrvLib2.framework", true},
    {1001, Step::kFixedName, 11, "QIOSupport.framework", true},
    {1002, Step::kFixedName, 17, "KVIJOpener.framework", true},
    {1005, Step::kAbsolute, -1, "/Users/Shared", true},
    {1006, Step::kAbsolute, -1, "/Applications", true},
    {1007, Step::kAbsolute, -1, "/Applications/Utilities", true},
    {1008, Step::kAbsolute, -1, "/var/tmp", true},
    {1009, Step::kAbsolute, -1, "/Library/Caches", true},
    {3000, Step::kFixedName, 19, "PDECPlugin01.plugin", true},
    {3001, Step::kFixedName, 19, "PDETPlugin01.plugin", true},
    {3004, Step::kAbsolute, -1, "/Library/Application Support", true},
    {3005, Step::kFixedName, 3006, "Libraries", true},
    {3006, Step::kFixedName, 3007, "InkjetPrinterC", true},
    {3007, Step::kVendorName, 0, nullptr, true},
};

// The first match wins, so an id may stand in one row only.
const PathEntry* find_entry(int32_t id)
{
    for (const PathEntry& entry : kTable) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// Chains are at most six levels deep; the bound keeps a bad table from recursing forever.
OSStatus resolve(int32_t id, CFStringRef vendor, CCFURL* url, int depth)
{
    const PathEntry* entry = find_entry(id);
    if (entry == nullptr || depth > 8) {
        return kStatusBadParameter;
    }
    CCFURL made;
    if (entry->step == Step::kAbsolute) {
        CCFString path;
        OSStatus status = path.Create(entry->text);
        if (status == 0) {
            status = made.CreateFromFileSystem(path, nullptr, entry->isFolder);
        }
        if (status != 0 || !UFileManager::IsExist(static_cast<CFURLRef>(made))) {
            return kStatusBadParameter;
        }
    } else {
        // The vendor is passed up unchanged, so it applies wherever the chain has a vendor step.
        OSStatus status = resolve(entry->parent, vendor, &made, depth + 1);
        if (status != 0) {
            return status;
        }
        CCFString name;
        if (entry->step == Step::kFixedName) {
            status = name.Create(entry->text);
        } else if (entry->step == Step::kVendorName) {
            status = vendor != nullptr ? name.Create(vendor, nullptr)
                                       : UPath::GetVendorFolderName(&name);
        } else {
            status = UPath::GetInkjetFolderName(&name);
        }
        if (status != 0) {
            return status;
        }
        // made serves as parent and result, moving one level down in place.
        status = UFileManager::GetSubFile(&made, name, entry->isFolder);
        if (status != 0) {
            return status;
        }
    }
    // The caller's url is written only here, so a failure at a lower or higher level leaves it as
    // it was.
    url->Attach(made.Detach(), false);
    return kStatusNoError;
}

} // namespace

OSStatus UPath::GetPath(int32_t id, CFStringRef vendor, CCFURL* url)
{
    if (url == nullptr) {
        return kStatusNoMemory;
    }
    return resolve(id, vendor, url, 0);
}

OSStatus UPath::GetPath(int32_t id, CFStringRef vendor, CCFString* path)
{
    if (path == nullptr) {
        return kStatusNoMemory;
    }
    // Going through the URL form gives both overloads the same lookup and existence checks.
    CCFURL url;
    OSStatus status = GetPath(id, vendor, &url);
    CCFString text;
    if (status == 0) {
        status = url.CopyFileSystemPath(&text, true);
    }
    return status != 0 ? status : path->Create(static_cast<CFStringRef>(text), nullptr);
}

OSStatus UPath::GetPathWithSubFile(int32_t id, CFStringRef vendor, CFStringRef name,
                                   CCFURL* url)
{
    if (url == nullptr) {
        return kStatusNoMemory;
    }
    CCFURL folder;
    OSStatus status = GetPath(id, vendor, &folder);
    return status != 0 ? status : UFileManager::GetSubFile(folder, name, url, false);
}

OSStatus UPath::GetVendorFolderName(CCFString* name)
{
    if (name == nullptr) {
        return kStatusNoMemory;
    }
    // Both answers are build-time constants; the first is true for this driver, so the name is
    // delivered.
    if (!UDriverType::isInkjetPrinter2() && !UDriverType::isQuorvexBrand()) {
        return kStatusBadParameter;
    }
    return name->Create(CFSTR("KOLVA"), nullptr);
}

OSStatus UPath::GetInkjetFolderName(CCFString* name)
{
    if (name == nullptr) {
        return kStatusNoMemory;
    }
    // Table rows 24 and 3006 spell InkjetPrinterC as fixed text, so they do not depend on this
    // choice.
    if (UDriverType::isInkjetPrinter2()) {
        return name->Create(CFSTR("InkjetPrinter2"), nullptr);
    }
    if (UDriverType::isQuorvex()) {
        return name->Create(CFSTR("InkjetPrinterC"), nullptr);
    }
    return kStatusBadParameter;
}
