// CUPS status lines.
#include "CPTKPProxyManager.h"

#include "CPTKPCopyInfoManager.h"
#include "CPTKPPageInfoManager.h"
#include "JobCFSupport.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Reports job progress and printer messages to CUPS as lines on stderr, where the prefix tells the
// scheduler how to treat each line. Text is localised first, progress texts then get their numbers
// filled in, ComposeLine joins prefix and text into one line, and WriteLine sends it. Page
// accounting lines skip the first steps and go straight to WriteLine. The page and copy managers
// are borrowed pointers that are needed only for the progress text.
constexpr const char* kPluralKey = "Filter.Localize.Key.PrintProgress.Plural";
constexpr const char* kSingularKey = "Filter.Localize.Key.PrintProgress.Singular";

// Formats a progress text: only %d conversions (with exactly `count` integers) and %%; any other
// conversion in a localised text is written as it stands.
std::string format_integers(const std::string& format, const int* arguments, int count)
{
    std::string out;
    int used = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            // Once the integers are used up, a further %d is copied as it stands instead of
            // reading past the array. With 2 and 5, "%d of %d, 100%%" becomes "2 of 5, 100%".
            if (format[i + 1] == 'd' && used < count) {
                out += std::to_string(arguments[used++]);
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(format[i]);
    }
    return out;
}

}  // namespace

OSStatus CPTKPProxyManager::OnInitialize(CPTKPPageInfoManager* pages, CPTKPCopyInfoManager* copies)
{
    mPages = pages;
    mCopies = copies;
    return 0;
}

std::string CPTKPProxyManager::LocalizedText(const std::string& key)
{
    // The program's own table (Localizable.strings beside it, in the language the driver
    // object set); without an entry the key itself is the text.
    job_cf::StRef name(job_cf::make_string(key.c_str()));
    if (name.Get() == nullptr) {
        return key;
    }
    job_cf::StRef text(CFBundleCopyLocalizedString(
        CFBundleGetMainBundle(), static_cast<CFStringRef>(name.Get()), nullptr, nullptr));
    std::string out;
    // A text that cannot be converted to UTF-8 also falls back to the key.
    return text.Get() != nullptr && job_cf::to_utf8(text.Get(), &out) ? out : key;
}

OSStatus CPTKPProxyManager::ComposeLine(const std::string& prefix, const std::string& text,
                                        std::string* line)
{
    if (line == nullptr) {
        return -108;
    }
    if (prefix.size() > 255) {
        return -50;
    }
    std::string message = text;
    // CUPS reads one message per line, so a line feed inside the text would end the message early
    // and let the rest pass as a line of its own.
    for (char& c : message) {
        if (c == '\n') {
            c = '\r';
        }
    }
    *line = message.empty() ? prefix + " \n" : prefix + message + "\n";
    return 0;
}

OSStatus CPTKPProxyManager::WriteLine(const std::string& line)
{
    // One write per line, so that a line never interleaves with another writer's.
    size_t done = 0;
    while (done < line.size()) {
        // write may accept only part of the line; the loop then continues from the first byte not
        // yet written.
        const ssize_t wrote = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (wrote <= 0) {
            return -50;
        }
        done += static_cast<size_t>(wrote);
    }
    // write bypasses stdio, so this pushes out only what other code has left in the stderr buffer.
    std::fflush(stderr);
    return 0;
}

OSStatus CPTKPProxyManager::PrintProgress(const char* key, const int* arguments, int count)
{
    std::string prefix;
    MakeMessagePrefix(&prefix);
    std::string line;
    const OSStatus status =
        ComposeLine(prefix, format_integers(LocalizedText(key), arguments, count), &line);
    if (status != 0) {
        return status;
    }
    return WriteLine(line);
}

// CUPS takes the two numbers as page number and copy count, so the third call writes "PAGE: 3 1".
// The counter runs on over all copies and advances even if the write fails.
OSStatus CPTKPProxyManager::DispPageSent()
{
    ++mPagesSent;
    return WriteLine("PAGE: " + std::to_string(mPagesSent) + " 1\n");
}

