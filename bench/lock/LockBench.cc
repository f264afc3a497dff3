// Locks pages of 1, 16 and 128 MiB of ordinary HTML and, in the same run,
// copies each page with a plain read/write loop as the floor. Each operation
// runs in a child process of its own, so that its peak resident memory can be
// read from the kernel's accounting (ru_maxrss) after it ends.
//
//   build/bench/bench_lock [--benchmark_filter=...]
//
// BM_DurableFloor is the floor of a lock: the page copied to a backup and
// written once more, both flushed. At the end the program prints each speed
// goal as a ratio to its floor measured in the same run (wall and CPU):
//
//   build/bench/bench_lock --benchmark_filter='Site(Lock|Floor)|Verif|LockPage/MiB:(16|128)|Durable|SiteScale'
//
// Against another build (the one before a change), in turns, medians:
//   bash bench/lock/compare.sh OTHER/bench/bench_lock build/bench/bench_lock
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ChildRun.h"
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
  benchmark::Counter& cpu = state.counters["child_cpu_s"];
  cpu.flags = benchmark::Counter::kAvgIterations;
  cpu.value += run.cpuSeconds;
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

// The page copied to a backup and written once more, both flushed: what a
// lock must write, at the least, before it may call the page locked.
void BM_DurableFloor(benchmark::State& state) {
  size_t mib = static_cast<size_t>(state.range(0));
  fs::path source = SourcePage(mib);
  fs::path site = WorkDir() / "floor";
  for (auto _ : state) {
    fs::remove_all(site);
    fs::create_directories(site);
    fs::copy_file(source, site / "page.html");
    Report(state, RunInChild([&] {
             return PlainCopy(site / "page.html", site / "page_original.html", true) &&
                    PlainCopy(site / "page_original.html", site / "page.new", true);
           }),
           mib);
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
BENCHMARK(BM_DurableFloor)->ArgName("MiB")->Arg(16)->Arg(128)->UseManualTime()->Unit(benchmark::kMillisecond);
// Collects each benchmark's mean wall time, child CPU time and peak memory
// as it is reported, for the goals' ratios at the end. With repetitions
// (--benchmark_repetitions=N) each figure is the median of the rows' own: on
// a busy machine one slow row would otherwise decide a ratio.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double wall = 0, cpu = 0;  // ms
  };
  struct Figures {
    double wall = 0, cpu = 0, peak = 0;
    Times lock, unchecked;  // timed inside the lock, with its check and without (BM_VerifiedLock)
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      Figures f;
      f.wall = run.GetAdjustedRealTime();
      auto cpu = run.counters.find("child_cpu_s");
      if (cpu != run.counters.end()) f.cpu = cpu->second.value * 1000;  // ms, as the wall
      auto peak = run.counters.find("peak_MiB");
      if (peak != run.counters.end()) f.peak = peak->second.value;
      auto counter = [&](const char* name) {
        auto c = run.counters.find(name);
        return c == run.counters.end() ? 0.0 : c->second.value;
      };
      f.lock = {counter("lock_ms"), counter("lock_cpu_ms")};
      f.unchecked = {counter("unchecked_ms"), counter("unchecked_cpu_ms")};
      rows_[run.benchmark_name()].push_back(f);
      figures_[run.benchmark_name()] = Median(rows_[run.benchmark_name()]);
    }
  }

  void PrintGoals() const {
    std::printf("\nGoals (ratio to the floor measured in this run; wall, CPU):\n");
    auto ratio = [&](const char* label, const char* what, const char* floor, double limit) {
      auto a = figures_.find(what), b = figures_.find(floor);
      if (a == figures_.end() || b == figures_.end()) return;
      std::printf("  %-44s wall %5.2fx  cpu %5.2fx  (goal <= %.2fx)\n", label, a->second.wall / b->second.wall,
                  b->second.cpu > 0 ? a->second.cpu / b->second.cpu : 0.0, limit);
    };
    const char* plain = "BM_SiteLock/workers:0/strong:0/manual_time";
    ratio("site lock, 1,000 pages / cp -a + write + sync", plain, "BM_SiteFloor/manual_time", 2.0);
    for (const char* workers : {"1", "2", "4", "8"}) {
      const std::string label = std::string("site lock, ") + workers + " worker(s) / the same floor";
      ratio(label.c_str(), (std::string("BM_SiteLock/workers:") + workers + "/strong:0/manual_time").c_str(),
            "BM_SiteFloor/manual_time", 2.0);
    }
    // Strong: at most 1.5 times Plain, plus the one derivation of the run.
    if (auto a = figures_.find("BM_SiteLock/workers:0/strong:1/manual_time"), b = figures_.find(plain),
        d = figures_.find("BM_SiteLockKeys/manual_time");
        a != figures_.end() && b != figures_.end() && d != figures_.end()) {
      auto part = [](double strong, double keys, double plainFigure) {
        return plainFigure > 0 ? (strong - keys) / plainFigure : 0.0;
      };
      std::printf("  %-44s wall %5.2fx  cpu %5.2fx  (goal <= %.2fx)\n", "site lock strong, less its keys / plain",
                  part(a->second.wall, d->second.wall, b->second.wall),
                  part(a->second.cpu, d->second.cpu, b->second.cpu), 1.5);
    }
    for (int mib : {16, 128}) {
      // Both timed inside the lock's child: with the check and without.
      auto a = figures_.find("BM_VerifiedLock/MiB:" + std::to_string(mib) + "/manual_time");
      if (a == figures_.end() || a->second.unchecked.wall <= 0) continue;
      auto over = [](double checked, double unchecked) {
        return unchecked > 0 ? 100 * (checked / unchecked - 1) : 0.0;
      };
      std::printf("  verified lock %3d MiB over the lock unchecked  wall %+5.1f%%  cpu %+5.1f%%  (goal <= +15%%)\n",
                  mib, over(a->second.lock.wall, a->second.unchecked.wall),
                  over(a->second.lock.cpu, a->second.unchecked.cpu));
    }
    ratio("lock 128 MiB / durable copy floor", "BM_LockPage/MiB:128/manual_time", "BM_DurableFloor/MiB:128/manual_time",
          2.0);
    if (auto a = figures_.find("BM_LockPage/MiB:128/manual_time"); a != figures_.end())
      std::printf("  lock 128 MiB peak memory                      %6.1f MiB  (goal <= %d MiB)\n", a->second.peak,
                  2 * 128 + 32);
    for (int pages : {1000, 10000})
      if (auto a = figures_.find("BM_SiteScale/pages:" + std::to_string(pages) + "/iterations:1/manual_time");
          a != figures_.end())
        std::printf("  site lock, %5d pages: peak memory %6.1f MiB, wall %.0f ms, cpu %.0f ms\n", pages, a->second.peak,
                    a->second.wall, a->second.cpu);
    if (auto a = figures_.find("BM_SiteScale2GiB/iterations:1/manual_time"); a != figures_.end())
      std::printf("  site lock, 2 GiB (256 pages of 8 MiB): peak memory %6.1f MiB, wall %.0f ms, cpu %.0f ms\n",
                  a->second.peak, a->second.wall, a->second.cpu);
  }

 private:
  static double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }
  static Figures Median(const std::vector<Figures>& rows) {
    auto of = [&](auto field) {
      std::vector<double> values;
      for (const Figures& f : rows) values.push_back(field(f));
      return MedianOf(values);
    };
    Figures m;
    m.wall = of([](const Figures& f) { return f.wall; });
    m.cpu = of([](const Figures& f) { return f.cpu; });
    m.peak = of([](const Figures& f) { return f.peak; });
    m.lock = {of([](const Figures& f) { return f.lock.wall; }), of([](const Figures& f) { return f.lock.cpu; })};
    m.unchecked = {of([](const Figures& f) { return f.unchecked.wall; }),
                   of([](const Figures& f) { return f.unchecked.cpu; })};
    return m;
  }

  std::map<std::string, std::vector<Figures>> rows_;
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  WorkDir();
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  fs::remove_all(WorkDir());
  return 0;
}
