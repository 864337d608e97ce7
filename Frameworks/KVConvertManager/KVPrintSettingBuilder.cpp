// Print-setting assembly of the stand-in: defaults, then the PPD's marked choices, then the
// standard CUPS options, then options named like a setting key.
#include "KVPrintSettingBuilder.h"
#include "KVPageRanges.h"

#include <CoreGraphics/CGPDFDocument.h>

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// libcups marks its PPD calls deprecated; they are still its way to read PPD files.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

struct IntSetting {
    const char* key;
    int32_t value;  // what a plain job gets
    int32_t min;    // a job option outside min..max is refused
    int32_t max;
};

constexpr int32_t kAny = INT32_MAX;
constexpr int32_t kMaxCopies = 9999;   // the printing system's own limit on copies

// Every integer key the filter reads, with its default and the values a job option may give it.
// The one table of ranges: whatever the filter divides by, allocates by or indexes with is
// bounded here, before anything prints.
constexpr IntSetting kIntSettings[] = {
    {"CommandType", 8, 0, 255},
    {"CopyNumber", 1, 1, kMaxCopies},
    {"PaperOutputMethod", 0, 0, 1},
    {"ImageDirection", 0, 0, 1},
    {"FeedEdge", 0, 0, 1},
    {"ColorID", 1, 0, 255},
    {"AutomaticColorDecision", 0, 0, 1},
    {"SkipBlankPage", 0, 0, 1},
    {"InsertBlankPage", 0, 0, 1},
    {"DuplexPrint", 0, 0, 2},
    {"DoubleSideBinding", 2, 0, 4},
    {"NupedLandscape", 0, 0, 1},
    {"BookletPrinting", 0, 0, 2},
    {"BookletBindingPosition", 0, 0, 4},
    {"BookletNumberOfSheets", 1, 1, 1000},  // 0 sheets would make booklets of no slots
    {"PageSet", 0, 0, 2},
    {"ReverseOrder", 0, 0, 1},
    {"Nup", 0, 0, 1},
    {"LayoutColumns", 1, 1, 16},
    {"LayoutRows", 1, 1, 16},
    {"Landscape", 0, 0, 1},
    {"PageBorder", 0, 0, 4},
    {"NupDirection", 0, 0, 3},
    {"Rotate180", 0, 0, 1},
    {"KVRotate180", 0, 0, 1},
    {"UseLeftHeader", 0, 0, 5},
    {"UseCenterHeader", 0, 0, 5},
    {"UseRightHeader", 0, 0, 5},
    {"UseLeftFooter", 0, 0, 5},
    {"UseCenterFooter", 0, 0, 5},
    {"UseRightFooter", 0, 0, 5},
    {"PaperSizeID", 7, -1, 9999},
    {"BaseResolution", 600, 300, 1200},      // the paper is scaled by input / base
    {"InputResolutionH", 600, 300, 1200},
    {"InputResolutionV", 600, 300, 1200},
    {"ObjectDistinction", 0, 0, 1},
    {"FixRedEye", 0, 0, 1},
    {"ColorManagement", 0, 0, 4},
    {"HalftoneGamma", 180, 1, 900},          // the colour manager's input gamma x 100
    {"MediaID", 0, 0, 255},
    {"KFNDigitalCamera", 0, 0, 1},
    {"KFNBeautifulSkin", 0, 0, 1},
    {"KFNGain", 0, 0, 255},
    {"KFNFilter", 1, 0, 255},
    {"KFNTone", 1, 0, 255},
    {"PrinterType", 0, 0, 255},
    {"RasterBandHeight", 128, 1, 255},       // lines of every band; the library takes 255 at most
    {"EmphasizeThinLine", 0, 0, 255},
    {"EmphasizeCharacter", 0, 0, 255},
    {"SmoothingColorFilter", 0, 0, 1},
    {"LineAsGraphic", 0, 0, 1},
    {"HalftoneIntent", 0, 0, 255},
    {"ScreenType", 0, 0, 255},
    {"Brightness", 0, -50, 50},              // the colour manager's tone controls
    {"Contrast", 0, -50, 50},
    {"Saturation", 0, -50, 50},
    {"Cyan", 0, -50, 50},
    {"Magenta", 0, -50, 50},
    {"Yellow", 0, -50, 50},
};

