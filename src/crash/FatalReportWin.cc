#include "crash/FatalReportWin.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string>

#include "base/Paths.h"
#include "crash/ExceptionReportWin.h"
#include "crash/LIUtils.h"
#include "crash/StackCapture.h"
#include "crash/UnwindWin.h"
#include "platform/Image.h"

namespace crash {

namespace {

// What the crashed process hands the reporter: fixed size, no pointers but
// the addresses it reports, so that it can be filled without allocating.
struct CrashRecord {
  uint32_t Magic;
  uint32_t Size;
  uint32_t IsFault;        // a fault (the fields below) rather than an escaped exception
  uint32_t ExceptionCode;  // the system's exception code of a fault
  uint32_t ThreadId;
  uint32_t Flags;          // kWrite, kExecute, kStackOverflow
  int32_t Signal;          // the C signal the fault stands for
  uint32_t Reserved;
  uint64_t ExceptionAddress;
  uint64_t FaultAddress;
  uint64_t LoadAddress;    // where the crashed program was loaded
  StackTraceList Trace;
  char ClassName[128];     // of an escaped exception
  char Message[1024];
};
constexpr uint32_t kRecordMagic = 0x43584453;  // "SDXC"
constexpr uint32_t kWrite = 1;
constexpr uint32_t kExecute = 2;
constexpr uint32_t kStackOverflow = 4;
// The reporter's answer: the lines for the standard error of the crashed
// process, which says where the entry went.
constexpr DWORD kReplySize = 4096;

// Prepared at start-up, read by the crashed process.
HANDLE RecordPipe = nullptr;  // our end of the record pipe
HANDLE ReplyPipe = nullptr;   // our end of the reply pipe
HANDLE CrashEvent = nullptr;  // set by us: the record is there
HANDLE DoneEvent = nullptr;   // set by the reporter: the entry is written
HANDLE Reporter = nullptr;    // the reporter's process
wchar_t LogPath[MAX_PATH + 8];
wchar_t ProgramFile[MAX_PATH];
char ProgramName[MAX_PATH];

CrashRecord Record;
char Reply[kReplySize];
char Minimal[8192];
std::atomic<DWORD> ReportingThread{0};
std::terminate_handler PreviousTerminate = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER PreviousFilter = nullptr;
bool Started = false;

// ---- Text without allocation, for the crashed process ----------------------

struct Buffer {
  char* text;
  size_t size;
  size_t used = 0;
  void Add(const char* s) {
    while (*s && used + 1 < size) text[used++] = *s++;
    text[used] = 0;
  }
  void Hex(uint64_t value, int digits) {
    char digitsText[17];
    for (int i = digits - 1; i >= 0; --i, value >>= 4) digitsText[i] = "0123456789ABCDEF"[value & 0xF];
    digitsText[digits] = 0;
    Add(digitsText);
  }
};

void CopyText(char* to, size_t size, const char* from) {
  size_t i = 0;
  for (; from && from[i] && i + 1 < size; ++i) to[i] = from[i];
  to[i] = 0;
}

void WriteStandardError(const char* text, size_t length) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (error != nullptr && error != INVALID_HANDLE_VALUE && length > 0)
    WriteFile(error, text, static_cast<DWORD>(length), &written, nullptr);
}

// The entry that the crashed process writes itself when the reporter cannot:
// the class and the addresses, which the line-information file can still
// resolve later, in the log's own layout.
void WriteMinimalEntry() {
  Buffer b{Minimal, sizeof Minimal};
  const SystemExceptionRecord* fault = nullptr;
  SystemExceptionRecord record{};
  if (Record.IsFault) {
    record.Code = static_cast<int>(Record.ExceptionCode);
    record.Signal = Record.Signal;
    record.StackOverflow = (Record.Flags & kStackOverflow) != 0;
    fault = &record;
  }
  b.Add("\r\n(the report could not be completed)\r\nException: ");
  if (fault) {
    const FaultKind& kind = FaultKindOf(*fault);
    b.Add(kind.ClassName);
    b.Add("\r\nIn ");
    b.Add(ProgramName);
    b.Add("\r\n");
    b.Add(kind.What);
  } else {
    b.Add(Record.ClassName);
    b.Add("\r\nIn ");
    b.Add(ProgramName);
    b.Add("\r\n");
    b.Add(Record.Message);
  }
  if (fault) {
    b.Add(" at address ");
    b.Hex(Record.ExceptionAddress, 16);
    b.Add(" (exception code ");
    b.Hex(Record.ExceptionCode, 8);
    b.Add(")");
  }
  b.Add("\r\nStack trace:\r\nPhysical Logical  Unit  (######) Routine");
  for (int32_t i = 0; i < Record.Trace.Count && i < kMaxStackEntries; ++i) {
    b.Add("\r\n");
    b.Hex(Record.Trace.Entries[i].Address, 16);
    b.Add(" ");
    b.Hex(Record.Trace.Entries[i].Address - Record.LoadAddress - kLogicalOriginOffset, 8);
    b.Add(" .");
  }
  b.Add("\r\n");
  HANDLE log = CreateFileW(LogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool logged = false;
  if (log != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    logged = WriteFile(log, Minimal, static_cast<DWORD>(b.used), &written, nullptr) &&
             written == b.used;
    CloseHandle(log);
  }
  Buffer line{Reply, sizeof Reply};
  line.Add(ProgramName);
  line.Add(": the program failed and ");
  line.Add(logged ? "a short report was logged beside it\r\n"
                  : "the failure could not be logged\r\n");
  WriteStandardError(Reply, line.used);
}

// Hands the record to the reporter and waits for its entry; ends the process.
[[noreturn]] void FinishFatalReport() {
  Record.Magic = kRecordMagic;
  Record.Size = sizeof Record;
  Record.ThreadId = GetCurrentThreadId();
  Record.LoadAddress = platform::ProgramLoadAddress();
  bool reported = false;
  DWORD written = 0;
  if (Reporter != nullptr &&
      WriteFile(RecordPipe, &Record, sizeof Record, &written, nullptr) && written == sizeof Record &&
      SetEvent(CrashEvent)) {
    HANDLE waits[2] = {DoneEvent, Reporter};
    if (WaitForMultipleObjects(2, waits, FALSE, kFatalReportMs) == WAIT_OBJECT_0) {
      DWORD got = 0;
      DWORD available = 0;
      if (PeekNamedPipe(ReplyPipe, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
          ReadFile(ReplyPipe, Reply, available < kReplySize ? available : kReplySize, &got, nullptr))
        WriteStandardError(Reply, got);
      reported = true;
    }
  }
  if (!reported) WriteMinimalEntry();
  TerminateProcess(GetCurrentProcess(), 1);
  for (;;) Sleep(INFINITE);
}

// The first thread to get here reports; another waits for the end of the
// process. The reporting thread failing again inside its own report goes
// straight to the minimal entry.
void ClaimReport() {
  DWORD expected = 0;
  const DWORD self = GetCurrentThreadId();
  if (ReportingThread.compare_exchange_strong(expected, self)) return;
  if (expected == self) {
    WriteMinimalEntry();
    TerminateProcess(GetCurrentProcess(), 1);
  }
  for (;;) Sleep(INFINITE);
}

void FatalEscape(const char* className, const char* message) {
  Record.IsFault = 0;
  CopyText(Record.ClassName, sizeof Record.ClassName, className);
  CopyText(Record.Message, sizeof Record.Message, message);
  // The trace captured at the raise of what escaped.
  Record.Trace = StackTrace;
}

void AbortHandler(int) {
  ClaimReport();
  FatalEscape("Exception", "Abnormal program termination");
  // No raise went before: the trace is the aborting thread's stack as it
  // stands, from this handler on.
  CONTEXT context;
  RtlCaptureContext(&context);
  WalkState state;
  InitTraceBounds();
  if (StartWalkAtContext(context, state)) CaptureInto(Record.Trace, state, 0, 0);
  FinishFatalReport();
}

// The language's raises pass the filter on their way when nobody catches
// them; the runtime's own filter lets them come back so that terminate runs.
bool IsLanguageRaise(DWORD code) { return (code & 0x20FFFFFF) == 0x20474343; }

LONG WINAPI UnhandledFilter(EXCEPTION_POINTERS* pointers) {
  if (IsLanguageRaise(pointers->ExceptionRecord->ExceptionCode)) {
    if (PreviousFilter) return PreviousFilter(pointers);
    return (pointers->ExceptionRecord->ExceptionFlags & EXCEPTION_NONCONTINUABLE)
               ? EXCEPTION_CONTINUE_SEARCH
               : EXCEPTION_CONTINUE_EXECUTION;
  }
  RaiseFatalSystemException(
      SystemExceptionRecordOf(*pointers->ExceptionRecord, *pointers->ContextRecord),
      *pointers->ContextRecord);
}

// ---- The reporter ----------------------------------------------------------

HANDLE HandleArgument(const wchar_t* text) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(text, nullptr, 10)));
}

