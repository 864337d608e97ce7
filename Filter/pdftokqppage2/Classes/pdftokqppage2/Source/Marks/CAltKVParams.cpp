// Mark settings: option reads, Base64 texts and the derived stamp and trust-mark sizes.
#include "CAltKVParams.h"

#include "CPTKPCUPSOptions.h"
#include "CPTKPDataManager.h"
#include "CPTKPPageLayoutManager.h"
#include "CPTKPPageSize.h"
#include "CPTKPResolution.h"
#include "CSettingManager.h"
#include "Security.h"
#include "UBase64.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// Null until OnInitialize makes the one instance, and null again after Dispose.
CAltKVParams* globalAltKVParams = nullptr;

namespace {

// Stands in for both the stamp font and the trust-mark font when the job names none.
constexpr const char* kDefaultFont = ".HelveticaNeueDeskInterface-Regular";
constexpr double kPi = 3.14159265358979323846;

// Non-ASCII bytes are dropped: font names are ASCII.
void copy_ascii(const std::string& text, char* out, size_t size)
{
    if (out == nullptr || size == 0) {
        return;
    }
    size_t n = 0;
    for (char c : text) {
        // Tested before the byte is stored, so one place is left for the terminator: with size 4,
        // "Arial" becomes "Ari".
        if (n + 1 >= size) {
            break;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            out[n++] = c;
        }
    }
    out[n] = 0;
}

// The folder opened one component at a time without following a link, or -1. It must lie at or
// below base and belong to us: the clean-up removes nothing from anyone else's folder.
int open_own_folder(const char* base, const char* folder)
{
    if (base == nullptr || folder == nullptr || folder[0] != '/') {
        return -1;
    }
    const std::string path = folder, root = base;
    // The second test keeps the match on a whole component: base /a/b admits /a/b and /a/b/c but
    // not /a/bc. Base must therefore come without a trailing slash.
    if (path.compare(0, root.size(), root) != 0 ||
        (path.size() > root.size() && path[root.size()] != '/')) {
        return -1;
    }
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t at = 1;
    while (fd >= 0 && at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        // The prefix test above is purely textual, so a ".." could still climb out of base. It
        // yields -1 instead, which ends the loop once the current descriptor is closed.
        const int next = part == ".." ? -1
                                      : openat(fd, part.c_str(),
                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    struct stat st{};
    // Ownership is asked of the opened descriptor, so the answer is about the very folder handed
    // back. Parents may belong to others. The caller must close the result.
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != geteuid())) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Removes the plain files of ours directly in the folder whose names the rule picks.
void remove_own_files(const char* folder, const std::function<bool(const char*)>& pick)
{
    const int fd = open_own_folder(CAltKVParams::kLegacyMarkFolder, folder);
    if (fd < 0) {
        return;
    }
    DIR* dir = fdopendir(fd);
    // From here on the stream owns the descriptor and closedir releases it; only when fdopendir
    // fails is it still ours to close.
    if (dir == nullptr) {
        close(fd);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || !pick(name)) {
            continue;
        }
        struct stat st{};
        // Both calls work relative to the open folder, not through its path. The entry itself is
        // examined, so a symbolic link is no regular file and stays.
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid()) {
            (void)unlinkat(fd, name, 0);
        }
    }
    closedir(dir);
}

}  // namespace

// Removes files whose name contains the pattern and whose leading number is below the limit. With
// limit 20, "12_x.pdf" goes and "20_x.pdf" stays, given a pattern of ".pdf".
void CAltKVParams::deleteOldFiles(const char* folder, const char* pattern, int limit)
{
    if (pattern == nullptr) {
        return;
    }
    // The entry's own name is used whole: a name cut to fit a path could be another file.
    remove_own_files(folder, [&](const char* name) {
        if (std::strstr(name, pattern) == nullptr) {
            return false;
        }
        // The number is what stands before the first underscore or newline. atoi gives 0 for a
        // token without leading digits, so such a name falls below any positive limit.
        const std::string token(name, std::strcspn(name, "_\n"));
        return std::atoi(token.c_str()) < limit;
    });
}

