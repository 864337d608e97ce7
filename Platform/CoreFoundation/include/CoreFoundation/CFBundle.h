/* Bundles: folders holding an Info.plist, an executable and resources, in the two layouts
 *   X.framework/X, X.framework/Resources/Info.plist, X.framework/Resources/...
 *   X.bundle/Contents/Info.plist, X.bundle/Contents/MacOS/X, X.bundle/Contents/Resources/...
 * (also .plugin). Executables are loaded with dlopen and entry points found with dlsym. A bundle
 * object lives as long as its counts; CFBundleGetBundleWithIdentifier answers bundles already
 * created and those found, once, under /Library/Printers (a few levels deep),
 * /Library/Frameworks and /System/Library/Frameworks. */
#ifndef KV_CF_BUNDLE_H
#define KV_CF_BUNDLE_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

KVCF_EXTERN_C_BEGIN

typedef struct __CFBundle* CFBundleRef;
typedef int CFBundleRefNum;

KVCF_EXPORT const CFStringRef kCFBundleInfoDictionaryVersionKey;
KVCF_EXPORT const CFStringRef kCFBundleExecutableKey;
KVCF_EXPORT const CFStringRef kCFBundleIdentifierKey;
KVCF_EXPORT const CFStringRef kCFBundleVersionKey;
KVCF_EXPORT const CFStringRef kCFBundleNameKey;
KVCF_EXPORT const CFStringRef kCFBundleDevelopmentRegionKey;

/* The identifier under which this library itself answers as a framework bundle (entry points of
 * the object layer fetched by name). */
#define KVCF_FRAMEWORK_IDENTIFIER "com.kolva.platform.CoreFoundation"

KVCF_EXPORT CFTypeID CFBundleGetTypeID(void);
/* The bundle of the running program (the folder of the executable). */
KVCF_EXPORT CFBundleRef CFBundleGetMainBundle(void);
/* Not retained (Get rule). */
KVCF_EXPORT CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
KVCF_EXPORT CFArrayRef CFBundleGetAllBundles(void);
/* The same object for the same folder while it lives; NULL when the folder does not exist. */
KVCF_EXPORT CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);
KVCF_EXPORT CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
KVCF_EXPORT CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
KVCF_EXPORT CFDictionaryRef CFBundleGetLocalInfoDictionary(CFBundleRef bundle);
KVCF_EXPORT CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
KVCF_EXPORT UInt32 CFBundleGetVersionNumber(CFBundleRef bundle);
KVCF_EXPORT CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
KVCF_EXPORT CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
KVCF_EXPORT CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
KVCF_EXPORT CFURLRef CFBundleCopySupportFilesDirectoryURL(CFBundleRef bundle);
KVCF_EXPORT CFURLRef CFBundleCopyBuiltInPlugInsURL(CFBundleRef bundle);
/* resourceType is the extension (may be NULL when the name carries it); subDirName a folder
 * inside the resources folder. NULL when no such file exists. */
KVCF_EXPORT CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                             CFStringRef resourceType, CFStringRef subDirName);
KVCF_EXPORT CFArrayRef CFBundleCopyResourceURLsOfType(CFBundleRef bundle, CFStringRef resourceType,
                                                      CFStringRef subDirName);
/* The text for key from the table (default "Localizable") of the bundle's resources: a
 * ".strings" file in the localisation folder of the process's language (the preference
 * "AppleLanguages": "de_DE.UTF-8" tries de_DE.lproj, then de.lproj), else the en, English or
 * Base localisation folder or the resources folder, in property-list form or as
 * "key" = "value"; lines. Answers value (or key when value is NULL or
 * empty) when there is no entry. +1. */
KVCF_EXPORT CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key,
                                                    CFStringRef value, CFStringRef tableName);
#define CFCopyLocalizedString(key, comment) \
    CFBundleCopyLocalizedString(CFBundleGetMainBundle(), (key), (key), NULL)
KVCF_EXPORT Boolean CFBundleLoadExecutable(CFBundleRef bundle);
KVCF_EXPORT Boolean CFBundleLoadExecutableAndReturnError(CFBundleRef bundle, CFErrorRef* error);
KVCF_EXPORT Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
KVCF_EXPORT void CFBundleUnloadExecutable(CFBundleRef bundle);
/* Loads the executable first when needed; NULL when the name is not exported. */
KVCF_EXPORT void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);
KVCF_EXPORT void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName);
KVCF_EXPORT void CFBundleGetFunctionPointersForNames(CFBundleRef bundle, CFArrayRef functionNames,
                                                     void* ftbl[]);
/* Resource maps do not exist on this platform: opening answers a fixed reference number and
 * closing does nothing. */
KVCF_EXPORT CFBundleRefNum CFBundleOpenBundleResourceMap(CFBundleRef bundle);
KVCF_EXPORT void CFBundleCloseBundleResourceMap(CFBundleRef bundle, CFBundleRefNum refNum);

KVCF_EXTERN_C_END

#endif
