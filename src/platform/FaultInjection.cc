#include "platform/FaultInjection.h"

#include <cerrno>

namespace platform {

namespace {

FaultPlan Plan;
uint64_t Steps = 0;

}  // namespace

void SetFaultPlan(const FaultPlan& plan) {
  Plan = plan;
  Steps = 0;
}

uint64_t FileStepCount() { return Steps; }

bool FileStepFails() {
  ++Steps;
  if (Plan.failAt == 0) return false;
  if (Steps == Plan.failAt || (Plan.fromThenOn && Steps > Plan.failAt)) {
    errno = Plan.error;
    return true;
  }
  return false;
}

}  // namespace platform