// Removes files with ".pdf" anywhere in the name unless a keep text occurs in it. A null keep is
// skipped, while an empty one is found in every name and so keeps everything.
void CAltKVParams::deleteBackupFiles(const char* folder, const char* keep1, const char* keep2)
{
    remove_own_files(folder, [&](const char* name) {
        for (const char* keep : {keep1, keep2, "_TB", "_WM"}) {
            if (keep != nullptr && std::strstr(name, keep) != nullptr) {
                return false;
            }
        }
        return std::strstr(name, ".pdf") != nullptr;
    });
}

OSStatus CAltKVParams::OnInitialize(CPTKPDataManager* dataManager, PDFReference* document)
{
    // A second call reuses the instance, so the mark texts in its slots survive while the manager
    // and document are replaced.
    if (globalAltKVParams == nullptr) {
        globalAltKVParams = new CAltKVParams();
    }
    globalAltKVParams->mDataManager = dataManager;
    globalAltKVParams->mDocument = document;
    int32_t angle = 0;
    if (dataManager != nullptr && dataManager->GetPageLayoutManager() != nullptr) {
        angle = dataManager->GetPageLayoutManager()->GetRotationAngle();
    }
    // The orientation is 2 for an upright page or one turned by 180 degrees, else 1. Without a
    // layout manager the angle stays 0, which gives 2. The value is fixed here, so a later change
    // of rotation needs another OnInitialize.
    globalAltKVParams->mOrientation = angle == 0 || angle == 180 ? 2 : 1;
    return 0;
}

// Pointers returned by the mark-text and trust-font getters lead into the instance and are dead
// after this.
void CAltKVParams::Dispose()
{
    delete globalAltKVParams;
    globalAltKVParams = nullptr;
}

// Nearly all option getters come through here or Text, so they give their defaults while no data
// manager is set. The status is dropped: a bad option does not stop the job here.
int32_t CAltKVParams::Int(const char* key, int32_t fallback) const
{
    int32_t value = fallback;
    if (mDataManager != nullptr) {
        (void)mDataManager->GetCUPSOptions()->GetIntValue(key, fallback, &value);
    }
    return value;
}

// The fallback must not be null, because it is made into a string before anything else.
std::string CAltKVParams::Text(const char* key, const char* fallback) const
{
    std::string value = fallback;
    if (mDataManager != nullptr) {
        (void)mDataManager->GetCUPSOptions()->GetStringValue(key, fallback, &value);
    }
    return value;
}

int CAltKVParams::isPDEstampMark() const { return Int("KVIJ_StMk", 0) != 0 ? 1 : 0; }
int CAltKVParams::isPDEtrustMark() const { return Int("KVIJ_TrMk", 0) != 0 ? 1 : 0; }
int CAltKVParams::isPDEstampFirstPageOnly() const { return Int("KVIJ_StFO", 0) != 0 ? 1 : 0; }

// A stamp forces this to 1 even when KVIJ_TrAr is 0.
int CAltKVParams::isPDEtrustMarkDrawFront() const
{
    return Int("KVIJ_TrAr", 0) != 0 || Int("KVIJ_StMk", 0) != 0 ? 1 : 0;
}

// Unlike the option reads this has no default: it needs the data manager, and a setting that
// cannot be read is thrown.
int CAltKVParams::isPDEcolor() const
{
    int32_t colour = 0;
    const OSStatus status = mDataManager->GetSettingManager()->GetData("ColorID", &colour);
    if (status != 0) {
        CException::Throw(status);
    }
    return colour != 0 ? 1 : 0;
}

int CAltKVParams::getResolution() const
{
    int32_t h = 0, v = 0;
    const OSStatus status = mDataManager->GetResolution()->GetInputResolution(&h, &v);
    if (status != 0) {
        CException::Throw(status);
    }
    // The vertical value is dropped, so the conversions from dots to points below use the
    // horizontal resolution for both axes.
    return h;
}