bool ReadWhole(HANDLE pipe, void* into, DWORD size) {
  auto* bytes = static_cast<char*>(into);
  DWORD done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!ReadFile(pipe, bytes + done, size - done, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

[[noreturn]] void RunReporter(HANDLE recordPipe, HANDLE replyPipe, HANDLE crashEvent,
                              HANDLE doneEvent, HANDLE parent) {
  HANDLE waits[2] = {crashEvent, parent};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) ExitProcess(0);
  static CrashRecord record;
  if (!ReadWhole(recordPipe, &record, sizeof record) || record.Magic != kRecordMagic ||
      record.Size != sizeof record)
    ExitProcess(1);
  record.ClassName[sizeof record.ClassName - 1] = 0;
  record.Message[sizeof record.Message - 1] = 0;
  std::string className = record.ClassName;
  std::string message = record.Message;
  if (record.IsFault) {
    SystemExceptionRecord fault{};
    fault.Code = static_cast<int>(record.ExceptionCode);
    fault.ExceptionAddress = record.ExceptionAddress;
    fault.FaultAddress = record.FaultAddress;
    fault.Write = (record.Flags & kWrite) != 0;
    fault.Execute = (record.Flags & kExecute) != 0;
    fault.StackOverflow = (record.Flags & kStackOverflow) != 0;
    fault.Signal = record.Signal;
    className = SystemExceptionClassName(fault);
    message = SystemExceptionMessage(fault);
  }
  std::string trace = FormatStackTraceOf(record.Trace, record.LoadAddress);
  std::string logPath = WriteExceptionLog(className, message, trace);
  bool logged = !logPath.empty();
  std::string reply = base::ExtractFileName(WideToUtf8(ProgramFile)) + ": " + className + ": " +
                      message + "\r\n" +
                      (logged ? "The exception has been logged to " + logPath
                              : "The exception could not be logged to " + ExceptionLogPath()) +
                      "\r\n";
  DWORD written = 0;
  WriteFile(replyPipe, reply.data(), static_cast<DWORD>(reply.size() < kReplySize ? reply.size() : kReplySize),
            &written, nullptr);
  SetEvent(doneEvent);
  ShowErrorDialog(nullptr,
                  FatalErrorText(message, "", className, logged ? logPath : ExceptionLogPath(),
                                 logged),
                  trace);
  ExitProcess(0);
}

// Starts the reporter with the five handles it inherits (and no other: not
// our standard handles, which a reporter left waiting would hold open).
bool StartReporter() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE recordRead = nullptr;
  HANDLE replyWrite = nullptr;
  HANDLE parent = nullptr;
  if (!CreatePipe(&recordRead, &RecordPipe, nullptr, sizeof(CrashRecord) * 2)) return false;
  if (!CreatePipe(&ReplyPipe, &replyWrite, nullptr, kReplySize * 2)) return false;
  SetHandleInformation(recordRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(replyWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  CrashEvent = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  DoneEvent = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  if (!CrashEvent || !DoneEvent ||
      !DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &parent,
                       SYNCHRONIZE, TRUE, 0))
    return false;

  HANDLE inherited[5] = {recordRead, replyWrite, CrashEvent, DoneEvent, parent};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attributes(size, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  bool ok = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
            UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      sizeof inherited, nullptr, nullptr);
  std::wstring commandLine = L"\"" + std::wstring(ProgramFile) + L"\" " + kReporterArgument;
  for (HANDLE h : inherited) commandLine += L" " + std::to_wstring(reinterpret_cast<uintptr_t>(h));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  if (ok) {
    ok = CreateProcessW(ProgramFile, commandLine.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS, nullptr, nullptr,
                        &startup.StartupInfo, &process);
    DeleteProcThreadAttributeList(list);
  }
  CloseHandle(recordRead);
  CloseHandle(replyWrite);
  CloseHandle(parent);
  if (!ok) return false;
  CloseHandle(process.hThread);
  Reporter = process.hProcess;
  return true;
}

}  // namespace

