// makeico OUT.ico IN.png...: writes a Windows icon file that holds the PNG
// pictures as they are, one image for each (the form the system reads since
// Windows Vista), so that the program's icon comes from the same pictures
// as the Linux desktop's. Run by the Windows build; exits 1, saying why,
// when a picture is not a PNG file or the icon cannot be written.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void Put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xffff);
  Put16(out, value >> 16);
}

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: makeico OUT.ico IN.png...\n");
    return 2;
  }
  std::vector<std::string> pictures;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The signature, then the IHDR chunk with the width and height.
    if (!in.is_open() || bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
      std::fprintf(stderr, "makeico: %s is not a PNG picture\n", argv[i]);
      return 1;
    }
    const uint32_t width = BigEndian32(bytes, 16), height = BigEndian32(bytes, 20);
    if (width == 0 || width > 256 || height == 0 || height > 256) {
      std::fprintf(stderr, "makeico: %s is %ux%u; an icon holds pictures of 1 to 256 pixels\n", argv[i],
                   static_cast<unsigned>(width), static_cast<unsigned>(height));
      return 1;
    }
    pictures.push_back(std::move(bytes));
  }

  // The header, one 16-byte entry per picture, then the pictures.
  std::string icon;
  Put16(icon, 0);
  Put16(icon, 1);  // an icon, not a cursor
  Put16(icon, static_cast<uint32_t>(pictures.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * pictures.size());
  for (const std::string& png : pictures) {
    const uint32_t width = BigEndian32(png, 16), height = BigEndian32(png, 20);
    icon += static_cast<char>(width == 256 ? 0 : width);  // 0 stands for 256
    icon += static_cast<char>(height == 256 ? 0 : height);
    icon += '\0';  // no palette
    icon += '\0';
    Put16(icon, 1);   // planes
    Put16(icon, 32);  // bits per pixel
    Put32(icon, static_cast<uint32_t>(png.size()));
    Put32(icon, offset);
    offset += static_cast<uint32_t>(png.size());
  }
  for (const std::string& png : pictures) icon += png;

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "makeico: cannot write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
