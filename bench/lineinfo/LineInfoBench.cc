// What the line-information file costs a crash report: one load, then one
// lookup per stack entry (at most 49), each a scan of the tables of the real
// sealdex.RLI. Run: build/bench/bench_lineinfo
//
// Addresses are sealdex's (the file describes sealdex), placed relative to
// this program's logical origin as the lookup measures them.
#include <benchmark/benchmark.h>
#include <elf.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crash/LIPrgInt.h"
#include "crash/LIUtils.h"

namespace {

const std::string kProgram = std::string(SEALDEX_BUILD_DIR) + "/sealdex";

// sealdex's code segment as link-time addresses.
bool CodeSegment(uint64_t& start, uint64_t& end) {
  std::ifstream in(kProgram, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(Elf64_Ehdr)) return false;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  for (int i = 0; i < header->e_phnum; ++i) {
    const size_t at = header->e_phoff + size_t{header->e_phentsize} * i;
    if (at + sizeof(Elf64_Phdr) > bytes.size()) return false;
    const auto* ph = reinterpret_cast<const Elf64_Phdr*>(bytes.data() + at);
    if (ph->p_type == PT_LOAD && (ph->p_flags & PF_X)) {
      start = ph->p_vaddr;
      end = ph->p_vaddr + ph->p_memsz;
      return true;
    }
  }
  return false;
}

// The last byte of the last named unit: its lines come last in the line
// table, so a lookup there scans every table to its end.
uint64_t LastUnitEnd() {
  const uint8_t* p = crash::LineInfoData->data();
  const uint8_t* end = p + crash::LineInfoData->size();
  uint32_t units = 0, start = 0, next = 0, last = 0;
  p = crash::ReadUInt32(p, end, units);
  p = crash::ReadUInt32(p == nullptr ? nullptr : p + 12, end, start);
  std::string name;
  for (uint32_t i = 0; i < units && p != nullptr; ++i, start = next) {
    p = crash::ReadUInt32(crash::ReadName(p, end, name), end, next);
    if (!name.empty()) last = next;
  }
  return uint64_t{last} + 4096 - 1;
}

// 49 return addresses spread evenly over sealdex's code, or all 49 in its
// last unit (the longest scans).
std::vector<uintptr_t> Stack(bool worst) {
  uint64_t start = 0, end = 0;
  if (!CodeSegment(start, end)) return {};
  std::vector<uintptr_t> stack;
  for (int i = 0; i < 49; ++i) {
    const uint64_t link = worst ? LastUnitEnd() - 1 : start + (end - start) * (2 * i + 1) / 98;
    stack.push_back(crash::LogicalOrigin() + link - 4096);
  }
  return stack;
}

void Report49(benchmark::State& state, bool worst) {
  if (!crash::LoadLineInfoFrom(kProgram + ".RLI")) {
    state.SkipWithError("sealdex.RLI cannot be read; build sealdex first");
    return;
  }
  const std::vector<uintptr_t> stack = Stack(worst);
  if (stack.empty()) {
    state.SkipWithError("sealdex has no code segment");
    return;
  }
  int64_t lines = 0;
  for (auto _ : state) {
    for (const uintptr_t address : stack) {
      crash::TLocInfo info;
      crash::GetLocInfo(address - 1, info);
      lines += info.LineNumber != 0;
      benchmark::DoNotOptimize(info);
    }
  }
  state.counters["file_bytes"] = static_cast<double>(crash::LineInfoData->size() + 64);
  state.counters["lines_found_per_report"] =
      static_cast<double>(lines) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * 49);
  crash::ReleaseLineInfo();
}

void BM_Report49Spread(benchmark::State& state) { Report49(state, false); }
void BM_Report49Worst(benchmark::State& state) { Report49(state, true); }

// The load that the first report pays: open, one read of the whole file.
void BM_LoadLineInfo(benchmark::State& state) {
  for (auto _ : state) {
    if (!crash::LoadLineInfoFrom(kProgram + ".RLI")) {
      state.SkipWithError("sealdex.RLI cannot be read; build sealdex first");
      return;
    }
    crash::ReleaseLineInfo();
  }
}

BENCHMARK(BM_Report49Spread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Report49Worst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLineInfo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