double CAltKVParams::getDrawContentResolution() const
{
    return mDataManager->GetResolution()->GetDrawContentResolution();
}

int CAltKVParams::getPDEstampColor() const { return Int("KVIJ_StCl", 6); }
int CAltKVParams::getPDEstampDensity() const { return Int("KVIJ_StDs", 70); }
int CAltKVParams::getPDEstampRotateAngle() const { return Int("KVIJ_StAg", 0); }
int CAltKVParams::getPDEstampMarkPosition() const { return Int("KVIJ_StTl", 0); }
int CAltKVParams::getPDEstampMarkBetweenLine() const { return Int("KVIJ_StBL", 0); }

// Packs the switches into one mask: 1 bold, 2 italic, 4 underline. Enclosure bit 1 becomes 0x100,
// which the rectangle code tests for a circle, and bit 2 becomes 0x80. Bold with enclosure 1 gives
// 0x101; enclosure 3 sets both high bits.
int CAltKVParams::getPDEstampMarkStyle() const
{
    int style = (Int("KVIJ_StBo", 0) != 0 ? 1 : 0) | (Int("KVIJ_StIt", 0) != 0 ? 2 : 0) |
                (Int("KVIJ_StUL", 0) != 0 ? 4 : 0);
    const int32_t enclosure = Int("KVIJ_StEn", 0);
    if ((enclosure & 1) != 0) {
        style |= 0x100;
    }
    if ((enclosure & 2) != 0) {
        style |= 0x80;
    }
    return style;
}

int CAltKVParams::getPDESecuInfTrustMarkStyle() const
{
    return (Int("KVIJ_TrBo", 0) != 0 ? 1 : 0) | (Int("KVIJ_TrIt", 0) != 0 ? 2 : 0) |
           (Int("KVIJ_TrUL", 0) != 0 ? 4 : 0);
}

// Counts up to the first empty text, so texts 1 and 3 without text 2 count as 1. It looks at the
// encoded options and decodes nothing.
int CAltKVParams::getPDESecuInfTrustStringCount() const
{
    if (Text("KVIJ_TrT1", "").empty()) return 0;
    if (Text("KVIJ_TrT2", "").empty()) return 1;
    if (Text("KVIJ_TrT3", "").empty()) return 2;
    return 3;
}

int CAltKVParams::getPDEtrustMarkSize() const { return Int("KVIJ_TrMS", 1); }
int CAltKVParams::getPDEtrustMarkArrange() const { return Int("KVIJ_TrDM", 2); }
int CAltKVParams::getPDEtrustMarkCopy() const { return Int("KVIJ_TrCR", 1); }
int CAltKVParams::getPDEtrustMarkDensity() const { return Int("KVIJ_TrDs", 100); }
int CAltKVParams::getPDEtrustMarkPattern() const { return Int("KVIJ_TrPt", 1); }
int CAltKVParams::getPDEtrustMarkColor() const { return Int("KVIJ_TrCl", 0); }

int CAltKVParams::getPDEtrustMarkAlignment() const
{
    const int32_t a = Int("KVIJ_TrAr", 0);
    if (a != 0 && a != 1) {
        CException::Throw(-50);
    }
    // The option's 0 becomes 2 and 1 stays 1; other values have been thrown above.
    return a == 0 ? 2 : 1;
}

double CAltKVParams::getPDESecuInfTrustMarkAngle() const { return Int("KVIJ_TrAg", -40); }

// The result holds the fallback from the start, so an empty option succeeds with it and a failed
// decode leaves it there alongside -50.
OSStatus CAltKVParams::GetBase64DecodeString(const std::string& option, const char* fallback,
                                             std::string* result)
{
    if (result == nullptr) {
        return -108;
    }
    *result = fallback != nullptr ? fallback : "";
    if (option.empty()) {
        return 0;
    }
    const uint32_t length = DecodeBase64Length(option.size());
    if (length == 0) {
        return -50;
    }
    if (option.size() > 254) {
        return -50;
    }
    // The extra zero byte ends the text for the assignment below, which reads a C string and so
    // stops at the first zero byte in the decoded data.
    std::vector<char> decoded(size_t(length) + 1, 0);
    if (DecodeBase64(option.c_str(), option.size(), decoded.data()) == 0) {
        return -50;
    }
    *result = decoded.data();
    return 0;
}

