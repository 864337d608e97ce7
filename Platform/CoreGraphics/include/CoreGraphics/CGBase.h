// Basic types and the export marker of the graphics layer. Plain C declarations so that C and
// C++ callers see the same interface.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CG_EXTERN_C_BEGIN extern "C" {
#define CG_EXTERN_C_END }
#else
#define CG_EXTERN_C_BEGIN
#define CG_EXTERN_C_END
#endif

#define CG_EXPORT __attribute__((visibility("default")))

typedef double CGFloat;
