// Test-only: fills a copy of a template's index.html with a strong payload,
// the way the lock will once it chooses the writer by the template's
// declared format. It lets the browser tests and benchmarks open pages sealed
// by the C++ sealer before that.
//
//   strong_lock_tool TEMPLATE_INDEX PAGE OUTPUT PASSWORD [--text]
//                    [--memory KIB] [--passes N] [--chunk BYTES]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "lock/StrongPayload.h"

namespace {

bool ReadAll(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  bytes = out.str();
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: strong_lock_tool TEMPLATE_INDEX PAGE OUTPUT PASSWORD [--text] "
                 "[--memory KIB] [--passes N] [--chunk BYTES]\n";
    return 2;
  }
  bool text = false;
  bool custom = false;
  lock::StrongParams params = lock::DefaultStrongParams();
  for (int i = 5; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--text") {
      text = true;
      continue;
    }
    if (i + 1 >= argc) return 2;
    uint32_t value = static_cast<uint32_t>(std::stoul(argv[++i]));
    custom = true;
    if (option == "--memory") params.memoryKiB = value;
    else if (option == "--passes") params.passes = value;
    else if (option == "--chunk") params.chunkSize = value;
    else return 2;
  }

  std::string templ, page;
  if (!ReadAll(argv[1], templ) || !ReadAll(argv[2], page)) {
    std::cerr << "cannot read the template or the page\n";
    return 1;
  }
  size_t begin = templ.find("//Page Begin\r\n");
  size_t end = begin == std::string::npos ? begin : templ.find("//Page End", begin);
  if (end == std::string::npos) {
    std::cerr << "Wrong Template.\n";
    return 1;
  }
  begin += std::strlen("//Page Begin\r\n");

  size_t at = 0;
  auto next = [&](size_t max, const uint8_t*& bytes) {
    size_t n = std::min(max, page.size() - at);
    bytes = reinterpret_cast<const uint8_t*>(page.data()) + at;
    at += n;
    return n;
  };
  std::string payload, error;
  bool ok;
  if (custom) {
    lock::StrongRandom random;
    ok = lock::DrawStrongRandom(random) &&
         lock::WriteStrongPayloadWith(page.size(), argv[4], text, params, random, payload, next, error);
  } else {
    ok = lock::WriteStrongPayload(page.size(), argv[4], text, payload, next, error);
  }
  if (!ok) {
    std::cerr << error << "\n";
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << templ.substr(0, begin) << payload << templ.substr(end);
  return out.flush() ? 0 : 1;
}
