// One page interpreted from content bytes without a document (so without resources), with a
// recording device and an optional pre-scan record. Header only.
#ifndef KV_TESTS_INTERPPAGERUN_H
#define KV_TESTS_INTERPPAGERUN_H

#include <memory>
#include <string>
#include <vector>

#include "Gfx.h"
#include "InterpRecordingDev.h"
#include "InterpTestSupport.h"
#include "PDFPage.h"

namespace interptest {

struct PageRun {
    RecordingDev dev;
    std::unique_ptr<Gfx> gfx;
    PDFRectangle box = {0, 0, 612, 792};

    // finish: delete the interpreter at once (its destructor's calls join the log).
    explicit PageRun(const std::string& content, bool finish = true, TwoPass* record = nullptr)
    {
        gfx = std::make_unique<Gfx>(&dev, 1, nullptr, 72, &box, 0, nullptr, 0, nullptr, record);
        Display(content);
        if (finish) {
            gfx.reset();
        }
    }
    void Display(const std::string& content)
    {
        Object holder;
        holder.initStream(new MemStream(content));
        gfx->display(holder.getStream());
        holder.free();
    }
    // The lines after the constructor's calls.
    std::vector<std::string> Body() const
    {
        std::vector<std::string> lines;
        bool after = false;
        for (const std::string& l : dev.log) {
            if (after) {
                lines.push_back(l);
            }
            if (l == "updateFont") {
                after = true;
            }
        }
        return lines;
    }
    // A line of the body starting with prefix.
    bool Has(const std::string& prefix) const
    {
        for (const std::string& l : Body()) {
            if (l.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& l : dev.log) {
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }
    // The argument part of the last updateFillColor.
    std::string LastFill() const
    {
        std::string last;
        for (const std::string& l : dev.log) {
            if (l.rfind("updateFillColor ", 0) == 0) {
                last = l.substr(16);
            }
        }
        return last;
    }
};

}  // namespace interptest

#endif
