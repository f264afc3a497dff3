#include "crash/FatalReport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cxxabi.h>
#include <cstring>
#include <exception>
#include <typeinfo>

#include <QCoreApplication>

#include "base/Paths.h"
#include "crash/CrashInjection.h"
#include "crash/ExceptionReport.h"
#include "crash/Exceptions.h"
#include "crash/LIUtils.h"
#include "crash/RaiseHook.h"
#include "crash/StackCapture.h"
#include "platform/Files.h"
#include "platform/Image.h"
#include "platform/Signals.h"
#include "platform/SignalsHandOff.h"

namespace crash {

namespace {

// Everything the crashed process needs, prepared at start-up: nothing is
// allocated or computed from the heap at the crash.
bool Started = false;
bool Prepared = false;
std::terminate_handler PreviousTerminate = nullptr;
FatalRecord Record;
uint64_t LoadAddress = 0;
char ProgramPath[1024];
char LogPath[1024];
char FallbackLogPath[1024];
char FallbackLogFolder[1024];
// The minimal entry, written only when the reporter does not answer.
char MinimalEntry[8192];
constexpr size_t kMaxLogBytes = 1024 * 1024;

// The thread that reports, and how far it got: a fault inside the report
// resumes it at the next step.
std::atomic<uint64_t> Owner{0};
enum Stage { kFill, kWrite, kHandOver, kMinimal, kExit };
volatile int CurrentStage = kFill;
volatile bool Written = false;
volatile bool Logged = false;
volatile bool FaultInReport = false;

// Appends to a bounded text: what does not fit is dropped.
struct Text {
  char* out;
  size_t size;
  size_t length = 0;
  void Add(const char* text) {
    for (size_t i = 0; text[i] != '\0' && length + 1 < size; ++i) out[length++] = text[i];
    out[length] = '\0';
  }
  void Hex(uint64_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    char text[17];
    int n = 0;
    for (uint64_t v = value; v != 0 && n < 16; v >>= 4) ++n;
    if (n < digits) n = digits;
    text[n] = '\0';
    for (int i = n - 1; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xF];
    Add(text);
  }
  void Decimal(uint64_t value) {
    char text[21];
    int n = 0;
    do {
      text[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char ordered[21];
    for (int i = 0; i < n; ++i) ordered[i] = text[n - 1 - i];
    ordered[n] = '\0';
    Add(ordered);
  }
};

size_t Length(const char* text) { return std::strlen(text); }

void WriteStandardError(const char* text) {
  ssize_t ignored = ::write(2, text, Length(text));
  (void)ignored;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "a signal";
  }
}

void WriteMinimalEntry() {
  const size_t length = FormatMinimalEntry(Record, ProgramPath, MinimalEntry, sizeof MinimalEntry);
  const char* written = nullptr;
  if (platform::AppendLogEntry(LogPath, MinimalEntry, length, kMaxLogBytes)) {
    written = LogPath;
  } else if (FallbackLogPath[0] != '\0') {
    ::mkdir(FallbackLogFolder, 0700);
    if (platform::AppendLogEntry(FallbackLogPath, MinimalEntry, length, kMaxLogBytes))
      written = FallbackLogPath;
  }
  Text line{MinimalEntry, sizeof MinimalEntry};
  line.Add(Record.ClassName);
  line.Add(": ");
  line.Add(Record.Message);
  line.Add(written ? "\nThe exception has been logged to " : "\nThe exception could not be logged to ");
  line.Add(written ? written : LogPath);
  line.Add("\n");
  WriteStandardError(MinimalEntry);
}

// The steps after the record is filled. Each step is marked done before it
// runs, so that a fault inside it brings the thread back here at the next.
[[noreturn]] void FinishReport() {
  for (;;) {
    const int stage = CurrentStage;
    CurrentStage = stage <= kFill ? kWrite : stage + 1;
    switch (stage) {
      case kFill:
        break;  // the record as far as it got
      case kWrite:
        Written = platform::WriteHandOffRecord(&Record, sizeof Record);
        break;
      case kHandOver:
        if (Written)
          Logged = platform::HandOffToReporter(kCrashReporterArgument, kReporterLoggedByte,
                                               kReporterWaitMs);
        break;
      case kMinimal:
        if (!Logged) WriteMinimalEntry();
        break;
      default:
        platform::ExitProcess(1);
    }
  }
}

// Lets the first thread through; a second fault on it goes on with its
// report; any other thread waits for the end.
void Claim() {
  const uint64_t me = platform::CurrentThreadId();
  uint64_t expected = 0;
  if (Owner.compare_exchange_strong(expected, me)) return;
  if (expected == me) {
    Record.Flags |= kFatalSecondFault;
    FinishReport();
  }
  platform::WaitForProcessEnd();
}

void FillCommon(FatalKind kind) {
  InitFatalRecord(Record, kind);
  Record.ThreadId = platform::CurrentThreadId();
  Record.LoadAddress = LoadAddress;
  if (QCoreApplication::instance() != nullptr) Record.Flags |= kFatalWindows;
  CopyRecordText(Record.LogPath, sizeof Record.LogPath, LogPath);
}

// The trace of an escaped exception, prepared at start-up like the record.
StackTraceList EscapedTrace;

// The thrown object of the exception being handled on this thread (the one
// that escaped, when terminate was called for it); null when there is none.
// std::current_exception takes a reference without allocating; the object is
// the exception_ptr's one pointer in this standard library.
void* EscapedObject() {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const std::exception_ptr current = std::current_exception();
  void* object = nullptr;
  std::memcpy(&object, &current, sizeof object);
  return object;
}

void FaultHereOnce() {
  if (!FaultInReport) return;
  FaultInReport = false;
  FaultForTest();
}

}  // namespace

size_t FormatMinimalEntry(const FatalRecord& record, const char* programPath, char* out,
                          size_t size) {
  Text t{out, size};
  char now[32];
  platform::FormatUtcNow(now, sizeof now);
  t.Add("\r\n");
  t.Add(now);
  t.Add("\r\nException: ");
  t.Add(record.ClassName);
  t.Add("\r\nIn ");
  t.Add(programPath);
  t.Add("\r\n");
  t.Add(record.Message);
  t.Add("\r\n(NO RTLI AVAILABLE!)\r\nStack trace:\r\nPhysical Logical  Unit  (######) Routine");
  const uint32_t count =
      record.TraceCount < kFatalTraceCapacity ? record.TraceCount : kFatalTraceCapacity;
  for (uint32_t i = 0; i < count; ++i) {
    // Room for the entry's end is kept, so a long trace is cut, never the entry.
    if (t.length + 64 >= size) break;
    t.Add("\r\n");
    t.Hex(record.Trace[i], 8);
    t.Add(" ");
    t.Hex(record.Trace[i] - record.LoadAddress - kLogicalOriginOffset, 8);
    t.Add(" .");
  }
  t.Add("\r\n");
  return t.length;
}

void StartFatalReport() {
  if (Started) return;
  Started = true;
  platform::DisableCoreDumps();
  if (!Prepared) {
    Prepared = true;
    platform::PrepareHandOff();
    LoadAddress = platform::ProgramLoadAddress();
    CopyRecordText(ProgramPath, sizeof ProgramPath, platform::ProgramPath().c_str());
    CopyRecordText(LogPath, sizeof LogPath, ExceptionLogPath().c_str());
    const std::string fallback = FallbackExceptionLogPath();
    CopyRecordText(FallbackLogPath, sizeof FallbackLogPath, fallback.c_str());
    CopyRecordText(FallbackLogFolder, sizeof FallbackLogFolder,
                   base::ExtractFilePath(fallback).c_str());
  }
  PreviousTerminate = std::set_terminate(ReportEscapedException);
  ArmCrashInjection();
}

void StopFatalReport() {
  if (!Started) return;
  Started = false;
  std::set_terminate(PreviousTerminate);
  PreviousTerminate = nullptr;
}

bool FatalReportStarted() { return Started; }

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

bool FatalReportInProgress() { return Owner.load() != 0; }

void InjectFaultIntoFatalReport() { FaultInReport = true; }

void ReportFatalSignal(const SystemExceptionRecord& fault) {
  Claim();
  CurrentStage = kFill;
  const bool ownAbort = fault.Signal == SIGABRT && fault.SenderPid == platform::CurrentProcessId();
  Text message{Record.Message, sizeof Record.Message};
  if (fault.Sent && !ownAbort) {
    FillCommon(FatalKind::External);
    Record.SenderPid = fault.SenderPid;
    CopyRecordText(Record.ClassName, sizeof Record.ClassName, "EExternal");
    message.Add("Signal ");
    message.Decimal(static_cast<uint64_t>(fault.Signal));
    message.Add(" (");
    message.Add(SignalName(fault.Signal));
    message.Add(") sent by process ");
    message.Decimal(fault.SenderPid);
  } else if (fault.Sent) {
    FillCommon(FatalKind::Abort);
    Record.SenderPid = fault.SenderPid;
    CopyRecordText(Record.ClassName, sizeof Record.ClassName, "EAbort");
    message.Add("Abnormal program termination (SIGABRT)");
  } else {
    FillCommon(FatalKind::Fault);
    const FaultKind& kind = FaultKindOf(fault);
    CopyRecordText(Record.ClassName, sizeof Record.ClassName, kind.ClassName);
    Record.FaultAddress = fault.FaultAddress;
    message.Add(kind.What);
    message.Add(" at address ");
    message.Hex(fault.ExceptionAddress, 16);
    if (kind.DataAddress) {
      message.Add(fault.Execute ? ". Execute of address " : fault.Write ? ". Write of address "
                                                                        : ". Read of address ");
      message.Hex(fault.FaultAddress, 16);
    }
  }
  Record.Signal = fault.Signal;
  Record.Code = fault.Code;
  Record.ExceptionAddress = fault.ExceptionAddress;
  // From the error's own registers, whatever state the stack is in.
  CaptureFaultStackTrace(fault.ExceptionAddress, fault.Sp, fault.Fp);
  CopyTraceToRecord(StackTrace, Record);
  FaultHereOnce();
  FinishReport();
}

void ReportEscapedException() {
  Claim();
  CurrentStage = kFill;
  FillCommon(FatalKind::Escaped);
  Text message{Record.Message, sizeof Record.Message};
  bool traced = false;
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    // Class and message straight from the object the runtime holds, matched
    // against our classes as a catch clause would be: rethrowing it to find
    // out would allocate, and the heap may be what broke.
    void* const object = EscapedObject();
    void* adjusted = object;
    if (object != nullptr && typeid(Exception).__do_catch(type, &adjusted, 1)) {
      const auto* e = static_cast<const Exception*>(adjusted);
      CopyRecordText(Record.ClassName, sizeof Record.ClassName, e->ClassName());
      message.Add(e->what());
    } else if (adjusted = object;
               object != nullptr && typeid(std::exception).__do_catch(type, &adjusted, 1)) {
      Record.Flags |= kFatalMangledClass;
      CopyRecordText(Record.ClassName, sizeof Record.ClassName, type->name());
      message.Add(static_cast<const std::exception*>(adjusted)->what());
    } else {
      CopyRecordText(Record.ClassName, sizeof Record.ClassName, "Exception");
      message.Add("An exception of an unknown kind was raised");
    }
    // The trace of its raise, kept with the object.
    if (TraceOfException(object, EscapedTrace) && EscapedTrace.Count > 0) {
      CopyTraceToRecord(EscapedTrace, Record);
      traced = true;
    }
  } else {
    CopyRecordText(Record.ClassName, sizeof Record.ClassName, "EAbort");
    message.Add("Abnormal program termination");
  }
  if (!traced) {
    CaptureStackTrace(1, 0);
    CopyTraceToRecord(StackTrace, Record);
  }
  FaultHereOnce();
  FinishReport();
}

}  // namespace crash
