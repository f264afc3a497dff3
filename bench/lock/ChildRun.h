#pragma once
// One operation of a lock bench run in a child process of its own, so that
// its CPU time and peak resident memory come from the kernel's accounting.

#include <malloc.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

struct ChildRun {
  double seconds;
  double peakMiB;
  double cpuSeconds;  // the child's user and system time: steadier than the wall on a busy machine
  bool ok;
};

// A forked child starts resident in all that the bench process has touched,
// the heap that earlier runs freed included, and its peak would count that
// too. The freed heap goes back to the system and the peak starts again
// from what is left. What the bench process still holds (the pages of a
// large site it generated, say) stays counted: a row's peak is read best
// from a run of that row alone.
inline void StartPeakHere() {
  ::malloc_trim(0);
  int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t written = ::write(fd, "5", 1);
    ::close(fd);
  }
}

// Runs `work` in a child process; its wall time, peak memory and CPU time.
template <class Work>
ChildRun RunInChild(Work work) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    StartPeakHere();
    _exit(work() ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return {seconds, usage.ru_maxrss / 1024.0, cpu, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}
