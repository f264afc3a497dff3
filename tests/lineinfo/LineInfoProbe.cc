// A program that reports how the line-information file beside it is found
// and loaded; the tests copy it into temporary folders under various names.
//
//   lineinfo_probe [FILE]
//
// Prints the result of LineInfoAvailable and GetLocInfo, puts FILE (when
// given) where the program's own file belongs, asks again, deletes the file
// and asks a third time: "0 0 1 1 1 1" shows a failed load retried and a
// loaded file kept.
#include <cstdio>
#include <filesystem>

#include "crash/LIPrgInt.h"

namespace {

void Report() {
  crash::TLocInfo info;
  const bool available = crash::LineInfoAvailable();
  std::printf("%d %d ", available ? 1 : 0, crash::GetLocInfo(crash::LogicalOrigin(), info) ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%s\n", crash::LineInfoPath().c_str());
  Report();
  std::error_code error;
  if (argc > 1) std::filesystem::copy_file(argv[1], crash::LineInfoPath(), error);
  Report();
  std::filesystem::remove(crash::LineInfoPath(), error);
  Report();
  std::printf("\n");
  return 0;
}
