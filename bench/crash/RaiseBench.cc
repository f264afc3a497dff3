// The price of the crash layers on every raise: a loop of throw and catch
// with the layers off and on, in one run, and the ratio of the two.
//
//   bench_crash [--benchmark_repetitions=N]
//
// The deep variants raise from 40 frames down, so that every capture walks
// and stores a full trace of 49 positions; the shallow ones from one frame
// down, so that the capture walks on through the benchmark library's frames
// (which keep no frame pointers) by their call-frame information, up to main.
//
// The unhooked loop is a plain throw and catch: the layers are not started,
// so the program's import of the raise routine is the library's own, as in a
// program without them. The same loop, the same depth and the same exception
// type run hooked. BM_ThrowCatch raises from one place again and again, as a
// loop that throws does, and its captures find their thread's memo of the
// walk before (StackCapture.h); BM_ThrowCatchTwoPlaces raises from two
// places in turn and BM_ThrowCatchManyPlaces from eight, so that no capture
// finds the memo of the walk just before: each must find its own place's
// among the thread's memos, or walk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "crash/CallFrameInfo.h"
#include "crash/RaiseHook.h"
#include "crash/StackCapture.h"

namespace {

void StartLayers() {
  crash::StartExceptionSupport();
  crash::StartRaiseInterception();
  crash::StartRaiseCapture();
}

void StopLayers() {
  crash::StopRaiseCapture();
  crash::StopRaiseInterception();
  crash::StopExceptionSupport();
}

__attribute__((noipa)) void Raise(int value) {
  throw std::runtime_error(value < 0 ? "benchmark (negative)" : "benchmark");
}

__attribute__((noipa)) int ThrowAndCatch(int value) {
  try {
    Raise(value);
  } catch (const std::runtime_error&) {
    return 1;
  }
  return 0;
}

__attribute__((noipa)) int Deeper(int levels, int value) {
  if (levels == 0) return ThrowAndCatch(value);
  return Deeper(levels - 1, value) + 0 * levels;
}

void BM_ThrowCatch(benchmark::State& state) {
  const bool hooked = state.range(0) != 0;
  const int depth = static_cast<int>(state.range(1));
  if (hooked) StartLayers();
  int caught = 0;
  for (auto _ : state) caught += Deeper(depth, caught);
  if (hooked) StopLayers();
  if (caught != static_cast<int>(state.iterations())) state.SkipWithError("a raise was lost");
  state.counters["trace"] = hooked ? crash::RaiseTrace.Count : 0;
}
BENCHMARK(BM_ThrowCatch)
    ->ArgNames({"hooked", "depth"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 40})
    ->Args({1, 40});

__attribute__((noipa)) int DeeperElsewhere(int levels, int value) {
  if (levels == 0) return ThrowAndCatch(value);
  return DeeperElsewhere(levels - 1, value) + 0 * levels;
}

void BM_ThrowCatchTwoPlaces(benchmark::State& state) {
  const bool hooked = state.range(0) != 0;
  const int depth = static_cast<int>(state.range(1));
  int (*const deeper[2])(int, int) = {Deeper, DeeperElsewhere};
  if (hooked) StartLayers();
  int caught = 0;
  unsigned turn = 0;
  for (auto _ : state) caught += deeper[turn++ & 1](depth, caught);
  if (hooked) StopLayers();
  if (caught != static_cast<int>(state.iterations())) state.SkipWithError("a raise was lost");
  state.counters["trace"] = hooked ? crash::RaiseTrace.Count : 0;
}
BENCHMARK(BM_ThrowCatchTwoPlaces)
    ->ArgNames({"hooked", "depth"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 40})
    ->Args({1, 40});

// Eight callers of the same depth, each its own place: the chains differ in
// every return address below the raise.
template <int Place>
__attribute__((noipa)) int DeeperAt(int levels, int value) {
  if (levels == 0) return ThrowAndCatch(value);
  return DeeperAt<Place>(levels - 1, value) + Place * 0 * levels;
}

void BM_ThrowCatchManyPlaces(benchmark::State& state) {
  const bool hooked = state.range(0) != 0;
  const int depth = static_cast<int>(state.range(1));
  int (*const deeper[8])(int, int) = {DeeperAt<0>, DeeperAt<1>, DeeperAt<2>, DeeperAt<3>,
                                      DeeperAt<4>, DeeperAt<5>, DeeperAt<6>, DeeperAt<7>};
  if (hooked) StartLayers();
  int caught = 0;
  unsigned turn = 0;
  for (auto _ : state) caught += deeper[turn++ & 7](depth, caught);
  if (hooked) StopLayers();
  if (caught != static_cast<int>(state.iterations())) state.SkipWithError("a raise was lost");
  state.counters["trace"] = hooked ? crash::RaiseTrace.Count : 0;
}
BENCHMARK(BM_ThrowCatchManyPlaces)
    ->ArgNames({"hooked", "depth"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 40})
    ->Args({1, 40});

// A raise inside libstdc++, whose frames keep no frame pointer: the capture
// steps out of them by their call-frame information.
__attribute__((noipa)) int LibraryThrowAndCatch(const std::string& text) {
  try {
    return std::stoi(text);
  } catch (const std::invalid_argument&) {
    return 1;
  }
}

void BM_LibraryThrowCatch(benchmark::State& state) {
  const bool hooked = state.range(0) != 0;
  if (hooked) StartLayers();
  const std::string text = "x";
  int caught = 0;
  for (auto _ : state) caught += LibraryThrowAndCatch(text);
  if (hooked) StopLayers();
  if (caught != static_cast<int>(state.iterations())) state.SkipWithError("a raise was lost");
  state.counters["trace"] = hooked ? crash::RaiseTrace.Count : 0;
}
BENCHMARK(BM_LibraryThrowCatch)->ArgName("hooked")->Arg(0)->Arg(1);

__attribute__((noipa)) int CaptureAt(int levels) {
  if (levels == 0) {
    crash::CaptureStackTrace(crash::kRaiseSkipCount, 0);
    return crash::StackTrace.Count;
  }
  return CaptureAt(levels - 1) + 0 * levels;
}

// A capture alone, with the stack as deep as in the raises above: the whole
// entries of CaptureStackTrace (the fatal report's), and the addresses alone
// (every raise's).
void BM_CaptureStackTrace(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  crash::PinLoadedCode();
  for (auto _ : state) benchmark::DoNotOptimize(CaptureAt(depth));
  state.counters["trace"] = crash::StackTrace.Count;
}
BENCHMARK(BM_CaptureStackTrace)->ArgName("depth")->Arg(1)->Arg(40);

crash::AddressTrace Addresses;

template <int Place>
__attribute__((noipa)) int CaptureAddressesAt(int levels) {
  if (levels == 0) {
    crash::CaptureAddressTrace(crash::kRaiseSkipCount, Addresses);
    return Addresses.Count;
  }
  return CaptureAddressesAt<Place>(levels - 1) + Place * 0 * levels;
}

// The addresses alone, as at a raise: from the thread's memos of its last
// walks when every word one of them read still holds (memo:1, raises from
// one, two or eight places in turn), and by a walk when not (memo:0).
void BM_CaptureAddressTrace(benchmark::State& state) {
  const bool memo = state.range(0) != 0;
  const int depth = static_cast<int>(state.range(1));
  const unsigned places = static_cast<unsigned>(state.range(2));
  int (*const at[8])(int) = {CaptureAddressesAt<0>, CaptureAddressesAt<1>, CaptureAddressesAt<2>,
                             CaptureAddressesAt<3>, CaptureAddressesAt<4>, CaptureAddressesAt<5>,
                             CaptureAddressesAt<6>, CaptureAddressesAt<7>};
  // As the layers do when they start: what is loaded now stays, and the
  // captures may keep what they found in it.
  crash::PinLoadedCode();
  unsigned turn = 0;
  // One call site: with a second one (an unrolled loop), every other capture
  // would find a different return address, and rightly walk.
  while (state.KeepRunning()) {
    if (!memo) crash::ForgetWalkMemo();
    benchmark::DoNotOptimize(at[turn++ % places](depth));
  }
  state.counters["trace"] = Addresses.Count;
}
BENCHMARK(BM_CaptureAddressTrace)
    ->ArgNames({"memo", "depth", "places"})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Args({1, 1, 2})
    ->Args({1, 1, 8})
    ->Args({0, 40, 1})
    ->Args({1, 40, 1})
    ->Args({1, 40, 2})
    ->Args({1, 40, 8});

// Collects the CPU time of each run (the mean when repeated) to print the
// ratios at the end; CPU time, because the machine may be shared.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      times_[run.run_name.str()] = run.GetAdjustedCPUTime();
    }
  }
  void PrintRatio(const std::string& what, const std::string& off, const std::string& on) const {
    auto offTime = times_.find(off);
    auto onTime = times_.find(on);
    if (offTime == times_.end() || onTime == times_.end() || offTime->second <= 0) return;
    std::printf("%s: hooked/unhooked CPU time = %.3f\n", what.c_str(),
                onTime->second / offTime->second);
  }
  void PrintRatio(int depth) const {
    PrintRatio("throw and catch at depth " + std::to_string(depth),
               "BM_ThrowCatch/hooked:0/depth:" + std::to_string(depth),
               "BM_ThrowCatch/hooked:1/depth:" + std::to_string(depth));
  }
  void PrintTwoPlacesRatio(int depth) const {
    PrintRatio("throw and catch at depth " + std::to_string(depth) + ", two places in turn",
               "BM_ThrowCatchTwoPlaces/hooked:0/depth:" + std::to_string(depth),
               "BM_ThrowCatchTwoPlaces/hooked:1/depth:" + std::to_string(depth));
  }
  void PrintManyPlacesRatio(int depth) const {
    PrintRatio("throw and catch at depth " + std::to_string(depth) + ", eight places in turn",
               "BM_ThrowCatchManyPlaces/hooked:0/depth:" + std::to_string(depth),
               "BM_ThrowCatchManyPlaces/hooked:1/depth:" + std::to_string(depth));
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio(1);
  reporter.PrintRatio(40);
  reporter.PrintTwoPlacesRatio(1);
  reporter.PrintTwoPlacesRatio(40);
  reporter.PrintManyPlacesRatio(1);
  reporter.PrintManyPlacesRatio(40);
  reporter.PrintRatio("throw in libstdc++ and catch", "BM_LibraryThrowCatch/hooked:0",
                      "BM_LibraryThrowCatch/hooked:1");
  benchmark::Shutdown();
  return 0;
}
