#include "platform/SignalsHandOff.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>

extern char** environ;

namespace platform {

namespace {

// Set once at start-up, read at the crash.
int RecordFd = -1;
int ReplyRead = -1;
int ReplyWrite = -1;

// The image the reporter runs: this process's own, whatever has become of
// its file's name since.
constexpr char kOwnImage[] = "/proc/self/exe";

// Decimal digits of `value` into `out` (room for 21), NUL-terminated.
void Decimal(uint64_t value, char* out) {
  char digits[21];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
}

size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool PrepareHandOff() {
  if (RecordFd >= 0) return true;
  RecordFd = static_cast<int>(memfd_create("sealdex-crash-record", MFD_CLOEXEC));
  if (RecordFd < 0) return false;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    ::close(RecordFd);
    RecordFd = -1;
    return false;
  }
  ReplyRead = pipe[0];
  ReplyWrite = pipe[1];
  return true;
}

bool WriteHandOffRecord(const void* data, size_t size) {
  if (RecordFd < 0) return false;
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(RecordFd, bytes + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool HandOffToReporter(const char* argument, char loggedByte, int waitMs) {
  if (RecordFd < 0 || ReplyRead < 0) return false;
  char record[24];
  char reply[24];
  Decimal(static_cast<uint64_t>(RecordFd), record);
  Decimal(static_cast<uint64_t>(ReplyWrite), reply);
  char program[] = "sealdex-crash-reporter";
  char* argv[] = {program, const_cast<char*>(argument), record, reply, nullptr};
  // _Fork, unlike fork, runs no handlers of the libraries and takes no lock.
  pid_t child = _Fork();
  if (child < 0) return false;
  if (child == 0) {
    // The two descriptors live on in the reporter, nothing else of ours.
    ::fcntl(RecordFd, F_SETFD, 0);
    ::fcntl(ReplyWrite, F_SETFD, 0);
    // The fault signals may be blocked in the handler that got here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(kOwnImage, argv, environ);
    _exit(127);
  }
  // Only the reporter holds the writing end now: its end closes the pipe.
  ::close(ReplyWrite);
  ReplyWrite = -1;
  const long long deadline = NowMs() + waitMs;
  for (;;) {
    long long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{ReplyRead, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char byte = 0;
    ssize_t n = ::read(ReplyRead, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1 && byte == loggedByte) return true;
    if (n <= 0) {
      ::waitpid(child, nullptr, WNOHANG);
      return false;  // the reporter ended without answering
    }
  }
  ::kill(child, SIGKILL);
  return false;
}

long ReadHandOffRecord(int fd, void* data, size_t size) {
  size_t done = 0;
  char* bytes = static_cast<char*>(data);
  while (done < size) {
    ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return static_cast<long>(done);
}

void AnswerCrashedProcess(int fd, char loggedByte) {
  if (fd < 0) return;
  WriteAll(fd, &loggedByte, 1);
  ::close(fd);
}

bool AppendLogEntry(const char* path, const char* data, size_t size, size_t maxBytes) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                         O_NONBLOCK;
  int fd = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Whether this call creates the file: an exclusive creation first.
    bool created = true;
    fd = ::open(path, kFlags | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = ::open(path, kFlags, 0600);
    }
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return false;
    }
    const off_t before = st.st_size;
    if (!created && attempt == 0 && before > 0 &&
        static_cast<size_t>(before) + size > maxBytes) {
      // Full: the file becomes the older one and a new one begins.
      char older[PATH_MAX];
      size_t n = Length(path);
      if (n + 5 < sizeof older) {
        for (size_t i = 0; i < n; ++i) older[i] = path[i];
        const char kOld[] = ".old";
        for (size_t i = 0; i < sizeof kOld; ++i) older[n + i] = kOld[i];
        ::close(fd);
        if (::rename(path, older) == 0) continue;
        fd = ::open(path, kFlags, 0600);
        if (fd < 0) return false;
      }
    }
    if (WriteAll(fd, data, size) && ::fsync(fd) == 0) {
      ::close(fd);
      return true;
    }
    // No torn entry: what was written of it goes again, and a file that
    // only this entry was to fill goes with it.
    if (::ftruncate(fd, before) != 0) {
      // Nothing more can be done for the file; the caller hears of it.
    }
    ::close(fd);
    if (created) ::unlink(path);
    return false;
  }
  return false;
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

uint64_t CurrentProcessId() { return static_cast<uint64_t>(::getpid()); }

void FormatUtcNow(char* out, size_t size) {
  if (size < 24) {
    if (size > 0) out[0] = '\0';
    return;
  }
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long long seconds = now.tv_sec;
  long long days = seconds / 86400;
  int rest = static_cast<int>(seconds % 86400);
  // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
  days += 719468;
  long long era = days / 146097;
  long long dayOfEra = days - era * 146097;
  long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  long long year = yearOfEra + era * 400;
  long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  long long mp = (5 * dayOfYear + 2) / 153;
  int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  if (month <= 2) ++year;
  auto two = [](char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  int y = static_cast<int>(year);
  out[0] = static_cast<char>('0' + (y / 1000) % 10);
  out[1] = static_cast<char>('0' + (y / 100) % 10);
  out[2] = static_cast<char>('0' + (y / 10) % 10);
  out[3] = static_cast<char>('0' + y % 10);
  out[4] = '-';
  two(out + 5, month);
  out[7] = '-';
  two(out + 8, day);
  out[10] = ' ';
  two(out + 11, rest / 3600);
  out[13] = ':';
  two(out + 14, rest / 60 % 60);
  out[16] = ':';
  two(out + 17, rest % 60);
  const char kUtc[] = " UTC";
  for (size_t i = 0; i < sizeof kUtc; ++i) out[19 + i] = kUtc[i];
}

void DisableCoreDumps() {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void WaitForProcessEnd() {
  for (;;) {
    timespec second{1, 0};
    nanosleep(&second, nullptr);
  }
}

}  // namespace platform
