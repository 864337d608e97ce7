// The image-file layer: destinations that write images to files.
#pragma once

#include <ImageIO/CGImageDestination.h>
