// The records and calls of the library's spine that scan conversion, paths, fills and clips use:
// the page device, graphics state, page record, context, memory and the display-list emitters.
#pragma once

#include "KQPPageS04/IMMDDevice.h"
