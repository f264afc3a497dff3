// The test helpers of TestSupport.h on Windows: UTF-8 paths handed to the
// wide calls, so that tests may name files in any script.
#include "TestSupport.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Process.h"
#include "platform/Session.h"
#include "platform/WideText.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// A path made from a narrow string would be read in the system's code page; widening the UTF-8
// text first keeps names in other scripts whole.
fs::path U8(const std::string& path) { return fs::path(platform::Widen(path)); }

// Windows hands out backslashes, while the tests join names with "/"; this keeps a TempDir path in
// one style.
std::string Slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  // 0 means failure, and a value above MAX_PATH is the size the buffer would have needed, with no
  // usable path in it.
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The process id keeps test programs running side by side apart, the counter keeps the objects
    // of one process apart, and the tick count helps against folders left by an earlier process
    // with the same id, as in sealdex-test-4120-1-90512.
    std::wstring name = std::wstring(base, n) + L"sealdex-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++counter) + L"-" + std::to_wstring(::GetTickCount());
    if (::CreateDirectoryW(name.c_str(), nullptr)) {
      path_ = Slashed(platform::Narrow(name)) + "/";
      return;
    }
    // Only a name already taken is worth another try; other errors would come back each time.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make files read-only to provoke failures; the removal needs them writable.
  for (auto it = fs::recursive_directory_iterator(U8(path_), ec); !ec && it != fs::end(it); it.increment(ec))
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  // Errors go to ec and are dropped, since a destructor must not throw; a file still held open can
  // therefore stay behind silently.
  fs::remove_all(U8(path_), ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(U8(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open makes the write do nothing and leaves the stream failed, so one check serves for
  // both.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(U8(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // Looks at the entry itself and not at a link's target; an error in reading the status counts as
  // absent.
  return fs::exists(fs::symlink_status(U8(path), ec));
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(U8(folder)))
    names.push_back(platform::Narrow(entry.path().filename().wstring()));
  // The order in which a directory is listed is unspecified, so sorting lets tests compare with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void ScopedEnv::Set(const char* name, const char* value) {
  std::string old = platform::EnvironmentValue(name);
  // With no buffer the call returns the size needed, including the closing null: 1 for a variable
  // set to empty text, 0 for one not set. The text alone could not tell these apart.
  const bool had = ::GetEnvironmentVariableW(platform::Widen(name).c_str(), nullptr, 0) > 0;
  saved_.push_back({name, had ? std::optional<std::string>(old) : std::nullopt});
  const std::wstring wname = platform::Widen(name);
  ::SetEnvironmentVariableW(wname.c_str(), value ? platform::Widen(value).c_str() : nullptr);
  // The C runtime keeps a copy of its own, which getenv reads.
  _wputenv_s(wname.c_str(), value ? platform::Widen(value).c_str() : L"");
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so that a name set twice ends with the value it had before the first Set.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    const std::wstring wname = platform::Widen(it->first);
    ::SetEnvironmentVariableW(wname.c_str(), it->second ? platform::Widen(*it->second).c_str() : nullptr);
    // Empty text removes the name from the C runtime's copy, which matches the null given to the
    // system call above.
    _wputenv_s(wname.c_str(), it->second ? platform::Widen(*it->second).c_str() : L"");
  }
}

ScriptedMessageBoxes::ScriptedMessageBoxes(std::deque<platform::Answer> answers)
    : answers_(std::move(answers)) {
  // The backend holds a pointer to this object, so the object must stay where it is until its
  // destructor has put the previous backend back.
  previous_ = platform::SetMessageBoxBackend([this](const platform::MessageBoxRequest& request) {
    shown_.push_back(request);
    // Recorded but not scripted: a box with only an Ok button leaves the queued answers for the
    // questions that follow.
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
  std::string v = platform::EnvironmentValue(name);
  // A variable set to empty text counts as not set.
  return !v.empty() ? v : fallback;
}

#ifndef SEALDEX_TEST_BUILD_DIR
// Only the build folder's macro is tested, so a build must define both or neither; "." is the
// current folder.
#define SEALDEX_TEST_BUILD_DIR "."
#define SEALDEX_TEST_SOURCE_DIR "."
#endif

// Windows has separate error codes for a missing file and a missing folder, so these two texts
// come from different codes, unlike on Linux.
std::string MissingFileReason() { return platform::SystemErrorText(ERROR_FILE_NOT_FOUND); }
std::string MissingFolderReason() { return platform::SystemErrorText(ERROR_PATH_NOT_FOUND); }

std::string BuildDir() { return EnvOr("SEALDEX_BUILD_DIR", SEALDEX_TEST_BUILD_DIR); }
std::string SourceDir() { return EnvOr("SEALDEX_SOURCE_DIR", SEALDEX_TEST_SOURCE_DIR); }

int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& output) {
  // Makes both ends of each pipe inheritable; the parent's ends are then taken out again, or the
  // child would hold the write end of its own input and never see it end.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  if (!::CreatePipe(&inRead, &inWrite, &inherit, 0) || !::CreatePipe(&outRead, &outWrite, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  std::string line;
  // Windows passes one command line and not a list, so each argument is quoted to come apart again
  // as the same word.
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + platform::QuoteWord(a);
  // CreateProcessW may write into the command line, so it needs a buffer of its own.
  std::wstring wline = platform::Widen(line);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = inRead;
  start.hStdOutput = outWrite;
  start.hStdError = outWrite;
  PROCESS_INFORMATION process{};
  // Given as the application name, this is not searched for on PATH and gets no ".exe" added, so
  // argv[0] must name the file itself.
  std::wstring program = platform::Widen(argv.at(0));
  BOOL ok = ::CreateProcessW(program.c_str(), wline.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &start, &process);
  ::CloseHandle(inRead);
  ::CloseHandle(outWrite);
  if (!ok) {
    ::CloseHandle(inWrite);
    ::CloseHandle(outRead);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  DWORD n = 0;
  // The leading :: picks the system call over this namespace's WriteFile. The whole input goes in
  // before any output is read, so it should be small enough for the pipe to hold.
  if (!input.empty()) ::WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &n, nullptr);
  ::CloseHandle(inWrite);
  output.clear();
  // Reading ends when the last write end closes, which is why the parent has already closed its
  // own outWrite.
  char buf[4096];
  while (::ReadFile(outRead, buf, sizeof buf, &n, nullptr) && n > 0) output.append(buf, n);
  ::CloseHandle(outRead);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Codes above the int range turn negative: 0xC0000005, an access violation, becomes -1073741819.
  return static_cast<int>(code);
}

}  // namespace testing_support
