// Locks pages of 1, 16 and 128 MiB of ordinary HTML and, in the same run,
// copies each page with a plain read/write loop as the floor. Each operation
// runs in a child process of its own, so that its peak resident memory can be
// read from the kernel's accounting (ru_maxrss) after it ends.
//
//   build/bench/bench_lock [--benchmark_filter=...]
//
// Against another build (the one before a change), in turns, medians:
//   bash bench/lock/compare.sh OTHER/bench/bench_lock build/bench/bench_lock
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lock/LockPage.h"
#include "platform/MessageBox.h"
#include "base/Paths.h"

namespace fs = std::filesystem;

namespace {

const fs::path& WorkDir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "sealdex-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    fs::path d(pattern);
    fs::copy(fs::path(SEALDEX_SOURCE_DIR) / "templates", d / "Templates", fs::copy_options::recursive);
    base::InitPathsFrom((d / "sealdex").string());
    return d;
  }();
  return dir;
}

// Ordinary HTML: a table-heavy page of varied text, written once per size.
fs::path SourcePage(size_t mib) {
  fs::path path = WorkDir() / ("source-" + std::to_string(mib) + ".html");
  if (fs::exists(path)) return path;
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Report</title></head><body>\n";
  const char* words[] = {"quarterly", "élan", "harbour", "ledger", "maple", "signal", "Zürich", "orbit"};
  for (unsigned row = 0; page.size() < mib * 1024 * 1024; ++row) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "<tr><td class=\"n\">%u</td><td><a href=\"/items/%u.html\">%s %s</a></td><td>%u.%02u &euro;</td></tr>\n",
                  row, row * 7919 % 100000, words[row % 8], words[(row / 8) % 8], row % 977, row % 100);
    page += line;
  }
  page.resize(mib * 1024 * 1024);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(page.data(), 1, page.size(), f);
  std::fclose(f);
  return path;
}

struct ChildRun {
  double seconds;
  double peakMiB;
  bool ok;
};

// Runs `work` in a child process and returns its wall time and peak memory.
template <class Work>
ChildRun RunInChild(Work work) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, usage.ru_maxrss / 1024.0, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// A plain copy; `durable` flushes it to the disk before it counts as done,
// as the lock does with the backup and the rewritten page.
bool PlainCopy(const fs::path& from, const fs::path& to, bool durable) {
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buffer(1 << 20);
  ssize_t n;
  bool ok = in >= 0 && out >= 0;
  while (ok && (n = ::read(in, buffer.data(), buffer.size())) > 0) ok = ::write(out, buffer.data(), n) == n;
  if (ok && durable) ok = ::fsync(out) == 0;
  ::close(in);
  ::close(out);
  return ok;
}

void Report(benchmark::State& state, const ChildRun& run, size_t mib) {
  if (!run.ok) state.SkipWithError("the operation failed");
  state.SetIterationTime(run.seconds);
  double peak = state.counters.count("peak_MiB") ? static_cast<double>(state.counters["peak_MiB"]) : 0;
  state.counters["peak_MiB"] = std::max(peak, run.peakMiB);
  state.counters["page_MiB"] = static_cast<double>(mib);
  state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(mib) * 1024 * 1024);
}

void BM_PlainCopy(benchmark::State& state) {
  size_t mib = static_cast<size_t>(state.range(0));
  bool durable = state.range(1) != 0;
  fs::path source = SourcePage(mib);
  fs::path target = WorkDir() / "copy.html";
  for (auto _ : state) {
    fs::remove(target);
    Report(state, RunInChild([&] { return PlainCopy(source, target, durable); }), mib);
  }
}

void BM_LockPage(benchmark::State& state) {
  size_t mib = static_cast<size_t>(state.range(0));
  fs::path source = SourcePage(mib);
  fs::path site = WorkDir() / "site";
  for (auto _ : state) {
    fs::remove_all(site);
    fs::create_directories(site);
    fs::copy_file(source, site / "page.html");
    Report(state, RunInChild([&] {
             return lock::LockPageFile("Plain Password", (site / "page_original.html").string(),
                                 (site / "page.html").string(), "correct horse battery staple");
           }),
           mib);
  }
}

BENCHMARK(BM_PlainCopy)
    ->ArgNames({"MiB", "fsync"})
    ->ArgsProduct({{1, 16, 128}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LockPage)->ArgName("MiB")->Arg(1)->Arg(16)->Arg(128)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  WorkDir();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(WorkDir());
  return 0;
}
