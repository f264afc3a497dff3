// Decoding of JPEG pictures with libjpeg into images the window can show.
#pragma once

#include <cstddef>

#include <QImage>

namespace platform {

// Decodes the JPEG file held in `data` (`size` bytes): grey, colour (YCbCr or
// RGB) and CMYK pictures become an RGB32 image. Returns a null image when the
// bytes are not a complete, well-formed JPEG file or memory runs out.
QImage DecodeJpeg(const void* data, size_t size);

}  // namespace platform
