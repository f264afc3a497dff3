/*
 * Small noinline routines that hand out a return address or their own entry address, one of them
 * by throwing it. The reported call lines are fixed offsets from __LINE__, so no line may be added
 * or removed between a marker and its call.
 */
#include "Sample.h"

namespace {

// Inlined, level 0 would yield the caller's own return address.
__attribute__((noinline)) uintptr_t ReturnAddress() {
  return reinterpret_cast<uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)));
}

[[noreturn]] __attribute__((noinline)) void ThrowReturnAddress() {
  throw reinterpret_cast<uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)));
}

}  // namespace

__attribute__((noinline)) int SampleSum(int a, int b) {
  int sum = 0;
  for (int i = a; i < b; ++i) sum += i * i;
  return sum;
}

__attribute__((noinline)) uintptr_t SampleCallSite(int& line) {
  line = __LINE__ + 1;
  const uintptr_t address = ReturnAddress();
  return address;
}

volatile int sampleSink;

const int kSampleLastCallLine = __LINE__ + 3;
__attribute__((noinline)) void SampleLast(int value) {
  sampleSink = value;
  ThrowReturnAddress();
}

__attribute__((noinline, hot)) int SampleHot(int value) { return value * 3 + sampleSink; }

__attribute__((noinline, cold)) int SampleCold(int value) { return value * 5 + sampleSink; }

uintptr_t sampleStartupAddress;

__attribute__((constructor)) void SampleStartup() {
  sampleStartupAddress = reinterpret_cast<uintptr_t>(&SampleStartup);
}
