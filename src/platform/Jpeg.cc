#include "platform/Jpeg.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace platform {

namespace {

// libjpeg's own error handler ends the process; ours jumps back to the
// decoder, which then gives up on the picture. The frames between setjmp and
// longjmp hold only plain data, so nothing is skipped that needs a destructor.
struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (a truncated file, corrupt entropy data) are only counted: a
// picture with any of them is refused rather than shown half grey.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++cinfo->err->num_warnings;
}

// Reads the header and starts the decompression; false on a libjpeg error.
bool StartDecode(jpeg_decompress_struct* cinfo, ErrorManager* err, const void* data, size_t size) {
  if (setjmp(err->jump)) return false;
  jpeg_mem_src(cinfo, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
  bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  // libjpeg-turbo writes grey and colour pictures straight into the layout
  // of QImage::Format_RGB32 (B, G, R, X in memory on little-endian x86-64);
  // CMYK has no such conversion and is turned into RGB row by row below.
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
  jpeg_start_decompress(cinfo);
  return true;
}

// Reads every scan line into the rows of `bits`; CMYK lines go through
// `cmykRow` first. False on a libjpeg error or a warning.
bool ReadLines(jpeg_decompress_struct* cinfo, ErrorManager* err, uint8_t* bits, size_t bytesPerLine,
               uint8_t* cmykRow) {
  if (setjmp(err->jump)) return false;
  bool invertedCmyk = cinfo->saw_Adobe_marker;
  while (cinfo->output_scanline < cinfo->output_height) {
    uint8_t* line = bits + bytesPerLine * cinfo->output_scanline;
    JSAMPROW row = cmykRow ? cmykRow : line;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
    if (!cmykRow) continue;
    for (JDIMENSION x = 0; x < cinfo->output_width; ++x) {
      unsigned c = cmykRow[4 * x], m = cmykRow[4 * x + 1], y = cmykRow[4 * x + 2],
               k = cmykRow[4 * x + 3];
      // Adobe's writers store the inks inverted.
      if (!invertedCmyk) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      line[4 * x] = static_cast<uint8_t>(y * k / 255);
      line[4 * x + 1] = static_cast<uint8_t>(m * k / 255);
      line[4 * x + 2] = static_cast<uint8_t>(c * k / 255);
      line[4 * x + 3] = 255;
    }
  }
  jpeg_finish_decompress(cinfo);
  return cinfo->err->num_warnings == 0;
}

}  // namespace

QImage DecodeJpeg(const void* data, size_t size) {
  if (data == nullptr || size == 0) return QImage();
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = ErrorExit;
  err.base.emit_message = EmitMessage;
  jpeg_create_decompress(&cinfo);

  QImage image;
  if (StartDecode(&cinfo, &err, data, size)) {
    image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                   QImage::Format_RGB32);
    std::vector<uint8_t> cmykRow;
    if (cinfo.out_color_space == JCS_CMYK) cmykRow.resize(size_t{4} * cinfo.output_width);
    // A picture too large for memory leaves the image null.
    if (image.isNull() ||
        !ReadLines(&cinfo, &err, image.bits(), static_cast<size_t>(image.bytesPerLine()),
                   cmykRow.empty() ? nullptr : cmykRow.data()))
      image = QImage();
  }
  jpeg_destroy_decompress(&cinfo);
  return image;
}

}  // namespace platform