// Decodes into the area first and copies to the slot only if something came out. An empty option
// thus leaves the slot's previous text in place, and that is what the caller gets. A text that
// does not decode is thrown before either buffer changes.
const char* CAltKVParams::DecodedSlot(const char* key, char* area, char* slot)
{
    std::string text;
    const OSStatus status = GetBase64DecodeString(Text(key, ""), "", &text);
    if (status != 0) {
        CException::Throw(status);
    }
    std::memset(area, 0, 520);
    // At most 519 bytes are copied into the cleared 520, so the text stays terminated.
    std::memcpy(area, text.data(), std::min<size_t>(text.size(), 519));
    if (area[0] != 0) {
        std::memcpy(slot, area, 520);
    }
    return slot;
}

const char* CAltKVParams::getPDESecuInfStampMarkName1Ptr()
{
    return DecodedSlot("KVIJ_StTx", mDecoded[0], mSlots[0]);
}
const char* CAltKVParams::getPDESecuInfTrustMarkName1Ptr()
{
    return DecodedSlot("KVIJ_TrT1", mDecoded[1], mSlots[1]);
}
const char* CAltKVParams::getPDESecuInfTrustMarkName2Ptr()
{
    return DecodedSlot("KVIJ_TrT2", mDecoded[2], mSlots[2]);
}
const char* CAltKVParams::getPDESecuInfTrustMarkName3Ptr()
{
    return DecodedSlot("KVIJ_TrT3", mDecoded[3], mSlots[3]);
}

void CAltKVParams::getPDEstampMarkFontName(char* buffer, size_t size) const
{
    copy_ascii(Text("KVIJ_StFN", kDefaultFont), buffer, size);
}

// The pointer leads into the instance, and the next call rewrites the same buffer.
const char* CAltKVParams::getPDESecuInfFontNamePtr()
{
    copy_ascii(Text("KVIJ_TrFN", kDefaultFont), mTrustFont, sizeof mTrustFont);
    return mTrustFont;
}

void CAltKVParams::PrintingArea(double* width, double* height) const
{
    *width = mDataManager->GetPageSize()->GetPrintingAreaWidth(0);
    *height = mDataManager->GetPageSize()->GetPrintingAreaHeight(0);
}

// The printing area in points, with the sides swapped unless the orientation is 2. For example,
// 5100 by 6600 dots at 600 dpi give 612 by 792, or 792 by 612 when swapped.
CGRect CAltKVParams::getPDESecuInfTrustMarkPaperRect() const
{
    double w = 0, h = 0;
    PrintingArea(&w, &h);
    const double res = getResolution();
    if (mOrientation == 2) {
        return CGRectMake(0, 0, w * 72 / res, h * 72 / res);
    }
    return CGRectMake(0, 0, h * 72 / res, w * 72 / res);
}

double CAltKVParams::getPDESecuInfTrustMarkFontSize() const
{
    // The scale of the page against a reference width of 84.88; a 612-point width gives about
    // 7.21.
    const double k = getPDESecuInfTrustMarkPaperRect().size.width / 84.88;
    const double ts = Int("KVIJ_TrTS", 120);
    if (Int("KVIJ_TrDM", 2) == 1) {
        return (ts * 24 / 100 + 6) * k;
    }
    // In this branch the size shrinks as the page widens. It equals b * (1 + ts / 100): at 612
    // points b is about 5.06, and the default 120 gives about 11.1.
    const double b = 36.4984 / k;
    return (72.9968 / k - b) * ts / 100 + b;
}

