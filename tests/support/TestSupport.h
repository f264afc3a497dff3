// Helpers shared by the C++ tests: real files in temporary folders and a
// scripted stand-in for the person who answers message boxes.
#pragma once

#include <deque>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "platform/MessageBox.h"

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder's path, ending in "/".
  const std::string& path() const { return path_; }
  // path() + name.
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> ListNames(const std::string& folder);

// Sets environment variables for the life of the object and then puts back
// what they were.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();
  // Sets `name` to `value`; a null value unsets it.
  void Set(const char* name, const char* value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Records every message box shown while it lives and answers questions from
// a script (No when the script is used up); restores the previous backend.
class ScriptedMessageBoxes {
 public:
  explicit ScriptedMessageBoxes(std::deque<platform::Answer> answers = {});
  ~ScriptedMessageBoxes();
  const std::vector<platform::MessageBoxRequest>& shown() const { return shown_; }
  // The texts of the boxes shown, in order.
  std::vector<std::string> texts() const;

 private:
  std::deque<platform::Answer> answers_;
  std::vector<platform::MessageBoxRequest> shown_;
  platform::MessageBoxBackend previous_;
};

// The system's words for a file that is not there, and for a file in a
// folder that is not there, as a message about a failed file operation
// ends with them (on Linux both are "No such file or directory").
std::string MissingFileReason();
std::string MissingFolderReason();

// The build folder and the source folder: SEALDEX_BUILD_DIR and
// SEALDEX_SOURCE_DIR when set, else the folders the tests were built for.
std::string BuildDir();
std::string SourceDir();

// Runs a program with arguments (no shell), feeding `input` on its standard
// input; returns its exit code and fills `output` with standard output and
// error together.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& output);

}  // namespace testing_support