void RunCrashReporterIfAsked() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return;
  if (count == 7 && std::wcscmp(arguments[1], kReporterArgument) == 0) {
    GetModuleFileNameW(nullptr, ProgramFile, MAX_PATH);
    RunReporter(HandleArgument(arguments[2]), HandleArgument(arguments[3]),
                HandleArgument(arguments[4]), HandleArgument(arguments[5]),
                HandleArgument(arguments[6]));
  }
  LocalFree(arguments);
}

void StartFatalReport() {
  if (Started) return;
  Started = true;
  DWORD length = GetModuleFileNameW(nullptr, ProgramFile, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) ProgramFile[0] = 0;
  // The minimal entry's log: the program's path with ".ERR" for its extension.
  std::wstring log = Utf8ToWide(ExceptionLogPath());
  CopyText(ProgramName, sizeof ProgramName, base::ExtractFileName(WideToUtf8(ProgramFile)).c_str());
  if (log.size() < MAX_PATH) std::wcscpy(LogPath, log.c_str());
  if (ProgramFile[0] != 0 && !StartReporter()) Reporter = nullptr;
  PreviousTerminate = std::set_terminate(ReportFatalException);
  std::signal(SIGABRT, AbortHandler);
  PreviousFilter = SetUnhandledExceptionFilter(UnhandledFilter);
}