double CAltKVParams::getPDESecuInfTrustMarkStrBlank() const
{
    const double bl = Int("KVIJ_TrBL", 10);
    if (Int("KVIJ_TrDM", 2) == 1) {
        const double k = getPDESecuInfTrustMarkPaperRect().size.width / 84.88;
        return (bl * 17.6934 / 100 + 1) * k;
    }
    // Independent of the page, unlike the branch above: the default 10 gives about 24.9.
    return bl * 159.2406 / 100 + 9;
}

double CAltKVParams::getPDESecuInfTrustMarkAlpha() const
{
    const double d = Int("KVIJ_TrDs", 100);
    // A quadratic fit from density to opacity: 100 gives about 0.667 and 70 about 0.355. Low
    // densities would go negative, hence the floor of 0.1, and high ones pass 1, hence the cap.
    const double y = -0.00004668 * d * d + 0.018336 * d - 0.7;
    return y > 1 ? 1 : std::max(0.1, y);
}

// The result has two meanings. With KVIJ_StTl set it is a size scaled by the page width, 216 for
// the default on 612 points. Otherwise it is a percentage of a page side, which the rectangle
// methods divide by 100; the default gives 100, the full side.
int CAltKVParams::getPDEstampMarkFontSize() const
{
    const int32_t ts = Int("KVIJ_StTS", 100);
    if (Int("KVIJ_StTl", 0) != 0) {
        return int((ts * 24 / 100.0 + 6) * (getPDESecuInfTrustMarkPaperRect().size.width / 84.88));
    }
    return int(int64_t(ts) * 95 / 100.0 + 5);
}

bool CAltKVParams::DirectionS() const
{
    int32_t feed = 0;
    (void)mDataManager->GetSettingManager()->GetData("FeedEdge", &feed);
    const bool n = mOrientation == 2;
    // True when exactly one of these holds: the feed edge is 0, or the orientation is 2. A failed
    // read leaves the feed edge at its initial 0 unless the call wrote to it.
    return feed != 0 ? n : !n;
}

bool CAltKVParams::DirectionQ() const
{
    // Brings negative angles into 0 to 359 first, since % keeps the sign: -40 becomes 320, which
    // is false, and -90 becomes 270, which is true. True means the text runs nearer to vertical.
    const int a = (getPDEstampRotateAngle() % 360 + 360) % 360;
    return (a >= 45 && a <= 134) || (a >= 225 && a <= 314);
}

CGRect CAltKVParams::getPDESecuInfStampTextRect()
{
    const double fs = getPDEstampMarkFontSize();
    double w = 0, h = 0;
    PrintingArea(&w, &h);
    const double res = getResolution();
    const bool circle = (getPDEstampMarkStyle() & 0x100) != 0;
    // The text is sized against the side it runs along: the width when both directions agree, else
    // the height. A circle uses the width whatever the angle.
    const double side = DirectionS() == DirectionQ() || circle ? w : h;
    const double base = fs * (side * 72 / res) / 100;
    CGRect measured = CGRect{};
    const char* text = getPDESecuInfStampMarkName1Ptr();
    // An empty text measures 0 wide: it counts as unmeasured instead of dividing by 0.
    if (getStringFrameRectAtCTFont(text, kCFStringEncodingUTF8, &measured, nullptr) != 0 ||
        !(measured.size.width > 0)) {
        return CGRectMake(0, 0, base, 0);
    }
    const double mw = measured.size.width, mh = measured.size.height;
    if (circle) {
        // Shrinks the text until its diagonal equals base, so that it fits a circle of that
        // diameter. With base 100 and a measured 400 by 300, the root is 125, the width 80 and the
        // height 60.
        const double width = base * base / std::sqrt(base * base + std::pow(mh * base / mw, 2));
        return CGRectMake(0, 0, width, mh * width / mw);
    }
    return CGRectMake(0, 0, base, base * mh / mw);
}

