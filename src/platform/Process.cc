#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Characters after which the shell would not read a plain word literally.
bool NeedsQuotes(const std::string& word) {
  if (word.empty()) return true;
  for (char c : word) {
    unsigned char u = static_cast<unsigned char>(c);
    bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                 c == '/' || c == '.' || c == '-' || c == '_' || c == '+' || c == ',' ||
                 c == ':' || c == '@' || c == '%' || c == '=' || u >= 0x80;
    if (!plain) return true;
  }
  return false;
}

// Starts the program; its standard output goes to `stdoutFd` unless that is
// -1. The child starts with no blocked signals and default handlers, whatever
// this process has installed for its own crash handling.
bool Spawn(const std::vector<std::string>& argv, int stdoutFd, pid_t& pid) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);

  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

// Waits for the child's end; its exit code, -1 when a signal ended it.
int WaitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects the child's exit status on a thread of its own, so that a program
// we do not wait for leaves no zombie behind while we go on running.
void ReapInBackground(pid_t pid) {
  try {
    std::thread([pid] { WaitForExit(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; that is all.
  }
}

}  // namespace

bool SplitCommandLine(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false;  // a word has begun, possibly an empty quoted one
  size_t i = 0, n = line.size();
  while (i < n) {
    char c = line[i];
    if (IsBlank(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '\\') {
      if (i + 1 < n && line[i + 1] == '\n') {
        i += 2;  // a continued line
        continue;
      }
      inWord = true;
      if (i + 1 < n) word += line[i + 1];
      else word += '\\';
      i += 2;
    } else if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) {
        words.clear();
        return false;
      }
      word.append(line, i + 1, end - i - 1);
      inWord = true;
      i = end + 1;
    } else if (c == '"') {
      inWord = true;
      ++i;
      for (;;) {
        if (i >= n) {
          words.clear();
          return false;
        }
        char d = line[i];
        if (d == '"') {
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < n) {
          char e = line[i + 1];
          if (e == '\n') {
            i += 2;
            continue;
          }
          if (e == '$' || e == '`' || e == '"' || e == '\\') {
            word += e;
            i += 2;
            continue;
          }
        }
        word += d;
        ++i;
      }
    } else {
      inWord = true;
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return true;
}

std::string QuoteWord(const std::string& word) {
  if (!NeedsQuotes(word)) return word;
  // Single quotes keep everything but a single quote, which is closed,
  // escaped and reopened.
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += '\'';
  return quoted;
}

bool StartProgram(const std::vector<std::string>& argv) {
  pid_t pid;
  if (!Spawn(argv, -1, pid)) return false;
  ReapInBackground(pid);
  return true;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  if (!output) {
    pid_t pid;
    return Spawn(argv, -1, pid) ? WaitForExit(pid) : -1;
  }
  output->clear();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid;
  bool started = Spawn(argv, fds[1], pid);
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got > 0) output->append(buffer, static_cast<size_t>(got));
    else if (got == 0 || errno != EINTR) break;
  }
  ::close(fds[0]);
  return WaitForExit(pid);
}

RunOutcome RunProgramFor(const std::vector<std::string>& argv, int graceMs, int& exitCode) {
  exitCode = -1;
  pid_t pid;
  if (!Spawn(argv, -1, pid)) return RunOutcome::NotStarted;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  // A process file descriptor wakes us the moment the child ends; where the
  // kernel has none, we look in short, growing pauses.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  long pauseNs = 1'000'000;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (pidfd >= 0) ::close(pidfd);
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return RunOutcome::Exited;
    }
    if (done < 0 && errno != EINTR) {  // collected elsewhere: nothing to report
      if (pidfd >= 0) ::close(pidfd);
      return RunOutcome::Exited;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      pollfd ready{pidfd, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(left.count()));
    } else {
      timespec pause{0, pauseNs};
      ::nanosleep(&pause, nullptr);
      if (pauseNs < 20'000'000) pauseNs *= 2;
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  ReapInBackground(pid);
  return RunOutcome::StillRunning;
}

}  // namespace platform
