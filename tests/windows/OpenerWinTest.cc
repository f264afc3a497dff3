// The opener on Windows: the open command that the registry holds for HTML
// files, read and run word by word (never through cmd.exe), and the
// arguments of a started program as it receives them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "crash/Exceptions.h"
#include "opener/Opener.h"
#include "platform/Desktop.h"
#include "platform/Process.h"
#include "platform/WideText.h"

namespace platform {
namespace {

using testing_support::BuildDir;
using testing_support::ScopedEnv;
using testing_support::TempDir;

const wchar_t kCommandKey[] = L"Software\\Classes\\htmlfile\\shell\\open\\command";

// The HTML file type's open command set for the life of the object, as the
// machine's class (which HKEY_CLASSES_ROOT shows), and put back afterwards.
class RegisteredCommand {
 public:
  RegisteredCommand() {
    HKEY key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCommandKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
      DWORD size = 0;
      if (::RegQueryValueExW(key, nullptr, nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
        saved_.resize(size);
        had_ = ::RegQueryValueExW(key, nullptr, nullptr, &type_, saved_.data(), &size) == ERROR_SUCCESS;
      }
      ::RegCloseKey(key);
    }
  }
  ~RegisteredCommand() {
    if (had_) Set(type_, saved_.data(), static_cast<DWORD>(saved_.size()));
    else ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\htmlfile");
  }
  void Set(DWORD type, const void* data, DWORD size) {
    HKEY key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCommandKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key, nullptr, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    ::RegCloseKey(key);
  }
  void SetText(const std::string& text, DWORD type = REG_SZ) {
    std::wstring wide = Widen(text);
    Set(type, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  }
  void Remove() { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\htmlfile"); }

 private:
  bool had_ = false;
  DWORD type_ = REG_SZ;
  std::vector<BYTE> saved_;
};

std::vector<std::string> Words(const std::string& command) {
  std::vector<std::string> words;
  EXPECT_TRUE(SplitCommandLine(command, words)) << command;
  return words;
}

std::string RecordArgsProgram() { return BuildDir() + "/tests/record_args.exe"; }

// What record_args.exe wrote, one argument a line.
std::vector<std::string> Recorded(const std::string& file) {
  std::vector<std::string> args;
  if (!testing_support::Exists(file)) return args;
  std::string text = testing_support::ReadFile(file);
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    args.push_back(text.substr(start, end - start));
  return args;
}

TEST(OpenerWinTest, TheRegisteredCommandIsReadWithoutItsPlaceholders) {
  RegisteredCommand registry;
  std::string command;

  registry.SetText("\"C:\\Program Files\\Browser\\browser.exe\" -osint -url \"%1\"");
  ASSERT_EQ(ReadDefaultCommand("text/html", command), DesktopCommand::Found);
  EXPECT_EQ(Words(command), (std::vector<std::string>{"C:\\Program Files\\Browser\\browser.exe", "-osint", "-url"}));

  // An expandable string names its program once it is expanded.
  registry.SetText("%SystemRoot%\\browser.exe %1", REG_EXPAND_SZ);
  ASSERT_EQ(ReadDefaultCommand("text/html", command), DesktopCommand::Found);
  wchar_t root[MAX_PATH];
  ::GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  EXPECT_EQ(Words(command), std::vector<std::string>{Narrow(root) + "\\browser.exe"});

  // No command: the quoted path alone would be run, which the opener never does.
  registry.SetText("");
  EXPECT_EQ(ReadDefaultCommand("text/html", command), DesktopCommand::NoExec);
  EXPECT_EQ(opener::GetBrowserCommand(), "");

  // A value that is no text is the registry layer's read error.
  const DWORD number = 7;
  registry.Set(REG_DWORD, &number, sizeof number);
  EXPECT_EQ(ReadDefaultCommand("text/html", command), DesktopCommand::WrongKind);
  EXPECT_THROW(opener::GetBrowserCommand(), crash::ERegistryException);

  registry.Remove();
  EXPECT_EQ(ReadDefaultCommand("text/html", command), DesktopCommand::None);
  EXPECT_EQ(opener::GetBrowserCommand(), "explorer");
}

TEST(OpenerWinTest, WhenTheShellCannotOpenThePathTheRegisteredCommandGetsItAsOneArgument) {
  RegisteredCommand registry;
  TempDir dir;
  ScopedEnv env;
  const std::string record = dir / "opened.txt";
  env.Set("SEALDEX_RECORD", record.c_str());
  registry.SetText("\"" + RecordArgsProgram() + "\" --new-window \"%1\"");
  // A file that is not there: the shell's "open" fails, the command runs.
  const std::string path = dir / "fehlt & \"echo\" ü.html";
  opener::OpenDocument(path);
  for (int i = 0; i < 200 && Recorded(record).empty(); ++i) ::Sleep(50);
  EXPECT_EQ(Recorded(record), (std::vector<std::string>{"--new-window", path}));
}

TEST(OpenerWinTest, ProgramsReceiveEveryArgumentWholeAndNothingRunsThem) {
  TempDir dir;
  ScopedEnv env;
  const std::string record = dir / "args.txt";
  env.Set("SEALDEX_RECORD", record.c_str());
  const std::vector<std::string> args = {
      "plain", "with blanks", "", "\"quoted\"", "trailing\\", "C:\\dir with blank\\", "a\\\\\"b",
      "&calc.exe", "%PATH%", "^|<>", "ü 世界 🌍",
  };
  std::vector<std::string> argv = {RecordArgsProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(RunProgram(argv), 0);
  EXPECT_EQ(Recorded(record), args);

  // The splitting of a command line is the system's own.
  EXPECT_EQ(Words("\"C:\\Program Files\\x.exe\" a\\\"b \"c d\" e\\\\"),
            (std::vector<std::string>{"C:\\Program Files\\x.exe", "a\"b", "c d", "e\\\\"}));
  EXPECT_TRUE(Words("   ").empty());
  for (const std::string& word : args) EXPECT_EQ(Words("x " + QuoteWord(word)).at(1), word) << word;

  // A program that is not there is not started, and nothing stands in for it.
  EXPECT_FALSE(StartProgram({dir / "missing.exe", "x"}));
  EXPECT_FALSE(StartProgram({"no-such-program-of-sealdex", "x"}));
  EXPECT_EQ(RunProgram({dir / "missing.exe"}), -1);
}

}  // namespace
}  // namespace platform
