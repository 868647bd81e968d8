// The JPEG writer of stb_image_write, compiled once here. Its encoder
// shifts negative values on purpose; that check is off for this file.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
