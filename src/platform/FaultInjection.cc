#include "platform/FaultInjection.h"

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

FaultPlan Plan;
// Counted from every thread that writes (a site is locked a few pages at a
// time); the plan itself is only set while no file work is under way.
std::atomic<uint64_t> Steps{0};
FileStepHookProc Hook = nullptr;
// Whether a test has armed the seam. Until then nothing is counted: one
// count shared by every thread that writes would move between their cores
// at every step of a site lock, for nobody.
std::atomic<bool> Armed{false};
// Set by the step that a plan's read is to alter, on its own thread, and
// cleared by every other step.
thread_local bool AlterThisRead = false;

}  // namespace

void SetFaultPlan(const FaultPlan& plan) {
  Plan = plan;
  Steps = 0;
  Armed.store(true, std::memory_order_relaxed);
}

void SetFileStepHook(FileStepHookProc hook) {
  Hook = hook;
  Armed.store(true, std::memory_order_relaxed);
}

uint64_t FileStepCount() { return Steps.load(std::memory_order_relaxed); }

bool FileStepFails() {
  if (!Armed.load(std::memory_order_relaxed)) return false;
  const uint64_t step = Steps.fetch_add(1, std::memory_order_relaxed) + 1;
  if (Hook) Hook(step);
  AlterThisRead = false;
  if (Plan.failAt == 0) return false;
  if (Plan.alterRead) {
    AlterThisRead = step == Plan.failAt;
    return false;
  }
  if (step == Plan.failAt || (Plan.fromThenOn && step > Plan.failAt)) {
    errno = Plan.error;
    return true;
  }
  return false;
}

bool FileStepAltersRead() {
  if (!Armed.load(std::memory_order_relaxed) || !AlterThisRead) return false;
  AlterThisRead = false;
  return true;
}

}  // namespace platform
