#include "crash/FatalReportWin.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/Paths.h"
#include "crash/ExceptionReportWin.h"
#include "crash/FatalRecord.h"
#include "crash/FatalReport.h"
#include "crash/RaiseHook.h"
#include "crash/LIUtils.h"
#include "crash/StackCapture.h"
#include "crash/UnwindWin.h"
#include "platform/Files.h"
#include "platform/Image.h"
#include "platform/WideText.h"

namespace crash {

namespace {

// The reporter's answer after kReporterLoggedByte: the lines for the
// standard error of the crashed process, which say where the entry went
// (the reporter, started at start-up, has no standard handles of ours).
constexpr DWORD kReplySize = 4096;
// How often the crashed process looks for the answer.
constexpr DWORD kReplyPollMs = 20;

// Prepared at start-up, used by the crashed process.
HANDLE RecordPipe = nullptr;  // our end of the record pipe
HANDLE ReplyPipe = nullptr;   // our end of the reply pipe
HANDLE Reporter = nullptr;    // the reporter's process
wchar_t LogPath[MAX_PATH + 8];
wchar_t ProgramFile[MAX_PATH];
char ProgramName[MAX_PATH];

FatalRecord Record;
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

void WriteStandardError(const char* text, size_t length) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (error != nullptr && error != INVALID_HANDLE_VALUE && length > 0)
    WriteFile(error, text, static_cast<DWORD>(length), &written, nullptr);
}

// The fault's record as the exception support fills it, from the raw record.
SystemExceptionRecord FaultOf(const FatalRecord& record) {
  SystemExceptionRecord fault{};
  fault.Code = record.Signal;
  fault.ExceptionAddress = static_cast<uintptr_t>(record.ExceptionAddress);
  fault.FaultAddress = static_cast<uintptr_t>(record.FaultAddress);
  fault.Write = record.Code == 1;
  fault.Execute = record.Code == 8;
  fault.StackOverflow = record.Signal == static_cast<int32_t>(EXCEPTION_STACK_OVERFLOW);
  return fault;
}

// The entry that the crashed process writes itself when the reporter cannot:
// the class and the addresses, which the line-information file can still
// resolve later, in the log's own layout.
void WriteMinimalEntry() {
  Buffer b{Minimal, sizeof Minimal};
  b.Add("\r\n(the report could not be completed)\r\nException: ");
  if (Record.Kind == FatalKind::Fault) {
    const FaultKind& kind = FaultKindOf(FaultOf(Record));
    b.Add(kind.ClassName);
    b.Add("\r\nIn ");
    b.Add(ProgramName);
    b.Add("\r\n");
    b.Add(kind.What);
    b.Add(" at address ");
    b.Hex(Record.ExceptionAddress, 16);
    b.Add(" (exception code ");
    b.Hex(static_cast<uint32_t>(Record.Signal), 8);
    b.Add(")");
  } else {
    b.Add(Record.ClassName);
    b.Add("\r\nIn ");
    b.Add(ProgramName);
    b.Add("\r\n");
    b.Add(Record.Message);
  }
  b.Add("\r\n(NO RTLI AVAILABLE!)\r\nStack trace:\r\nPhysical Logical  Unit  (######) Routine");
  for (uint32_t i = 0; i < Record.TraceCount && i < kFatalTraceCapacity; ++i) {
    b.Add("\r\n");
    b.Hex(Record.Trace[i], 16);
    b.Add(" ");
    b.Hex(Record.Trace[i] - Record.LoadAddress - kLogicalOriginOffset, 8);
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
  line.Add(logged ? ": the program failed; a short report was logged beside it\r\n"
                  : ": the program failed; the failure could not be logged\r\n");
  WriteStandardError(Reply, line.used);
}

// Waits (bounded) for the reporter's answer and passes its lines on to our
// standard error; false when it did not come.
bool AwaitReporter() {
  for (DWORD waited = 0; waited < static_cast<DWORD>(kReporterWaitMs); waited += kReplyPollMs) {
    DWORD available = 0;
    if (!PeekNamedPipe(ReplyPipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) {
      // The rest of the answer follows the byte at once; a moment for it.
      Sleep(kReplyPollMs);
      PeekNamedPipe(ReplyPipe, nullptr, 0, nullptr, &available, nullptr);
      DWORD got = 0;
      if (!ReadFile(ReplyPipe, Reply, available < kReplySize ? available : kReplySize, &got,
                    nullptr) ||
          got == 0 || Reply[0] != kReporterLoggedByte)
        return false;
      WriteStandardError(Reply + 1, got - 1);
      return true;
    }
    if (WaitForSingleObject(Reporter, kReplyPollMs) == WAIT_OBJECT_0) {
      // It ended: its answer, if any, is in the pipe now.
      if (PeekNamedPipe(ReplyPipe, nullptr, 0, nullptr, &available, nullptr) && available > 0)
        continue;
      return false;
    }
  }
  return false;
}

// Hands the record to the reporter and waits for its entry; ends the process.
[[noreturn]] void FinishFatalReport() {
  Record.ThreadId = GetCurrentThreadId();
  Record.LoadAddress = platform::ProgramLoadAddress();
  DWORD written = 0;
  bool reported = Reporter != nullptr &&
                  WriteFile(RecordPipe, &Record, sizeof Record, &written, nullptr) &&
                  written == sizeof Record && AwaitReporter();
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
    Record.Flags |= kFatalSecondFault;
    WriteMinimalEntry();
    TerminateProcess(GetCurrentProcess(), 1);
  }
  for (;;) Sleep(INFINITE);
}

// The trace of this thread as it stands, from the caller of the routine
// that calls this on.
void CaptureHere() {
  static StackTraceList trace;
  CONTEXT context;
  RtlCaptureContext(&context);
  WalkState state;
  InitTraceBounds();
  if (StartWalkAtContext(context, state)) CaptureInto(trace, state, 0, 0);
  CopyTraceToRecord(trace, Record);
}

void AbortHandler(int) {
  ClaimReport();
  InitFatalRecord(Record, FatalKind::Abort);
  CopyRecordText(Record.ClassName, sizeof Record.ClassName, "Exception");
  CopyRecordText(Record.Message, sizeof Record.Message, "Abnormal program termination");
  // No raise went before: the trace is the aborting thread's stack.
  CaptureHere();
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

bool ParseHandle(const char* text, HANDLE& handle) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || value == 0) return false;
  handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  return true;
}

// Reads the whole record; false when the pipe ends first (the program ended
// without a crash) or breaks.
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

// Starts the reporter with the two pipe ends it inherits (and no other
// handle: not our standard handles, which a reporter waiting in the
// background would hold open for whoever reads our output).
bool StartReporter() {
  HANDLE recordRead = nullptr;
  HANDLE replyWrite = nullptr;
  if (!CreatePipe(&recordRead, &RecordPipe, nullptr, sizeof(FatalRecord) * 2)) return false;
  if (!CreatePipe(&ReplyPipe, &replyWrite, nullptr, kReplySize * 2)) {
    CloseHandle(recordRead);
    return false;
  }
  SetHandleInformation(recordRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(replyWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  HANDLE inherited[2] = {recordRead, replyWrite};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  bool ok = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
            UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      sizeof inherited, nullptr, nullptr);
  std::wstring commandLine = L"\"" + std::wstring(ProgramFile) + L"\" " +
                             platform::Widen(kCrashReporterArgument);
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
  if (!ok) return false;
  CloseHandle(process.hThread);
  Reporter = process.hProcess;
  return true;
}

}  // namespace

std::string FatalClassName(const FatalRecord& record) {
  if (record.Kind == FatalKind::Fault) return SystemExceptionClassName(FaultOf(record));
  std::string name(record.ClassName, strnlen(record.ClassName, sizeof record.ClassName));
  return name.empty() ? "Exception" : name;
}

std::string FatalMessage(const FatalRecord& record) {
  std::string message = record.Kind == FatalKind::Fault
                            ? SystemExceptionMessage(FaultOf(record))
                            : std::string(record.Message, strnlen(record.Message, sizeof record.Message));
  if ((record.Flags & kFatalSecondFault) != 0)
    message += " (the program faulted again while it wrote this report)";
  return message;
}

int RunCrashReporter(int argc, char** argv) {
  // The tests' way to see the crashed process write its own entry.
  if (GetEnvironmentVariableW(L"SEALDEX_TEST_REPORTER_FAILS", nullptr, 0) > 0) return 3;
  HANDLE recordPipe = nullptr;
  HANDLE replyPipe = nullptr;
  if (!IsCrashReporterCall(argc, argv) || !ParseHandle(argv[2], recordPipe) ||
      !ParseHandle(argv[3], replyPipe))
    return 2;
  // Started with the program: the record comes when it crashes, and the
  // pipe ends when it ends without.
  auto record = std::make_unique<FatalRecord>();
  if (!ReadWhole(recordPipe, record.get(), sizeof *record)) return 0;
  if (!AcceptFatalRecord(*record, sizeof *record)) return 2;
  if (record->LogPath[0] != '\0') SetExceptionLogPath(record->LogPath);

  StackTraceList trace;
  TraceOfRecord(*record, trace);
  const uintptr_t shift =
      platform::ProgramLoadAddress() - static_cast<uintptr_t>(record->LoadAddress);
  const std::string stackTrace = FormatStackTrace(trace, shift);
  const std::string className = FatalClassName(*record);
  const std::string message = FatalMessage(*record);
  const std::string logPath = WriteExceptionLog(className, message, stackTrace);
  if (!logPath.empty()) {
    std::string reply(1, kReporterLoggedByte);
    reply += base::ExtractFileName(platform::ProgramPath()) + ": " + className + ": " + message +
             "\r\nThe exception has been logged to " + logPath + "\r\n";
    if (reply.size() > kReplySize) reply.resize(kReplySize);
    DWORD written = 0;
    WriteFile(replyPipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
  }
  // The program has ended (or ends now): the dialog tells the user and
  // offers the bug report. Windows shows it for console programs too.
  ShowErrorDialog(nullptr,
                  FatalErrorText(message, "thread " + std::to_string(record->ThreadId), className,
                                 logPath.empty() ? ExceptionLogPath() : logPath, !logPath.empty()),
                  stackTrace);
  return 0;
}

void RunCrashReporterIfAsked() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return;
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(platform::Narrow(arguments[i]));
  LocalFree(arguments);
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  if (IsCrashReporterCall(count, argv.data())) ExitProcess(static_cast<UINT>(RunCrashReporter(count, argv.data())));
}

void StartFatalReport() {
  if (Started) return;
  Started = true;
  DWORD length = GetModuleFileNameW(nullptr, ProgramFile, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) ProgramFile[0] = 0;
  // The minimal entry's log: the program's path with ".ERR" for its extension.
  std::wstring log = platform::Widen(ExceptionLogPath());
  CopyRecordText(ProgramName, sizeof ProgramName, base::ExtractFileName(platform::Narrow(ProgramFile)).c_str());
  if (log.size() < MAX_PATH) std::wcscpy(LogPath, log.c_str());
  if (ProgramFile[0] == 0 || !StartReporter()) Reporter = nullptr;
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
  // The reporter sees the record pipe end with this process and ends too.
}

void ReportFatalFault(const SystemExceptionRecord& record, const CONTEXT& context) {
  ClaimReport();
  InitFatalRecord(Record, FatalKind::Fault);
  Record.Signal = record.Code;  // the exception code
  Record.Code = record.Execute ? 8 : record.Write ? 1 : 0;
  Record.ExceptionAddress = record.ExceptionAddress;
  Record.FaultAddress = record.FaultAddress;
  // From the fault's own registers, into memory that is not the thread's.
  static StackTraceList trace;
  WalkState state;
  InitTraceBounds();
  if (StartWalkAtContext(context, state)) {
    CaptureInto(trace, state, 0, record.ExceptionAddress);
  } else {
    std::memset(&trace, 0, sizeof trace);
    trace.Entries[0].Address = record.ExceptionAddress;
    trace.Count = 1;
  }
  CopyTraceToRecord(trace, Record);
  FinishFatalReport();
}

void ReportFatalException() {
  ClaimReport();
  std::string className = "Exception";
  std::string message = "Abnormal program termination";
  bool escaped = false;
  // The thrown object: an exception_ptr is the one pointer to it in this
  // standard library.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  try {
    if (std::exception_ptr current = std::current_exception()) {
      escaped = true;
      std::memcpy(&object, &current, sizeof object);
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        className = ExceptionClassName(e);
        message = e.what();
      } catch (...) {
        message = "An exception of an unknown kind was raised";
      }
    }
  } catch (...) {
  }
  InitFatalRecord(Record, FatalKind::Escaped);
  CopyRecordText(Record.ClassName, sizeof Record.ClassName, className.c_str());
  CopyRecordText(Record.Message, sizeof Record.Message, message.c_str());
  // The trace captured at the raise of what escaped, kept with its object
  // whatever was raised and caught since; without one, where terminate was
  // called.
  static StackTraceList escapedTrace;
  if (escaped && TraceOfException(object, escapedTrace) && escapedTrace.Count > 0)
    CopyTraceToRecord(escapedTrace, Record);
  else
    CaptureHere();
  FinishFatalReport();
}

CrashLayers::CrashLayers() {
  StartExceptionSupport();
  StartRaiseInterception();
  StartRaiseCapture();
  StartFatalReport();
}

CrashLayers::~CrashLayers() {
  StopFatalReport();
  StopRaiseCapture();
  StopRaiseInterception();
  StopExceptionSupport();
}

}  // namespace crash
