// The driver's fixed folder layout under the system's printer folder. Every level of a chain
// must exist when it is resolved.
#ifndef KV_UPATH_H
#define KV_UPATH_H

#include <CoreFoundation/CoreFoundation.h>

#include "BaseStatus.h"

class CCFString;
class CCFURL;

class UPath {
public:
    enum EPathID : int32_t {
        kPrintersFolder = 0,             // /Library/Printers
        kVendorFolder = 1,               // [0]/vendor
        kInkjetFolder = 2,               // [1]/inkjet folder
        kMediaFolder = 3,                // [2]/MediaFolder
        kVendorLibrariesFolder = 4,      // [1]/Libraries
        kInkjetLibrariesFolder = 5,      // [2]/Libraries
        kPreferencesFolder = 6,          // [2]/Preferences
        kMachinesFolder = 7,             // [4]/Machines
        kVendorKFNFolder = 8,            // [1]/KFN
        kHelpFolder = 9,                 // [2]/Help
        kPrintingModuleFolder = 10,      // [2]/PrintingModule
        kQIOSupportFolder = 11,          // [1]/QIOSupport
        kICCProfilesFolder = 12,         // [2]/ICCProfiles
        kUtilitiesFolder = 13,           // [2]/Utilities
        kInkjetKFNFolder = 14,           // [2]/KFN
        kPPDsFolder = 15,                // [0]/PPDs
        kDriverFolder = 16,              // [1]/inkjet folder
        kDriverLibrariesFolder = 17,     // [16]/Libraries
        kDriverKFNFolder = 18,           // [16]/KFN
        kDriverPDEFolder = 19,           // [16]/PDE
        kDriverMachineFolder = 20,       // [16]/Machine
        kDiscWrightLibrariesFolder = 21, // [22]/Libraries
        kDiscWrightFolder = 22,          // [1]/DiscWright
        kInkjetCLibrariesFolder = 23,    // [24]/Libraries
        kInkjetCFolder = 24,             // [1]/InkjetPrinterC
        kPrinterDriverLibFramework = 1000, // [4]/KVIJPrDrvLib2.framework
        kQIOSupportFramework = 1001,     // [11]/QIOSupport.framework
        kOpenerFramework = 1002,         // [17]/KVIJOpener.framework
        kUsersSharedFolder = 1005,       // /Users/Shared
        kApplicationsFolder = 1006,      // /Applications
        kApplicationsUtilitiesFolder = 1007, // /Applications/Utilities
        kVarTmpFolder = 1008,            // /var/tmp
        kSystemCachesFolder = 1009,      // /Library/Caches
        kPDECPlugin = 3000,              // [19]/PDECPlugin01.plugin
        kPDETPlugin = 3001,              // [19]/PDETPlugin01.plugin
        kApplicationSupportFolder = 3004, // /Library/Application Support
        kSupportLibrariesFolder = 3005,  // [3006]/Libraries
        kSupportInkjetCFolder = 3006,    // [3007]/InkjetPrinterC
        kSupportVendorFolder = 3007      // [0]/vendor
    };

    // The URL of the folder or file; a NULL vendor means GetVendorFolderName. -50 when a level
    // is missing or the identifier is unknown.
    [[nodiscard]] static OSStatus GetPath(int32_t id, CFStringRef vendor, CCFURL* url);
    // The same as an absolute POSIX path.
    [[nodiscard]] static OSStatus GetPath(int32_t id, CFStringRef vendor, CCFString* path);
    // An existing item of that name in the identifier's folder.
    [[nodiscard]] static OSStatus GetPathWithSubFile(int32_t id, CFStringRef vendor,
                                                     CFStringRef name, CCFURL* url);
    // "KOLVA"; -108 for a NULL string.
    [[nodiscard]] static OSStatus GetVendorFolderName(CCFString* name);
    // "InkjetPrinter2"; -108 for a NULL string.
    [[nodiscard]] static OSStatus GetInkjetFolderName(CCFString* name);
};

#endif
