// The named raster operations and their two tables, all generated from one template each.
#include "Raster/LogicalFunc.h"

#define KV_ROP_DEFINE(code, name) \
    uint32_t ROP_##name(uint32_t S, uint32_t P, uint32_t D, uint32_t X) \
    { \
        return RopRGBX<code>(S, P, D, X); \
    } \
    uint8_t GROP_##name(uint8_t S, uint8_t P, uint8_t D) { return RopGray<code>(S, P, D); }
KV_ROP_LIST(KV_ROP_DEFINE)
#undef KV_ROP_DEFINE

#define KV_ROP_ENTRY(code, name) ROP_##name,
const RopFunc logicalFuncTable[256] = {KV_ROP_LIST(KV_ROP_ENTRY)};
#undef KV_ROP_ENTRY

#define KV_GROP_ENTRY(code, name) GROP_##name,
const GrayRopFunc graylogicalFuncTable[256] = {KV_ROP_LIST(KV_GROP_ENTRY)};
#undef KV_GROP_ENTRY
