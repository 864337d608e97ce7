// What the interpreter reports to the pre-scan record: one count per painting operation, BT,
// image and sh, and the colours with the component count of each colour operator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InterpPageRun.h"
#include "InterpRecordingTwoPass.h"

using interptest::PageRun;
using interptest::RecordingTwoPass;

// Each row totals what its operators report, so a missed report fails as surely as a doubled one.
// In the first row RG reports its colour and S its stroke, which makes 2, while g adds nothing. In
// the pattern row cs and f give one each, whether or not a pattern is chosen.
TEST(InterpReport, DrawingOperationCounts)
{
    struct Case {
        const char* content;
        int ops;
        const char* why;
    };
    const Case cases[] = {
        {"q 1 0 0 RG 0.5 g 0 0 m 10 0 l S Q", 2, "a stroke and the RG colour"},
        {"0 0 m S", 0, "a lone move-to does not count"},
        {"0 0 m W S", 0, "not even with a pending clip"},
        {"0 0 m 5 5 l h s", 1, "s counts once"},
        {"0 0 m 5 5 l S", 1, "as S does"},
        {"0 0 10 10 re W n", 0, "n does not count"},
        {"0 0 10 10 re f 0 0 10 10 re F 0 0 10 10 re f*", 3, "fills"},
        {"0 0 10 10 re B 0 0 10 10 re B* 0 0 10 10 re b 0 0 10 10 re b*", 4,
         "fill and stroke count once"},
        {"BT ET", 1, "an empty text object makes the page non-blank"},
        {"BI /W 4 /H 1 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI", 2, "an inline image counts twice"},
        {"ID", 1, "ID on its own counts"},
        {"/Sh1 sh", 0, "an unknown shading paints and counts nothing"},
        {"/Pattern cs 0 0 10 10 re f", 2, "a pattern fill counts, as does the space"},
        {"3 w 2 J [1 1] 0 d 1 0 0 1 5 5 cm", 0, "state changes do not count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RecordingTwoPass record;
        // The record starts at zero for each row and is handed to the run as a pointer, so it has
        // to be declared before the run and outlive it.
        PageRun run(c.content, true, &record);
        EXPECT_EQ(record.ops, c.ops);
    }
}

// Fills and strokes are separate lists with one entry per reporting operator, in content order.
// For "/DeviceRGB cs 1 0 0 sc" the fill list is {1, 3}: cs reports its one name operand, not the
// size of the space, and sc then reports three components.
TEST(InterpReport, ColourComponentCounts)
{
    struct Case {
        const char* content;
        std::vector<int> fills;
        std::vector<int> strokes;
        const char* why;
    };
    const Case cases[] = {
        {"0.5 g 1 G", {}, {}, "g and G report nothing"},
        {"1 0 0 rg 1 0 0 RG", {3}, {3}, "rg and RG report 3"},
        {"1 0 0 0 k 1 0 0 0 K", {4}, {4}, "k reports like K"},
        {"/DeviceCMYK cs /DeviceRGB CS", {1}, {1}, "cs and CS report their operand count"},
        {"/Nonsense cs", {1}, {}, "also for an unknown space"},
        {"/DeviceRGB cs 1 0 0 sc", {1, 3}, {}, "sc reports the space's count"},
        {"/DeviceRGB cs 1 0 sc", {1}, {}, "a skipped sc reports nothing"},
        {"/DeviceGray cs 0.5 scn", {1, 1}, {}, "scn in grey"},
        {"/DeviceCMYK CS 0 0 0 1 SCN", {}, {1, 4}, "SCN with four operands reports 4"},
        {"/Pattern cs /P scn", {1}, {}, "a pattern name alone reports nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RecordingTwoPass record;
        PageRun run(c.content, true, &record);
        // Comparing whole vectors checks number and order of the reports together; an empty list
        // demands that nothing was reported on that side.
        EXPECT_EQ(record.fills, c.fills);
        EXPECT_EQ(record.strokes, c.strokes);
    }
}
