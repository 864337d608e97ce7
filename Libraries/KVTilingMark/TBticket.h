// The tint-block ticket: the loaded property list and the process-wide tables filled from one of
// its ink dictionaries (the base cell, the Low and High threshold matrices, the three levels).
// The tables are fresh heap copies made by beginTBticket and freed by endTBticket, so the engine
// may rescale them in place; the ticket itself lives from setTBticket to releaseTBticket.
//
// Every table is checked when it is filled: sizes, data lengths and every offset that the engine
// later follows, so that a ticket the engine accepts can never make it read or write outside its
// rings and tables.
#ifndef KV_TB_TICKET_H
#define KV_TB_TICKET_H

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

extern int32_t gBase_cell_pixel_num;        // P
extern int32_t gCog_serch_offset_x;         // Ox
extern int32_t gCog_serch_offset_y;         // Oy
extern int32_t gBase_cell_num;              // N
extern int8_t* gBase_cell_core_list;        // N pairs x, y
extern int8_t* gBase_cell_relative_list;    // P triples x, y, reserved
extern int8_t* gBase_cell_idx_search_list;  // P rows of P pairs x, y
extern int32_t gRegion_num;                 // R
extern uint8_t* gBase_cell_idx_region;      // R rows of R start pixels, 1-based
extern int32_t gLow_matrix_x_num;
extern int32_t gLow_matrix_y_num;
extern int32_t gLow_matrix_min_x_num;
extern int32_t gLow_matrix_min_y_num;
extern int32_t* gLow_dhither_matrix;        // Ly rows of Lx thresholds
extern int32_t gHigh_matrix_x_num;
extern int32_t gHigh_matrix_y_num;
extern int32_t gHigh_matrix_min_x_num;
extern int32_t gHigh_matrix_min_y_num;
extern int32_t gTh_max;
extern uint8_t* gHigh_dhither_matrix;       // Hy rows of Hx thresholds
extern double gLevel_Min;
extern double gLevel_Normal;
extern double gLevel_Max;
extern CFPropertyListRef gTicketDic;

// Loads the ticket file (UTF-8 path) as the current ticket, releasing the previous one: 0, or
// 2000 for a null path, a file that cannot be read or one whose root is no dictionary (no ticket
// is then loaded).
int32_t setTBticket(const char* path);
// Fills the tables from the ink dictionary for inkIndex (0 C, 1 M, else K; K when the ink is
// missing): 0 or 2000 to 2003.
int32_t beginTBticket(uint8_t inkIndex);
// Frees every table of the last fill.
void endTBticket();
// Releases the loaded property list.
void releaseTBticket();

// A stateless reader of one ink dictionary into the tables.
class TBticket {
public:
    int32_t newTBticket(CFDictionaryRef ink);
    int32_t isBase_cell(CFDictionaryRef cell);
    int32_t isLow_matrix(CFDictionaryRef matrix);
    int32_t isHigh_matrix(CFDictionaryRef matrix);
};

#endif