OSStatus CPTKPProxyManager::DispPrintingProgress()
{
    if (mPages == nullptr || mCopies == nullptr) {
        return -108;
    }
    if (mCopies->IsMultiCopy()) {
        const int sheet = mPages->GetCurrentSheetNumber() + 1;
        const int sheets = mPages->GetTotalSheetNumber();
        // The sheet pair is passed twice because the arguments are consumed strictly in order, and
        // the text has room for six. Copy 2 of 3 on sheet 1 of 4 gives 2 3 1 4 1 4.
        const int arguments[] = {mCopies->GetCurrentCopyNumber(), mCopies->GetTotalCopyNumber(),
                                 sheet, sheets, sheet, sheets};
        return PrintProgress(kPluralKey, arguments, 6);
    }
    // A single copy counts printed sides, not sheets, so a duplex job advances by two per sheet.
    const int arguments[] = {mPages->GetCurrentSheetPageNumber() + 1,
                             mPages->GetTotalSheetPageNumber()};
    return PrintProgress(kSingularKey, arguments, 2);
}

OSStatus CPTKPProxyManager::MakeMessagePrefix(std::string* out)
{
    if (out == nullptr) {
        return -108;
    }
    *out = "INFO:";
    return 0;
}

// Returns 0 even when the code cannot be read and then leaves `out` untouched, so the caller has
// to set a default first.
OSStatus CPTKPProxyManager::GetEventCodeValue(CFDictionaryRef message, int32_t* out)
{
    int32_t code = 0;
    if (job_cf::get_int(message, "com.apple.printing.EventCode", &code) == 0 && out != nullptr) {
        *out = code;
    }
    return 0;
}

OSStatus CPTKPProxyManager::MakeMessagePrefix(CFDictionaryRef message, std::string* out)
{
    if (out == nullptr) {
        return -108;
    }
    int32_t kind = 0;
    if (job_cf::get_int(message, "ErrorStringKind", &kind) != 0) {
        return -50;
    }
    int32_t event = 0;
    GetEventCodeValue(message, &event);
    // Kind 0 picks the prefix from the event code: 4002 gives "ERROR:recoverable:", and a code
    // outside 4000 to 4004, or a missing one left at 0, gives "ALERT:recoverable:". For kinds 1
    // and 2 the text is a printer state reason, which event 4003 removes with "-" and any other
    // event adds with "+".
    if (kind == 0) {
        switch (event) {
        case 4000: *out = "STATE:"; break;
        case 4001: *out = "ERROR:"; break;
        case 4002: *out = std::string("ERROR:") + "recover" + "able:"; break;
        case 4003: *out = std::string("ERROR:") + "recover" + "ed:"; break;
        case 4004: *out = "INFO:"; break;
        default: *out = std::string("ALERT:") + "recover" + "able:"; break;
        }
    } else if (kind == 1 || kind == 2) {
        *out = event == 4003 ? "STATE: -" : "STATE: +";
    } else {
        // Printer text never stands alone at the start of a line: cupsd would take text such
        // as "PPD: ..." or "ATTR: ..." for a command.
        *out = "DEBUG:";
    }
    return 0;
}

OSStatus CPTKPProxyManager::DispPrinterProxyMessage(CFDictionaryRef message, CFDictionaryRef)
{
    std::string prefix;
    OSStatus status = MakeMessagePrefix(message, &prefix);
    if (status != 0) {
        return status;
    }
    std::string text;
    (void)job_cf::get_string(message, "com.apple.printing.ErrorText", &text);
    // Printer texts are shown as they are, never used as a format.
    std::string line;
    // The printer's text serves as the lookup key and is shown itself when the table has no entry.
    // ComposeLine also replaces its line feeds, so it cannot begin a new status line.
    if ((status = ComposeLine(prefix, LocalizedText(text), &line)) != 0) {
        return status;
    }
    (void)WriteLine(line);
    // A failed write is ignored; only an unusable message or prefix is reported to the caller.
    return 0;
}
