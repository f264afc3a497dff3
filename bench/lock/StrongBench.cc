// The strong payload beside the XOR payload: writing the payload of 1, 16
// and 128 MiB pages (wall time, and the memory the writer adds beyond what
// the process held before), the Argon2id key derivation of the defaults, and
// what one password guess costs an attacker on this machine with either
// format. Each write runs in a child process of its own, so that its peak
// memory is the kernel's high-water mark of that child.
//
//   build/bench/bench_lock --benchmark_filter='Strong|Xor|Guess'
//
// The strong writer reads the page from its file in small pieces, as the
// lock does; the XOR payload is built from the page held in memory, which the
// XOR writer's callers do not need, so its figure includes the page once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lock/LockPage.h"
#include "lock/StrongPayload.h"
#include "platform/Crypto.h"

namespace fs = std::filesystem;

namespace {

fs::path strongDir;

// Removes the pages when the program ends (declared after the path, so it
// goes first).
struct StrongWorkDirCleanup {
  ~StrongWorkDirCleanup() {
    std::error_code ignored;
    if (!strongDir.empty()) fs::remove_all(strongDir, ignored);
  }
} strongCleanup;

const fs::path& StrongWorkDir() {
  if (strongDir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "sealdex-strong-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    strongDir = pattern;
  }
  return strongDir;
}

// Ordinary HTML of exactly `mib` MiB, written once per size.
fs::path StrongSourcePage(size_t mib) {
  fs::path path = StrongWorkDir() / ("page-" + std::to_string(mib) + ".html");
  if (fs::exists(path)) return path;
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Report</title></head><body>\n";
  const char* words[] = {"quarterly", "élan", "harbour", "ledger", "maple", "signal", "Zürich", "orbit"};
  for (unsigned row = 0; page.size() < mib * 1024 * 1024; ++row) {
    char line[256];
    std::snprintf(line, sizeof line, "<tr><td>%u</td><td><a href=\"/items/%u.html\">%s %s</a></td></tr>\n", row,
                  row * 7919 % 100000, words[row % 8], words[(row / 8) % 8]);
    page += line;
  }
  page.resize(mib * 1024 * 1024);
  std::ofstream(path, std::ios::binary) << page;
  return path;
}

// The resident set's current size and high-water mark, in KiB.
void ResidentKiB(long& now, long& peak) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) now = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
  }
}

struct Run {
  double seconds = 0;
  double addedMiB = 0;
  bool ok = false;
};

// Runs `work` in a child; reports its wall time and how far its peak
// resident memory rose above what it held when it started.
template <class Work>
Run RunAlone(Work work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    long before = 0, unused = 0, now = 0, peak = 0;
    ResidentKiB(before, unused);
    bool ok = work();
    ResidentKiB(now, peak);
    long added = ok ? peak - before : -1;
    _exit(::write(fds[1], &added, sizeof added) == sizeof added ? 0 : 1);
  }
  ::close(fds[1]);
  long added = -1;
  bool got = ::read(fds[0], &added, sizeof added) == sizeof added;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.addedMiB = added / 1024.0;
  run.ok = got && added >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

bool WriteOut(const std::string& payload) {
  std::ofstream out(StrongWorkDir() / "payload.txt", std::ios::binary | std::ios::trunc);
  out << payload;
  return static_cast<bool>(out.flush());
}

void ReportRun(benchmark::State& state, const Run& run, size_t mib) {
  if (!run.ok) state.SkipWithError("the write failed");
  state.SetIterationTime(run.seconds);
  state.counters["added_MiB"] = run.addedMiB;
  state.counters["bound_MiB"] = 2.0 * static_cast<double>(mib) + 32;
  state.counters["page_MiB"] = static_cast<double>(mib);
}

void BM_StrongPayload(benchmark::State& state) {
  const size_t mib = static_cast<size_t>(state.range(0));
  const fs::path source = StrongSourcePage(mib);
  for (auto _ : state) {
    ReportRun(state, RunAlone([&] {
                int fd = ::open(source.c_str(), O_RDONLY);
                if (fd < 0) return false;
                std::vector<uint8_t> window(64 * 1024);
                auto next = [&](size_t max, const uint8_t*& bytes) -> size_t {
                  ssize_t n = ::read(fd, window.data(), std::min(max, window.size()));
                  bytes = window.data();
                  return n > 0 ? static_cast<size_t>(n) : 0;
                };
                std::string payload, error;
                bool ok = lock::WriteStrongPayload(fs::file_size(source), "correct horse battery staple", false, payload,
                                             next, error);
                ::close(fd);
                return ok && WriteOut(payload);
              }),
              mib);
  }
}

void BM_XorPayload(benchmark::State& state) {
  const size_t mib = static_cast<size_t>(state.range(0));
  const fs::path source = StrongSourcePage(mib);
  for (auto _ : state) {
    ReportRun(state, RunAlone([&] {
                std::ifstream in(source, std::ios::binary);
                std::ostringstream page;
                page << in.rdbuf();
                return WriteOut(lock::BuildPayload(page.str(), "correct horse battery staple", false));
              }),
              mib);
  }
}

// One derivation of the password key with the defaults: the time a lock
// spends on it, and the time one guess costs on one core of this machine.
void BM_StrongKeyDerivation(benchmark::State& state) {
  const lock::StrongParams p = lock::DefaultStrongParams();
  const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t key[32];
  unsigned guess = 0;
  for (auto _ : state) {
    std::string password = "guess " + std::to_string(guess++);
    std::string error;
    if (!platform::Argon2id(password.data(), password.size(), salt, 16, p.passes, p.memoryKiB, p.lanes, key,
                            sizeof key, error))
      state.SkipWithError("Argon2id failed");
    benchmark::DoNotOptimize(key);
  }
  const double cores = static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN));
  state.counters["memory_MiB"] = p.memoryKiB / 1024.0;
  state.counters["passes"] = p.passes;
  // Per CPU second, so that the load of a shared machine does not count as
  // cost; an attacker runs one guess per core at a time.
  state.counters["guesses_per_s_all_cores"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * cores, benchmark::Counter::kIsRate);
  state.counters["cores"] = cores;
}

// What one guess costs against the XOR payload: the check value alone
// refuses about 255 of 256 wrong passwords, and the key can be read from the
// payload without any guessing at all.
void BM_XorGuess(benchmark::State& state) {
  const std::string payload = lock::BuildPayload("<!DOCTYPE html><html>", "the password", false);
  const unsigned check = static_cast<unsigned>(std::stoul(payload.substr(1, 2), nullptr, 16));
  unsigned guess = 0, matches = 0;
  for (auto _ : state) {
    std::string password = "guess " + std::to_string(guess++);
    unsigned x = 0;
    for (char c : password) x ^= static_cast<uint8_t>(c);
    matches += x == check;
    benchmark::DoNotOptimize(matches);
  }
  state.counters["guesses_per_s_one_core"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                                benchmark::Counter::kIsRate);
}

BENCHMARK(BM_StrongPayload)->ArgName("MiB")->Arg(1)->Arg(16)->Arg(128)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XorPayload)->ArgName("MiB")->Arg(1)->Arg(16)->Arg(128)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrongKeyDerivation)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_XorGuess);

}  // namespace