void StopFatalReport() {
  if (!Started) return;
  Started = false;
  SetUnhandledExceptionFilter(PreviousFilter);
  std::signal(SIGABRT, SIG_DFL);
  std::set_terminate(PreviousTerminate);
  // The reporter sees this process end and ends too.
}

void ReportFatalFault(const SystemExceptionRecord& record, const CONTEXT& context) {
  ClaimReport();
  Record.IsFault = 1;
  Record.ExceptionCode = static_cast<uint32_t>(record.Code);
  Record.Signal = record.Signal;
  Record.ExceptionAddress = record.ExceptionAddress;
  Record.FaultAddress = record.FaultAddress;
  Record.Flags = (record.Write ? kWrite : 0) | (record.Execute ? kExecute : 0) |
                 (record.StackOverflow ? kStackOverflow : 0);
  // From the fault's own registers, into memory that is not the thread's.
  WalkState state;
  InitTraceBounds();
  if (StartWalkAtContext(context, state)) {
    CaptureInto(Record.Trace, state, 0, record.ExceptionAddress);
  } else {
    std::memset(&Record.Trace, 0, sizeof Record.Trace);
    Record.Trace.Entries[0].Address = record.ExceptionAddress;
    Record.Trace.Count = 1;
  }
  FinishFatalReport();
}

void ReportFatalException() {
  ClaimReport();
  std::string className = "Exception";
  std::string message = "Abnormal program termination";
  try {
    if (std::exception_ptr escaped = std::current_exception()) {
      try {
        std::rethrow_exception(escaped);
      } catch (const std::exception& e) {
        className = ExceptionClassName(e);
        message = e.what();
      } catch (...) {
        message = "An exception of an unknown kind was raised";
      }
    }
  } catch (...) {
  }
  FatalEscape(className.c_str(), message.c_str());
  FinishFatalReport();
}

}  // namespace crash