struct StringSetting {
    const char* key;
    const char* attribute;   // PPD attribute that gives it
    const char* fallback;
};

constexpr StringSetting kStringSettings[] = {
    {"KVIJDriverBasePath", "KVIJDriverBasePath", "/Library/Printers/KOLVA/InkjetPrinter2"},
    {"MachineDataBundleName", "KVIJMachineDataBundleName", "KOLVA-LP.bundle"},
    {"LUTBundleName", "KVIJLUTBundleName", "KVLPColorTable.bundle"},
    {"TMResBundleName", "KVIJTMResBundleName", "KVTilingMarkResource.bundle"},
};

class Setting {
public:
    Setting()
        : mDictionary(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks))
    {
    }
    ~Setting()
    {
        if (mDictionary != nullptr) {
            CFRelease(mDictionary);
        }
    }
    bool IsValid() const { return mDictionary != nullptr; }
    void SetInt(const char* key, int32_t value)
    {
        CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
        Set(key, number);
    }
    void SetString(const char* key, const char* value)
    {
        Set(key, CFStringCreateWithCString(kCFAllocatorDefault, value, kCFStringEncodingUTF8));
    }
    bool Has(const char* key) const
    {
        CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
        const bool present = name != nullptr && CFDictionaryGetValue(mDictionary, name) != nullptr;
        if (name != nullptr) {
            CFRelease(name);
        }
        return present;
    }
    CFDictionaryRef Take()
    {
        CFDictionaryRef result = mDictionary;
        mDictionary = nullptr;
        return result;
    }

private:
    void Set(const char* key, CFTypeRef adopted)
    {
        CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
        if (name != nullptr && adopted != nullptr) {
            CFDictionarySetValue(mDictionary, name, adopted);
        }
        if (name != nullptr) {
            CFRelease(name);
        }
        if (adopted != nullptr) {
            CFRelease(adopted);
        }
    }

    CFMutableDictionaryRef mDictionary;
};

const char* env_value(char* const* envp, const char* name)
{
    if (envp != nullptr) {
        const size_t length = std::strlen(name);
        for (char* const* entry = envp; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
                return *entry + length + 1;
            }
        }
        return nullptr;
    }
    return std::getenv(name);
}

// A whole decimal integer (with sign); false for anything else.
bool parse_int(const char* text, int32_t* out)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

// A job's option text for an error line: control bytes become '?', and it stays short.
std::string printable(const char* text)
{
    std::string out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0' && out.size() < 40; ++p) {
        out.push_back(static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F ? '?' : *p);
    }
    return out;
}

const char* marked(ppd_file_t* ppd, const char* option)
{
    ppd_choice_t* choice = ppdFindMarkedChoice(ppd, option);
    return choice != nullptr ? choice->choice : nullptr;
}

void apply_ppd(ppd_file_t* ppd, Setting* setting)
{
    for (const StringSetting& entry : kStringSettings) {
        ppd_attr_t* attribute = ppdFindAttr(ppd, entry.attribute, nullptr);
        setting->SetString(entry.key, attribute != nullptr && attribute->value != nullptr
                                          ? attribute->value
                                          : entry.fallback);
    }
    if (const char* size = marked(ppd, "PageSize")) {
        ppd_attr_t* id = ppdFindAttr(ppd, "KVIJPaperSizeID", size);
        int32_t value = 0;
        if (id != nullptr && parse_int(id->value, &value)) {
            setting->SetInt("PaperSizeID", value);
        }
    }
    if (const char* resolution = marked(ppd, "Resolution")) {
        const int dpi = std::atoi(resolution);
        if (dpi > 0) {
            setting->SetInt("InputResolutionH", dpi);
            setting->SetInt("InputResolutionV", dpi);
        }
    }
    if (const char* color = marked(ppd, "ColorModel")) {
        if (std::strcmp(color, "Gray") == 0) {
            setting->SetInt("ColorID", 0);
        } else if (std::strcmp(color, "Auto") == 0) {
            setting->SetInt("AutomaticColorDecision", 1);
        }
    }
    if (const char* duplex = marked(ppd, "Duplex")) {
        setting->SetInt("DuplexPrint", std::strcmp(duplex, "None") == 0 ? 0 : 1);
        // Long-edge binding (2) unless the sheet tumbles, which binds the short edge (3).
        setting->SetInt("DoubleSideBinding", std::strcmp(duplex, "DuplexTumble") == 0 ? 3 : 2);
    }
}

