// A seam for tests that make file operations fail. Every operation of
// Files.h that asks the system for something (open, read, write, size,
// flush, rename, link, unlink, close, folder listing, lock), and the look at
// a file's file system and the shared flush of FileTree.h's GroupFlush,
// counts as one step; a plan makes step N fail with a chosen error, once or
// from then on.
// Off unless a test arms it; a plan is armed while no file work is under way.
#pragma once

#include <cstdint>

namespace platform {

struct FaultPlan {
  uint64_t failAt = 0;      // the first failing step, counting from 1; 0: none
  int error = 0;            // the errno of a failing step
  bool fromThenOn = false;  // every step from failAt on fails, not only that one
  // The step at failAt does not fail: when it is a read that delivers bytes,
  // the first of them comes back changed, as from a disk or a file system
  // that gives back other bytes than it was given.
  bool alterRead = false;
};

// Arms `plan` and restarts the count. Steps are counted from the first
// call of this or of SetFileStepHook on.
void SetFaultPlan(const FaultPlan& plan);
// The steps counted since the last SetFaultPlan.
uint64_t FileStepCount();

// Called with the number of every counted step, on the thread that makes
// it, before the plan is asked (the crash tests end the process there).
using FileStepHookProc = void (*)(uint64_t step);
void SetFileStepHook(FileStepHookProc hook);

// Called by every counted step of Files.cc and FileTree.cc: true (errno
// set) when the step is to fail.
bool FileStepFails();
// Called by a read after its step has delivered bytes: true when the plan
// alters them.
bool FileStepAltersRead();

}  // namespace platform
