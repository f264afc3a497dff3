// The site lock and the read-back check of a lock.
//
//   build/bench/bench_lock --benchmark_filter='Site|CopyTree|Verif'
//
// BM_SiteLock locks a site of 1,000 pages of 20 KiB (20 folders of 50) with
// 1, 2, 4, 8 workers and with the default number (16), and with the Strong Password
// template (one key derivation for the whole run, timed alone as
// BM_SiteLockKeys) against Plain Password;
// BM_SiteFloor is its floor: the site copied to the backup folder with
// `cp -a`, every page written once more, all flushed (`sync`); BM_CopyTree
// is `cp -r` of the site alone. BM_SiteScale locks sites of 1,000 and 10,000
// pages for their peak memory; a site of 2 GiB, 256 pages of 8 MiB, is
// locked only when asked for (it needs 6 GiB of disk and minutes):
//
//   SEALDEX_BENCH_2GIB=1 build/bench/bench_lock --benchmark_filter='SiteScale'
//
// BM_VerifyLockedPage is `sealdex --verify` of a locked page of 16 or 128
// MiB: the page read back and compared with its backup, on its own.
// BM_VerifiedLock locks the same page with the lock's own check and without
// it, in turns: what the check adds is the one over the other, in the same
// run.
// Each run is a child process of its own, so that its peak memory and CPU
// time can be read. Each run locks (or copies) a fresh copy of the site
// under a new name, and nothing is removed until the program ends: see
// FreshSite. That removal in turn weighs on the site rows of a run of this
// program started within the next minutes, more on the lock than on the
// floor; compare runs made a few minutes apart, or two builds in turns with
//
//   bash bench/lock/site-compare.sh BEFORE/sealdex AFTER/sealdex
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "lock/LockPage.h"
#include "lock/SiteLock.h"
#include "lock/StrongSiteLock.h"
#include "lock/Unlock.h"
#include "base/Paths.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr char kPassword[] = "correct horse battery staple";

