/*
 * Gives tests real files, a changeable environment, scripted message boxes and child processes
 * through POSIX and standard library calls. TempDir, ScopedEnv and ScriptedMessageBoxes change
 * state outside themselves and undo it in their destructors, so overlapping ScopedEnv or message
 * box objects must go in the reverse order of their making. RunProgram hands the child this
 * process's environment, so what ScopedEnv has set reaches it too.
 */
#include "TestSupport.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in this buffer with a unique ending, so the text must be
  // writable.
  std::string pattern = (fs::temp_directory_path() / "sealdex-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // operator/ joins by plain appending and relies on this final slash.
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make folders read-only to provoke failures; open them up again.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator yields only what is inside the folder, so the folder itself is opened up here;
  // without write permission on it, its entries could not be removed.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers opening and
  // writing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // Links are not followed, so a link whose target is gone still exists; a status error counts as
  // absent.
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void ScopedEnv::Set(const char* name, const char* value) {
  const char* old = std::getenv(name);
  // Saves on each call, even for a name set before: from A=1, Set to 2 saves 1 and Set to 3 saves
  // 2.
  saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  // Backwards, so that the oldest value is put back last: A goes from 3 to 2 to 1.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

ScriptedMessageBoxes::ScriptedMessageBoxes(std::deque<platform::Answer> answers)
    : answers_(std::move(answers)) {
  previous_ = platform::SetMessageBoxBackend([this](const platform::MessageBoxRequest& request) {
    shown_.push_back(request);
    // An Ok box uses up no answer: with one answer queued, an Ok box and two questions get Ok,
    // that answer and No.
    if (request.buttons == platform::Buttons::Ok) return platform::Answer::Ok;
    if (answers_.empty()) return platform::Answer::No;
    platform::Answer a = answers_.front();
    answers_.pop_front();
    return a;
  });
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() { platform::SetMessageBoxBackend(std::move(previous_)); }

std::vector<std::string> ScriptedMessageBoxes::texts() const {
  std::vector<std::string> t;
  for (const auto& r : shown_) t.push_back(r.text);
  return t;
}

static std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

#ifndef SEALDEX_TEST_BUILD_DIR
#define SEALDEX_TEST_BUILD_DIR "."
#define SEALDEX_TEST_SOURCE_DIR "."
#endif

std::string MissingFileReason() { return std::strerror(ENOENT); }
std::string MissingFolderReason() { return std::strerror(ENOENT); }

std::string BuildDir() { return EnvOr("SEALDEX_BUILD_DIR", SEALDEX_TEST_BUILD_DIR); }
std::string SourceDir() { return EnvOr("SEALDEX_SOURCE_DIR", SEALDEX_TEST_SOURCE_DIR); }

int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& output) {
  int inPipe[2], outPipe[2];
  if (::pipe(inPipe) != 0 || ::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
  // If the child kept a copy of this write end, it would never see the end of its own input.
  posix_spawn_file_actions_addclose(&actions, inPipe[1]);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  if (rc != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // Inputs are small; the pipe holds them without blocking.
  if (!input.empty() && ::write(inPipe[1], input.data(), input.size()) < 0) {}
  ::close(inPipe[1]);
  output.clear();
  char buf[4096];
  ssize_t n;
  while ((n = ::read(outPipe[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  ::close(outPipe[0]);
  // The output has ended by now, so the wait cannot hang on a child blocked by a full pipe.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus its number: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testing_support
