// Times the lock of one page inside the process, without the program's own
// start: ROUNDS locks of fresh copies of PAGE with TEMPLATE (from the
// Templates folder of APPDIR), each timed alone; prints the seconds of each
// on a line. Built for Linux (build/bench/lock_timer) and for Windows
// (build-windows/bench/lock_timer.exe), so that bench/windows/lock-under-wine.sh
// compares the two builds' lock work apart from wine's start-up.
//
//   lock_timer APPDIR TEMPLATE PAGE ROUNDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Paths.h"
#include "lock/LockPage.h"
#include "platform/Files.h"
#include "platform/Session.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: lock_timer APPDIR TEMPLATE PAGE ROUNDS\n");
    return 2;
  }
  base::InitPathsFrom(args[0] + "/lock_timer");
  const std::string page = args[2];
  const std::string folder = base::ExtractFilePath(page);
  const std::string copy = folder + "timed-page.html", backup = folder + "timed-backup.html";
  const int rounds = std::atoi(args[3].c_str());
  for (int r = 0; r < rounds; ++r) {
    platform::DeleteFile(backup);
    if (!platform::CopyFileReplace(page, copy)) return 1;
    const auto start = std::chrono::steady_clock::now();
    if (!lock::LockPageFile(args[1], backup, copy, "bench password 12")) return 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.4f\n", took.count());
  }
  return 0;
}