// A folder of our own, removed when the program ends.
struct BenchDir {
  fs::path path;
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "sealdex-sitebench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
    fs::copy(fs::path(SEALDEX_SOURCE_DIR) / "templates", path / "Templates", fs::copy_options::recursive);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& Dir() {
  static BenchDir dir;
  // The templates are looked up beside the program, here our folder.
  base::InitPathsFrom((dir.path / "sealdex").string());
  return dir.path;
}

std::string HtmlOfSize(size_t size, unsigned seed) {
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Page</title></head><body>\n";
  const char* words[] = {"quarterly", "élan", "harbour", "ledger", "maple", "signal", "Zürich", "orbit"};
  for (unsigned row = seed; page.size() < size; ++row) {
    char line[256];
    std::snprintf(line, sizeof line, "<p class=\"r%u\"><a href=\"/items/%u.html\">%s %s</a> %u.%02u &euro;</p>\n", row % 7,
                  row * 7919 % 100000, words[row % 8], words[(row / 8) % 8], row % 977, row % 100);
    page += line;
  }
  page.resize(size);
  return page;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A site of `pages` pages of `bytes` bytes (20 KiB), 50 to a folder, written
// once.
fs::path MakeSourceSite(size_t pages, size_t bytes = 20 * 1024) {
  fs::path s = Dir() / ("source-site-" + std::to_string(pages) + "-" + std::to_string(bytes));
  if (fs::exists(s)) return s;
  for (size_t page = 0; page < pages; ++page) {
    fs::path folder = s / ("section-" + std::to_string(page / 50));
    if (page % 50 == 0) fs::create_directories(folder);
    WriteBytes(folder / ("page-" + std::to_string(page % 50) + ".html"), HtmlOfSize(bytes, static_cast<unsigned>(page)));
  }
  return s;
}

// A fresh site copied from `source` and a backup folder that does not exist
// yet, under names never used before in this run. Nothing is deleted before
// a measured run: ext4 without a journal (as on the machines we measure on)
// passes over every inode freed in the last minutes each time it makes a
// new file, so a run right after the last run's trees were removed would pay
// for their removal, and the rows measured later would pay more than the
// floor measured first. Everything goes when the program ends.
struct SiteCopy {
  fs::path site, backups;
};

SiteCopy FreshSite(const fs::path& source) {
  static unsigned runs = 0;
  const std::string n = std::to_string(++runs);
  SiteCopy copy{Dir() / ("site-" + n), Dir() / ("backups-" + n)};
  fs::copy(source, copy.site, fs::copy_options::recursive);
  ::sync();
  return copy;
}

const fs::path& SourceSite() {
  static const fs::path site = MakeSourceSite(1000);
  return site;
}

void Report(benchmark::State& state, const ChildRun& run, int64_t bytes) {
  if (!run.ok) state.SkipWithError("the operation failed");
  state.SetIterationTime(run.seconds);
  double peak = state.counters.count("peak_MiB") ? static_cast<double>(state.counters["peak_MiB"]) : 0;
  state.counters["peak_MiB"] = std::max(peak, run.peakMiB);
  benchmark::Counter& cpu = state.counters["child_cpu_s"];
  cpu.flags = benchmark::Counter::kAvgIterations;
  cpu.value += run.cpuSeconds;
  state.SetBytesProcessed(state.bytes_processed() + bytes);
}

bool CopyTree(const fs::path& from, const fs::path& to) {
  std::vector<std::string> words = {"cp", "-r", from.string(), to.string()};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr int64_t kSiteBytes = 1000 * 20 * 1024;

void BM_CopyTree(benchmark::State& state) {
  const fs::path& source = SourceSite();
  fs::path copy = Dir() / "copy";
  for (auto _ : state) {
    fs::remove_all(copy);
    Report(state, RunInChild([&] { return CopyTree(source, copy); }), kSiteBytes);
  }
}

bool Run(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, words[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The floor of a site lock: every page's bytes go to the backup folder and
// once more to the site, and all of it to the disk. Its programs' CPU time is
// counted with the child's (they are its children).
void BM_SiteFloor(benchmark::State& state) {
  const fs::path& source = SourceSite();
  for (auto _ : state) {
    state.PauseTiming();
    const auto [site, backups] = FreshSite(source);
    state.ResumeTiming();
    Report(state, RunInChild([&] {
             if (!Run({"cp", "-a", site.string(), backups.string()})) return false;
             std::string bytes;
             for (const auto& entry : fs::recursive_directory_iterator(site)) {
               if (!entry.is_regular_file()) continue;
               FILE* in = std::fopen(entry.path().c_str(), "rb");
               bytes.assign(20 * 1024, '\0');
               bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
               std::fclose(in);
               WriteBytes(entry.path(), bytes);
             }
             ::sync();
             return true;
           }),
           kSiteBytes);
  }
}

// The site lock with "Plain Password" (strong 0) and "Strong Password"
// (strong 1: one set of keys for the run, made here as `sealdex --site`
// makes it, its derivation included in the time).
void BM_SiteLock(benchmark::State& state) {
  const unsigned workers = static_cast<unsigned>(state.range(0));
  const bool strong = state.range(1) == 1;
  const fs::path& source = SourceSite();
  for (auto _ : state) {
    state.PauseTiming();
    const auto [site, backups] = FreshSite(source);
    state.ResumeTiming();
    Report(state, RunInChild([&] {
             lock::SiteLockReport report;
             std::string error;
             lock::StrongSite keys;
             std::unique_ptr<lock::StrongSiteScope> scope;
             if (strong) {
               if (!lock::PrepareStrongSite(site.string(), {kPassword}, 30, keys, error)) return false;
               scope = std::make_unique<lock::StrongSiteScope>(keys);
             }
             return lock::LockSite(strong ? "Strong Password" : "Plain Password", site.string(), backups.string(),
                                   kPassword, report, error, {}, workers) &&
                    report.locked == 1000 && report.failures.empty();
           }),
           kSiteBytes);
  }
}

// The one derivation of a strong site lock: the keys of a new site, made
// as BM_SiteLock makes them.
void BM_SiteLockKeys(benchmark::State& state) {
  fs::path empty = Dir() / "empty-site";
  fs::create_directories(empty);
  for (auto _ : state) {
    Report(state, RunInChild([&] {
             lock::StrongSite keys;
             std::string error;
             return lock::PrepareStrongSite(empty.string(), {kPassword}, 30, keys, error);
           }),
           0);
  }
}

// Sites of 1,000 and 10,000 pages, for the peak memory of their locks, and
// (BM_SiteScale2GiB) a site of 2 GiB.
void SiteScale(benchmark::State& state, size_t pages, size_t bytes) {
  const fs::path source = MakeSourceSite(pages, bytes);
  for (auto _ : state) {
    state.PauseTiming();
    const auto [site, backups] = FreshSite(source);
    state.ResumeTiming();
    Report(state, RunInChild([&] {
             lock::SiteLockReport report;
             std::string error;
             return lock::LockSite("Plain Password", site.string(), backups.string(), kPassword, report, error) &&
                    report.locked == pages && report.failures.empty();
           }),
           static_cast<int64_t>(pages * bytes));
  }
}

void BM_SiteScale(benchmark::State& state) { SiteScale(state, static_cast<size_t>(state.range(0)), 20 * 1024); }

// 256 pages of 8 MiB: a few minutes with the copies made for it, and 6 GiB
// of disk, so only with SEALDEX_BENCH_2GIB=1 (see the top of this file).
void BM_SiteScale2GiB(benchmark::State& state) { SiteScale(state, 256, size_t{8} << 20); }

[[maybe_unused]] const bool kRegister2GiB = [] {
  if (const char* on = std::getenv("SEALDEX_BENCH_2GIB"); on && std::string(on) == "1")
    benchmark::RegisterBenchmark("BM_SiteScale2GiB", BM_SiteScale2GiB)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  return true;
}();

// A page of `mib` MiB locked once, with its backup.
fs::path LockedPage(size_t mib) {
  fs::path folder = Dir() / ("locked-" + std::to_string(mib));
  fs::path page = folder / "page.html";
  if (fs::exists(page)) return page;
  fs::create_directories(folder);
  WriteBytes(page, HtmlOfSize(mib * 1024 * 1024, 1));
  if (!lock::LockPageFile("Plain Password", (folder / "page_original.html").string(), page.string(), kPassword)) std::abort();
  return page;
}

void BM_VerifyLockedPage(benchmark::State& state) {
  size_t mib = static_cast<size_t>(state.range(0));
  fs::path page = LockedPage(mib);
  fs::path original = page.parent_path() / "page_original.html";
  for (auto _ : state) {
    Report(state, RunInChild([&] {
             std::string error;
             return lock::VerifyLockedPage(page.string(), original.string(), kPassword, error);
           }),
           static_cast<int64_t>(mib) << 20);
  }
}

// The child's own clocks: wall (steady) and CPU (user and system) seconds.
struct Clocks {
  double wall = 0, cpu = 0;
  static Clocks Now() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return {std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6};
  }
};

// The lock of a page with its check (the backup compared with the page as
// it is enciphered, the locked page read back as it is written, its name
// looked at once it stands) and, in turns with it in the same run, the same
// lock without the check: what the check adds to a lock is the one over the
// other. Both are timed inside the child, from the call to its return, and
// reported as lock_ms, unchecked_ms and their CPU.
void BM_VerifiedLock(benchmark::State& state) {
  size_t mib = static_cast<size_t>(state.range(0));
  fs::path source = LockedPage(mib).parent_path() / "page_original.html";
  fs::path site = Dir() / "verified";
  double checked[2] = {0, 0}, unchecked[2] = {0, 0};
  for (auto _ : state) {
    for (bool check : {true, false}) {
      fs::remove_all(site);
      fs::create_directories(site);
      fs::copy_file(source, site / "page.html");
      int pipe[2];
      if (::pipe(pipe) != 0) std::abort();
      ChildRun run = RunInChild([&] {
        lock::PageLockOptions options;
        options.checked = check;
        const Clocks start = Clocks::Now();
        bool ok = lock::LockPageWith("Plain Password", (site / "page_original.html").string(),
                                     (site / "page.html").string(), kPassword, options) == lock::LockOutcome::Locked;
        const Clocks end = Clocks::Now();
        double figures[2] = {end.wall - start.wall, end.cpu - start.cpu};
        return ok && ::write(pipe[1], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
      });
      double figures[2] = {0, 0};
      if (run.ok && ::read(pipe[0], figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) run.ok = false;
      ::close(pipe[0]);
      ::close(pipe[1]);
      if (check) Report(state, run, static_cast<int64_t>(mib) << 20);
      if (!run.ok) state.SkipWithError("the lock failed");
      for (int i = 0; i < 2; ++i) (check ? checked : unchecked)[i] += figures[i];
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["lock_ms"] = 1000 * checked[0] / n;
  state.counters["lock_cpu_ms"] = 1000 * checked[1] / n;
  state.counters["unchecked_ms"] = 1000 * unchecked[0] / n;
  state.counters["unchecked_cpu_ms"] = 1000 * unchecked[1] / n;
}

BENCHMARK(BM_CopyTree)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiteFloor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiteScale)->ArgName("pages")->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiteLockKeys)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiteLock)
    ->ArgNames({"workers", "strong"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({0, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyLockedPage)->ArgName("MiB")->Arg(16)->Arg(128)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifiedLock)->ArgName("MiB")->Arg(16)->Arg(128)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