void apply_standard_options(int count, cups_option_t* options, Setting* setting)
{
    if (const char* up = cupsGetOption("number-up", count, options)) {
        struct Grid {
            int cells, columns, rows;
        };
        constexpr Grid kGrids[] = {{2, 2, 1}, {4, 2, 2}, {6, 3, 2}, {9, 3, 3}, {16, 4, 4}};
        for (const Grid& grid : kGrids) {
            if (std::atoi(up) == grid.cells) {
                setting->SetInt("Nup", 1);
                setting->SetInt("LayoutColumns", grid.columns);
                setting->SetInt("LayoutRows", grid.rows);
                // Two and six cells turn the pages across a portrait sheet.
                setting->SetInt("NupedLandscape", grid.cells == 2 || grid.cells == 6 ? 1 : 0);
            }
        }
    }
    if (const char* layout = cupsGetOption("number-up-layout", count, options)) {
        const char* kOrders[] = {"lrtb", "rltb", "tblr", "tbrl"};
        for (int i = 0; i < 4; ++i) {
            if (std::strcmp(layout, kOrders[i]) == 0) {
                setting->SetInt("NupDirection", i);
            }
        }
    }
    if (const char* set = cupsGetOption("page-set", count, options)) {
        setting->SetInt("PageSet", std::strcmp(set, "odd") == 0 ? 1 : (std::strcmp(set, "even") == 0 ? 2 : 0));
    }
    if (const char* order = cupsGetOption("outputorder", count, options)) {
        setting->SetInt("ReverseOrder", std::strcmp(order, "reverse") == 0 ? 1 : 0);
    }
    if (cupsGetOption("landscape", count, options) != nullptr) {
        setting->SetInt("Landscape", 1);
    }
    if (const char* orientation = cupsGetOption("orientation-requested", count, options)) {
        setting->SetInt("Landscape", std::atoi(orientation) == 4 ? 1 : 0);
    }
    if (const char* border = cupsGetOption("page-border", count, options)) {
        setting->SetInt("PageBorder", std::strcmp(border, "none") == 0 ? 0 : 1);
    }
    if (const char* sides = cupsGetOption("sides", count, options)) {
        setting->SetInt("DuplexPrint", std::strcmp(sides, "one-sided") == 0 ? 0 : 1);
        setting->SetInt("DoubleSideBinding", std::strcmp(sides, "two-sided-short-edge") == 0 ? 3 : 2);
    }
}

// Without an orientation option an N-up document whose first page, as it is shown (crop box
// turned by its rotation), is wider than tall lays its cells out turned; any orientation option,
// and a "Landscape" key option, wins over the document. With one page a sheet the filter turns
// each page to the sheet by itself.
void apply_document_orientation(CGPDFDocumentRef document, int count, cups_option_t* options,
                                Setting* setting)
{
    const char* nup = cupsGetOption("number-up", count, options);
    if (document == nullptr || nup == nullptr || std::atoi(nup) <= 1 ||
        cupsGetOption("landscape", count, options) != nullptr ||
        cupsGetOption("orientation-requested", count, options) != nullptr) {
        return;
    }
    CGPDFPageRef page = CGPDFDocumentGetPage(document, 1);
    if (page == nullptr) {
        return;
    }
    const CGRect box = CGPDFPageGetBoxRect(page, kCGPDFCropBox);
    const int angle = CGPDFPageGetRotationAngle(page);
    const bool turned = angle == 90 || angle == 270;
    const double width = turned ? box.size.height : box.size.width;
    const double height = turned ? box.size.width : box.size.height;
    if (width > height) {
        setting->SetInt("Landscape", 1);
    }
}

