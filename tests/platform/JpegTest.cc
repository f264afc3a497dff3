// Decoding of JPEG files into images: the colour spaces, broken files, and
// the pictures the wizard ships.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "TestSupport.h"
#include "platform/Jpeg.h"

namespace platform {

namespace {

// Encodes a picture of `width` by `height` pixels, every pixel `pixel` (one
// value per component), with libjpeg.
std::string EncodeJpeg(int width, int height, J_COLOR_SPACE space,
                       const std::vector<uint8_t>& pixel) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = static_cast<int>(pixel.size());
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row;
  for (int x = 0; x < width; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string bytes(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

QImage Decode(const std::string& bytes) { return platform::DecodeJpeg(bytes.data(), bytes.size()); }

TEST(JpegTest, EveryColourSpaceBecomesTheSameRgbImage) {
  struct Case {
    const char* name;
    J_COLOR_SPACE space;
    std::vector<uint8_t> pixel;
    QColor expected;
  };
  const Case cases[] = {
      {"colour", JCS_RGB, {200, 40, 90}, QColor(200, 40, 90)},
      {"grey", JCS_GRAYSCALE, {77}, QColor(77, 77, 77)},
      // libjpeg marks CMYK files as Adobe's, whose inks are stored inverted:
      // no cyan, full magenta and yellow, no black is red.
      {"cmyk", JCS_CMYK, {255, 0, 0, 255}, QColor(255, 0, 0)},
      {"cmyk half black", JCS_CMYK, {255, 255, 255, 128}, QColor(128, 128, 128)},
  };
  for (const Case& c : cases) {
    QImage image = Decode(EncodeJpeg(21, 13, c.space, c.pixel));
    ASSERT_FALSE(image.isNull()) << c.name;
    EXPECT_EQ(image.size(), QSize(21, 13)) << c.name;
    EXPECT_EQ(image.format(), QImage::Format_RGB32) << c.name;
    for (QPoint at : {QPoint(0, 0), QPoint(20, 12), QPoint(10, 6)}) {
      QColor got = image.pixelColor(at);
      EXPECT_NEAR(got.red(), c.expected.red(), 3) << c.name;
      EXPECT_NEAR(got.green(), c.expected.green(), 3) << c.name;
      EXPECT_NEAR(got.blue(), c.expected.blue(), 3) << c.name;
    }
  }
}

TEST(JpegTest, BrokenFilesGiveANullImage) {
  std::string good = EncodeJpeg(64, 64, JCS_RGB, {10, 20, 30});
  ASSERT_FALSE(Decode(good).isNull());
  EXPECT_TRUE(platform::DecodeJpeg(nullptr, 0).isNull());
  EXPECT_TRUE(Decode("").isNull());
  EXPECT_TRUE(Decode("GIF89a not a jpeg at all").isNull());
  EXPECT_TRUE(Decode(good.substr(0, 2)).isNull()) << "the start marker alone";
  EXPECT_TRUE(Decode(good.substr(0, good.size() / 2)).isNull()) << "a file cut in half";
  // The header intact, the entropy-coded data overwritten.
  std::string scrambled = good;
  for (size_t i = scrambled.size() - 40; i < scrambled.size() - 2; ++i) scrambled[i] = '\xFF';
  EXPECT_TRUE(Decode(scrambled).isNull());
}

TEST(JpegTest, TheWizardsPicturesDecodeLargerThanTheyAreShown) {
  for (int page = 0; page < 5; ++page) {
    std::string path =
        testing_support::SourceDir() + "/src/wizard/pictures/page" + std::to_string(page) + ".jpg";
    QImage image = Decode(testing_support::ReadFile(path));
    ASSERT_FALSE(image.isNull()) << path;
    EXPECT_GE(image.width(), 153) << path;
    EXPECT_GE(image.height(), 237) << path;
    // Stretched to 153 by 237, the picture keeps its proportions.
    EXPECT_NEAR(static_cast<double>(image.width()) / image.height(), 153.0 / 237.0, 0.01) << path;
  }
}

}  // namespace

}  // namespace platform
