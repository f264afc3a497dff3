// Stand-ins for the programs that our code starts (xdg-open, xdg-email, the
// browsers): small shell scripts in a folder of their own, put on PATH for
// the life of the object. Every run of a stub appends its name to a calls
// log and its arguments, each followed by a NUL, to its own record, so an
// argument with a blank or a line feed in it stays one argument; then the
// stub sleeps and exits as the test has told it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace testing_support {

class StubPrograms {
 public:
  // First: the stubs come before the rest of PATH. Alone: PATH holds the
  // stubs only, so a program without a stub cannot be found at all.
  enum class OnPath { First, Alone };

  explicit StubPrograms(OnPath onPath = OnPath::First) {
    std::filesystem::create_directories(Bin());
    std::filesystem::create_directories(Records());
    std::string path = Bin();
    if (onPath == OnPath::First) {
      const char* old = std::getenv("PATH");
      path += ":" + std::string(old && *old ? old : "/usr/bin:/bin");
    }
    env_.Set("PATH", path.c_str());
  }
  StubPrograms(const StubPrograms&) = delete;
  StubPrograms& operator=(const StubPrograms&) = delete;

  // Installs a stub called `name` (blanks allowed) that succeeds.
  void Add(const std::string& name) {
    // Shell built-ins only, apart from sleep: with OnPath::Alone nothing
    // else can be found.
    std::string script =
        "#!/bin/sh\n"
        "name=${0##*/}\n"
        "dir='" + Records() + "'\n"
        "printf '%s\\n' \"$name\" >> \"$dir/calls.log\"\n"
        "printf '%s\\0' \"$#\" \"$@\" >> \"$dir/$name.runs\"\n"
        "if [ -f \"$dir/$name.sleep\" ]; then read -r s < \"$dir/$name.sleep\"; /bin/sleep \"$s\"; fi\n"
        "code=0\n"
        "if [ -f \"$dir/$name.exit\" ]; then read -r code < \"$dir/$name.exit\"; fi\n"
        "exit \"$code\"\n";
    WriteFile(Bin() + "/" + name, script);
    ::chmod((Bin() + "/" + name).c_str(), 0755);
  }
  void SetExit(const std::string& name, int code) {
    WriteFile(Records() + "/" + name + ".exit", std::to_string(code) + "\n");
  }
  void SetSleep(const std::string& name, int seconds) {
    WriteFile(Records() + "/" + name + ".sleep", std::to_string(seconds) + "\n");
  }

  // The names of the stubs started, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::ifstream in(Records() + "/calls.log");
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  // The arguments of every run of `name`, in the order of the runs.
  std::vector<std::vector<std::string>> Runs(const std::string& name) const {
    std::vector<std::vector<std::string>> runs;
    std::string path = Records() + "/" + name + ".runs";
    if (!Exists(path)) return runs;
    std::vector<std::string> fields;
    std::string bytes = ReadFile(path);
    for (size_t start = 0, nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
      fields.push_back(bytes.substr(start, nul - start));
    for (size_t i = 0; i < fields.size();) {
      size_t count = std::stoul(fields[i++]);
      if (i + count > fields.size()) break;  // a run still writing its record
      runs.emplace_back(fields.begin() + i, fields.begin() + i + count);
      i += count;
    }
    return runs;
  }

  // The arguments of the last run of `name`; nullopt when it never ran.
  std::optional<std::vector<std::string>> Args(const std::string& name) const {
    auto runs = Runs(name);
    if (runs.empty()) return std::nullopt;
    return runs.back();
  }

  // More environment settings for the test, put back with PATH.
  ScopedEnv& Env() { return env_; }

  // Waits until no child of this process runs any more, so every stub that
  // was started has written its record; with `zombiesToo`, until the
  // finished ones have also been reaped. False when that takes over 20 s.
  static bool WaitForChildren(bool zombiesToo = false) {
    for (int i = 0; i < 2000; ++i) {
      if (!HasChildren(zombiesToo)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  static bool HasChildren(bool zombiesToo) {
    std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "stat");
      std::string stat;
      if (!std::getline(in, stat)) continue;
      size_t paren = stat.rfind(')');
      if (paren == std::string::npos || paren + 4 > stat.size()) continue;
      char state = stat[paren + 2];
      std::string ppid = stat.substr(paren + 4, stat.find(' ', paren + 4) - paren - 4);
      if (ppid == self && (zombiesToo || state != 'Z')) return true;
    }
    return false;
  }

  std::string Bin() const { return dir_ / "bin"; }
  std::string Records() const { return dir_ / "records"; }

  TempDir dir_;
  ScopedEnv env_;  // goes first, while the folder still exists
};

}  // namespace testing_support
