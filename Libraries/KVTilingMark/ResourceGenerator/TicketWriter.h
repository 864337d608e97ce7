// Writes a tint-block ticket as an XML property list from its tables: one ink dictionary per ink
// with the base cell, the two threshold matrices and the three levels. Used by the resource
// generator and by the tests, which make tickets of their own.
#ifndef KV_TICKET_WRITER_H
#define KV_TICKET_WRITER_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tm_resources {

struct TicketInk {
    std::string name;  // "C", "M" or "K"
    // Base cell.
    int32_t pixelNum = 0, offsetX = 0, offsetY = 0, num = 0, region = 0;
    std::vector<int8_t> core;                  // num pairs x, y
    std::vector<int8_t> relative;              // pixelNum triples x, y, reserved
    std::vector<std::vector<int8_t>> search;   // pixelNum rows of pixelNum pairs
    std::vector<std::vector<uint8_t>> regions; // region rows of region bytes
    // Low matrix: y rows of x signed thresholds.
    int32_t lowX = 0, lowY = 0, lowMinX = 0, lowMinY = 0;
    std::vector<int32_t> low;
    // High matrix: y rows of x byte thresholds.
    int32_t highX = 0, highY = 0, highMinX = 0, highMinY = 0, thMax = 0;
    std::vector<uint8_t> high;
    double levelMin = 0, levelNormal = 0, levelMax = 0;
    // Leave parts out to make broken tickets.
    bool withBaseCell = true, withLow = true, withHigh = true;
};

inline std::string base64(const uint8_t* p, size_t n)
{
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0) |
                           (i + 2 < n ? uint32_t(p[i + 2]) : 0);
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < n ? k[(v >> 6) & 63] : '=';
        out += i + 2 < n ? k[v & 63] : '=';
    }
    return out;
}

template <class T>
std::string data_item(const std::vector<T>& v)
{
    return "<data>" + base64(reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(T)) +
           "</data>";
}

inline std::string int_item(const char* key, int32_t v)
{
    return "<key>" + std::string(key) + "</key><integer>" + std::to_string(v) + "</integer>\n";
}

inline std::string real_item(const char* key, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return "<key>" + std::string(key) + "</key><real>" + text + "</real>\n";
}

inline std::string TicketXML(const std::vector<TicketInk>& inks)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n<dict>\n";
    for (const TicketInk& ink : inks) {
        x += "<key>" + ink.name + "</key>\n<dict>\n";
        if (ink.withBaseCell) {
            x += "<key>Base_cell</key>\n<dict>\n";
            x += int_item("pixel_num", ink.pixelNum) + int_item("offset_x", ink.offsetX) +
                 int_item("offset_y", ink.offsetY) + int_item("num", ink.num) +
                 int_item("idx_region", ink.region);
            x += "<key>core_Array</key>" + data_item(ink.core) + "\n";
            x += "<key>relative_Array</key>" + data_item(ink.relative) + "\n";
            x += "<key>idx_search_Array</key><array>\n";
            for (const auto& row : ink.search) x += data_item(row) + "\n";
            x += "</array>\n<key>idx_region_Array</key><array>\n";
            for (const auto& row : ink.regions) x += data_item(row) + "\n";
            x += "</array>\n</dict>\n";
        }
        if (ink.withLow) {
            x += "<key>Low_matrix</key>\n<dict>\n";
            x += int_item("x", ink.lowX) + int_item("y", ink.lowY) +
                 int_item("min_x", ink.lowMinX) + int_item("min_y", ink.lowMinY);
            x += "<key>matrix</key><array>\n";
            for (int32_t r = 0; r < ink.lowY; ++r) {
                std::vector<uint8_t> row;
                for (int32_t c = 0; c < ink.lowX; ++c) {
                    // A table shorter than its sizes writes short rows (broken tickets).
                    const size_t k = size_t(r) * ink.lowX + c;
                    if (k >= ink.low.size()) break;
                    const uint32_t t = uint32_t(ink.low[k]);
                    for (int b = 0; b < 4; ++b) row.push_back(uint8_t(t >> (8 * b)));
                }
                x += data_item(row) + "\n";
            }
            x += "</array>\n</dict>\n";
        }
        if (ink.withHigh) {
            x += "<key>High_matrix</key>\n<dict>\n";
            x += int_item("x", ink.highX) + int_item("y", ink.highY) +
                 int_item("min_x", ink.highMinX) + int_item("min_y", ink.highMinY) +
                 int_item("Th_max", ink.thMax);
            x += "<key>matrix</key><array>\n";
            for (int32_t r = 0; r < ink.highY; ++r) {
                const size_t from = std::min(ink.high.size(), size_t(r) * ink.highX);
                const size_t to = std::min(ink.high.size(), size_t(r + 1) * ink.highX);
                std::vector<uint8_t> row(ink.high.begin() + from, ink.high.begin() + to);
                x += data_item(row) + "\n";
            }
            x += "</array>\n</dict>\n";
        }
        x += real_item("Level_Min", ink.levelMin) + real_item("Level_Normal", ink.levelNormal) +
             real_item("Level_Max", ink.levelMax);
        x += "</dict>\n";
    }
    x += "</dict>\n</plist>\n";
    return x;
}

inline bool WriteFile(const std::string& path, const void* bytes, size_t n)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

}  // namespace tm_resources

#endif
