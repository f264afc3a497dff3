// What the document opener costs the user: how long Help, Preview and Show
// keep the window busy before the browser takes over, for each of the three
// attempts, and what its pieces cost on their own. The viewers are stub
// programs in a folder of the benchmark's own, first on PATH, so no browser
// starts; the registered HTML application is found by the real xdg-mime
// through XDG folders of the benchmark's own.
//
//   build/bench/bench_shell [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "opener/Opener.h"
#include "platform/Desktop.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& path, const std::string& text, bool executable = false) {
  std::ofstream(path) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

// A desktop of stand-ins: xdg-open exits with the code in its exit file, the
// registered browser and x-www-browser exit at once.
struct StubDesktop {
  fs::path dir;

  StubDesktop() {
    std::string pattern = (fs::temp_directory_path() / "sealdex-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    for (const char* sub : {"bin", "data/applications", "sys/applications", "config", "etc"})
      fs::create_directories(dir / sub);
    WriteText(dir / "bin/xdg-open", "#!/bin/sh\nexit $(cat \"$0.exit\")\n", true);
    WriteText(dir / "bin/stub-browser", "#!/bin/sh\nexit 0\n", true);
    WriteText(dir / "bin/x-www-browser", "#!/bin/sh\nexit 0\n", true);
    WriteText(dir / "data/applications/stub-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Stub\nExec=stub-browser --new-window %u\n");
    WriteText(dir / "sys/applications/defaults.list",
              "[Default Applications]\ntext/html=stub-browser.desktop\n");
    setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir / "sys").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir / "etc").c_str(), 1);
    for (const char* name : {"XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "DESKTOP_SESSION", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"})
      unsetenv(name);
    SetXdgOpenExit(0);
  }
  ~StubDesktop() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void SetXdgOpenExit(int code) { WriteText(dir / "bin/xdg-open.exit", std::to_string(code)); }
};

StubDesktop& Desktop() {
  static StubDesktop desktop;
  return desktop;
}

void ReportPeakMemory(benchmark::State& state) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_KiB"] = static_cast<double>(usage.ru_maxrss);
}

// Splitting a typical registered command and the path after it.
void BM_SplitCommandLine(benchmark::State& state) {
  const std::string line =
      "'/opt/Web Browser/browser' --new-window --class=WebBrowser '/srv/site/locked page.html'";
  std::vector<std::string> words;
  for (auto _ : state) {
    platform::SplitCommandLine(line, words);
    benchmark::DoNotOptimize(words.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_SplitCommandLine);

// Starting a program that is not waited for, reaped in the background.
void BM_StartProgram(benchmark::State& state) {
  Desktop();
  for (auto _ : state) benchmark::DoNotOptimize(platform::StartProgram({"x-www-browser", "x"}));
  ReportPeakMemory(state);
}
BENCHMARK(BM_StartProgram)->Unit(benchmark::kMicrosecond);

// The registry stand-in: xdg-mime and the desktop file.
void BM_GetBrowserCommand(benchmark::State& state) {
  Desktop();
  for (auto _ : state) benchmark::DoNotOptimize(opener::GetBrowserCommand());
}
BENCHMARK(BM_GetBrowserCommand)->Unit(benchmark::kMillisecond);

// OpenDocument when the desktop opens the page (the usual case).
void BM_OpenDocument_DesktopOpens(benchmark::State& state) {
  Desktop().SetXdgOpenExit(0);
  for (auto _ : state) opener::OpenDocument("/home/user/site/locked page.html");
  ReportPeakMemory(state);
}
BENCHMARK(BM_OpenDocument_DesktopOpens)->Unit(benchmark::kMillisecond);

// OpenDocument when the desktop fails and the registered browser starts.
void BM_OpenDocument_RegisteredBrowser(benchmark::State& state) {
  Desktop().SetXdgOpenExit(4);
  for (auto _ : state) opener::OpenDocument("/home/user/site/locked page.html");
  Desktop().SetXdgOpenExit(0);
  ReportPeakMemory(state);
}
BENCHMARK(BM_OpenDocument_RegisteredBrowser)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