// An option named exactly like an integer setting key sets that key; a value that is no whole
// number, or one outside the key's range, refuses the job (-50) with an error line naming it.
int32_t apply_setting_options(int count, cups_option_t* options, Setting* setting)
{
    for (int i = 0; i < count; ++i) {
        for (const IntSetting& entry : kIntSettings) {
            if (std::strcmp(options[i].name, entry.key) != 0) {
                continue;
            }
            int32_t value = 0;
            if (!parse_int(options[i].value, &value) || value < entry.min || value > entry.max) {
                const std::string range =
                    std::to_string(entry.min) + " to " +
                    (entry.max == kAny ? std::string("any") : std::to_string(entry.max));
                std::fprintf(stderr,
                             "ERROR: the option %s=%s is refused: it must be a whole number "
                             "from %s\n",
                             entry.key, printable(options[i].value).c_str(), range.c_str());
                std::fflush(stderr);
                return -50;
            }
            setting->SetInt(entry.key, value);
        }
    }
    return 0;
}

CFDictionaryRef build_cups_options(int count, cups_option_t* options)
{
    Setting parameters;
    if (!parameters.IsValid()) {
        return nullptr;
    }
    // "@@" is the driver's "no font" marker for the mark-font options.
    parameters.SetString("KVIJ_TrFN", "@@");
    parameters.SetString("KVIJ_StFN", "@@");
    for (int i = 0; i < count; ++i) {
        parameters.SetString(options[i].name, options[i].value != nullptr ? options[i].value : "");
    }
    return parameters.Take();
}

}  // namespace

int32_t KVBuildPrintSetting(char* const* argv, uint32_t argc, char* const* envp,
                            const void* document, CFDictionaryRef* printSetting,
                            CFDictionaryRef* cupsOptions)
{
    if (argv == nullptr || argc < 6 || printSetting == nullptr || cupsOptions == nullptr) {
        return -50;
    }
    std::string path;
    bool temporary = false;
    if (const char* given = env_value(envp, "PPD"); given != nullptr && *given != '\0') {
        path = given;
    } else if (const char* copy = argv[0] != nullptr ? cupsGetPPD(argv[0]) : nullptr) {
        path = copy;
        temporary = true;
    } else {
        return -108;
    }
    ppd_file_t* ppd = ppdOpenFile(path.c_str());
    if (temporary) {
        unlink(path.c_str());
    }
    if (ppd == nullptr) {
        return -108;
    }
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(argv[5] != nullptr ? argv[5] : "", 0, &options);
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, count, options);

    Setting setting;
    if (!setting.IsValid()) {
        cupsFreeOptions(count, options);
        ppdClose(ppd);
        return -108;
    }
    for (const IntSetting& entry : kIntSettings) {
        setting.SetInt(entry.key, entry.value);
    }
    int32_t copies = 1;
    const char* copiesText = argv[4] != nullptr ? argv[4] : "";
    const bool digits = *copiesText != '\0' &&
                        std::strspn(copiesText, "0123456789") == std::strlen(copiesText);
    const bool counted = parse_int(copiesText, &copies);
    if (digits && (!counted || copies >= 1)) {
        // A count no printing system sends would print for ever: refused before anything prints.
        if (!counted || copies > kMaxCopies) {
            std::fprintf(stderr, "ERROR: %s copies are refused: at most %d copies print\n",
                         printable(copiesText).c_str(), static_cast<int>(kMaxCopies));
            std::fflush(stderr);
            cupsFreeOptions(count, options);
            ppdClose(ppd);
            return -50;
        }
        setting.SetInt("CopyNumber", copies);
    }
    apply_ppd(ppd, &setting);
    // The printing system selects the pages first: everything after sees only those.
    const char* ranges = cupsGetOption("page-ranges", count, options);
    if (KVApplyPageRanges(const_cast<void*>(document), ranges) != 0) {
        cupsFreeOptions(count, options);
        ppdClose(ppd);
        return -50;
    }
    // The record carries the document untyped; it is only read here.
    apply_document_orientation(static_cast<CGPDFDocumentRef>(const_cast<void*>(document)), count,
                               options, &setting);
    apply_standard_options(count, options, &setting);
    if (apply_setting_options(count, options, &setting) != 0) {
        cupsFreeOptions(count, options);
        ppdClose(ppd);
        return -50;
    }

    *cupsOptions = build_cups_options(count, options);
    cupsFreeOptions(count, options);
    ppdClose(ppd);
    if (*cupsOptions == nullptr) {
        return -108;
    }
    *printSetting = setting.Take();
    return 0;
}