CGRect CAltKVParams::getPDEstampMarkRect()
{
    double w = 0, h = 0;
    PrintingArea(&w, &h);
    const double res = getResolution();
    const double pw = w * 72 / res, ph = h * 72 / res;
    const bool s = DirectionS();
    // a1 and a2 are the page sides along the mark's own axes, swapped when DirectionS holds.
    const double a1 = s ? ph : pw, a2 = s ? pw : ph;
    if (Int("KVIJ_StTl", 0) != 0) {
        return CGRectMake(0, 0, a1, a2);
    }
    // The vertical position is turned round: option 0 becomes 100, the far end of the second axis.
    const double px = Int("KVIJ_StPX", 0), py = 100 - Int("KVIJ_StPY", 0);
    const CGRect text = getPDESecuInfStampTextRect();
    const double fs = getPDEstampMarkFontSize();
    // Picks the same side as the text rectangle does without a circle. Only the height-to-width
    // ratio of that rectangle is used, so an unmeasured text gives a height of 0.
    const double g = fs * (DirectionQ() ? a2 : a1) / 100;
    const double w1 = g;
    const double h1 = text.size.width > 0 ? text.size.height * g / text.size.width : 0;
    const double t = getPDEstampRotateAngle() * kPi / 180, c = std::cos(t), sn = std::sin(t);
    if ((getPDEstampMarkStyle() & 0x100) != 0) {
        // A circle needs the text's diagonal on both axes, and the rotation does not change it.
        const double o = std::sqrt(w1 * w1 + h1 * h1);
        return CGRectMake(-0.5 * o + px * (a1 - o) / 100, -0.5 * o + py * (a2 - o) / 100,
                          2 * o * 0.975, 2 * o * 0.975);
    }
    // The upright box round the rotated text: 100 by 20 turned by 90 degrees needs 20 by 100.
    const double rw = std::fabs(c * w1) + std::fabs(sn * h1);
    const double rh = std::fabs(sn * w1) + std::fabs(c * h1);
    // The returned rectangle is 1.95 times the box and starts half a box before its position. With
    // a1 600, rw 100 and px 50, x is -50 + 250 = 200 and the width 195.
    return CGRectMake(-0.5 * rw + px * (a1 - rw) / 100, -0.5 * rh + py * (a2 - rh) / 100,
                      2 * rw * 0.975, 2 * rh * 0.975);
}

// Measures the text with the stamp's font and style in a throwaway bitmap. The size is fixed at
// 100, so the stamp rectangle uses only the proportions. Returns -1 when the bitmap or string
// cannot be made, else the painter's result.
int CAltKVParams::getStringFrameRectAtCTFont(const char* text, CFStringEncoding encoding,
                                             CGRect* rect, CGPoint* point) const
{
    if (text == nullptr || rect == nullptr) {
        return -1;
    }
    // Backs the bitmap context, 1000 rows of 1000 four-byte pixels, and must outlive it.
    std::vector<uint8_t> scratch(size_t(1000) * 4000, 0);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef context = CGBitmapContextCreate(scratch.data(), 1000, 1000, 8, 4000, space,
                                                 kCGImageAlphaPremultipliedLast);
    // The context holds its own reference to the colour space, so ours can go before the drawing.
    CGColorSpaceRelease(space);
    if (context == nullptr) {
        return -1;
    }
    DrawFontInfo font;
    std::memset(&font, 0, sizeof font);
    getPDEstampMarkFontName(font.fontName, sizeof font.fontName);
    font.fontSize = 100;
    font.red = font.green = font.blue = 127;
    font.alpha = 0.66667f;
    const int style = getPDEstampMarkStyle();
    font.underline = (style & 4) != 0 ? 1 : 0;
    font.bold = (style & 1) != 0 ? 1 : 0;
    font.italic = (style & 2) != 0 ? 1 : 0;
    int result = -1;
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, text, encoding);
    if (string != nullptr) {
        Security painter;
        result = painter.getStringFrameRectAtCTFont(context, string, &font, encoding, rect, point);
        CFRelease(string);
    }
    CGContextRelease(context);
    return result;
}
