#include "crash/ExceptionLog.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#include "base/Paths.h"
#include "crash/Exceptions.h"
#include "crash/LIPrgInt.h"
#include "crash/RaiseHook.h"
#include "platform/Files.h"

namespace crash {

namespace {

std::string LogPathOverride;

// At least eight upper-case hexadecimal digits; a 64-bit address shows all
// of its digits.
std::string Hex8(uintptr_t value) {
  char text[2 * sizeof value + 1];
  std::snprintf(text, sizeof text, "%.8" PRIXPTR, value);
  return text;
}

std::string Decimal5(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%5" PRId32, value);
  return text;
}

}  // namespace

std::string FormatStackTrace() {
  // A copy: a raise while the text is built must not change the trace under it.
  StackTraceList trace;
  LatestRaiseTrace(trace);
  return FormatStackTrace(trace, 0);
}

std::string FormatStackTrace(const StackTraceList& trace, uintptr_t shift) {
  std::string text;
  if (!LineInfoAvailable()) text = "(NO RTLI AVAILABLE!)\r\n";
  text += "Stack trace:\r\n";
  text += "Physical Logical  Unit  (######) Routine";
  int32_t count = trace.Count < kMaxStackEntries ? trace.Count : kMaxStackEntries;
  for (int32_t i = 0; i < count; ++i) {
    uintptr_t address = trace.Entries[i].Address;
    // A return address is the instruction after the call, which may already
    // belong to the next line; the first address of a capture (Depth 0) is a
    // faulting instruction itself.
    uintptr_t lookup = (trace.Entries[i].Depth == 0 ? address : address - 1) + shift;
    TLocInfo info;
    GetLocInfo(lookup, info);
    text += "\r\n";
    text += Hex8(address);
    text += ' ';
    text += Hex8(LogicalAddress(address + shift));
    text += ' ';
    if (info.LineNumber != 0) {
      text += info.SourceName;
      text += " (";
      text += Decimal5(info.LineNumber);
      text += ") ";
    }
    text += info.UnitName;
    text += '.';
    text += info.RoutineName;
  }
  return text;
}

std::string ExceptionLogPath() {
  if (!LogPathOverride.empty()) return LogPathOverride;
  return base::ChangeFileExt(platform::ProgramPath(), ".ERR");
}

void SetExceptionLogPath(const std::string& path) { LogPathOverride = path; }

std::string WriteExceptionLog(const std::string& className, const std::string& message,
                              const std::string& stackTrace) {
  try {
    std::string entry = "\r\n";
    entry += LogDateTime() + "\r\n";
    entry += "Exception: " + className + "\r\n";
    entry += "In " + platform::ProgramPath() + "\r\n";
    entry += message + "\r\n";
    entry += stackTrace + "\r\n";

    std::string path = ExceptionLogPath();
    if (AppendExceptionLogEntry(path, entry)) return path;
    // An installed program's folder is not the user's to write: the entry
    // goes to the user's own folder rather than being lost.
    std::string fallback = FallbackExceptionLogPath();
    if (fallback.empty()) return "";
    platform::CreateFolders(base::ExtractFilePath(fallback));
    if (AppendExceptionLogEntry(fallback, entry)) return fallback;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
  return "";
}

std::string ExceptionClassName(const std::exception& e) {
  if (auto* ours = dynamic_cast<const Exception*>(&e)) return ours->ClassName();
  const char* mangled = typeid(e).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  return name;
}

std::string FatalErrorText(const std::string& message, const std::string& senderClass,
                           const std::string& exceptionClass, const std::string& logPath,
                           bool logged) {
  return "An application fatal error has occurred!\nException: " + message + "\n" +
         "Sent by: " + senderClass + " (" + exceptionClass + ")\n" +
         (logged ? "The exception has been logged to " : "The exception could not be logged to ") +
         logPath;
}

}  // namespace crash
