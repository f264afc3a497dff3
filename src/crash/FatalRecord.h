// The raw record of a fatal error, and the reporter that turns it into a
// log entry and a dialog.
//
// A process that cannot go on (a fault that cannot be thrown, an abort, an
// exception that escapes everything, a signal sent from outside) may have a
// broken heap, held locks and a ruined stack: it only fills this record in
// memory prepared at start-up, writes it whole to a descriptor opened at
// start-up and starts the reporter, the same program run as
//
//   PROGRAM kCrashReporterArgument RECORD REPLY
//
// RECORD is the descriptor (Windows: the inheritable handle) that holds the
// record at offset 0; REPLY the one the reporter writes kReporterLoggedByte to
// once the entry is in the log. Both are decimal numbers. The crashed process
// waits for that byte (bounded, kReporterWaitMs), then ends with exit code 1;
// without it, it writes a minimal entry itself. The reporter symbolises the
// trace with the line-information file, appends the entry in the log's usual
// form, says where on standard error and, for a program that had windows
// open, shows the error dialog.
//
// The layout is fixed and the same on every platform: plain integers and
// NUL-terminated byte strings, nothing to follow by pointer. A record whose
// magic, version or size differ is refused by the reporter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crash/StackCapture.h"

namespace crash {

constexpr char kCrashReporterArgument[] = "--sealdex-crash-reporter";
constexpr uint32_t kFatalRecordMagic = 0x4C544146;  // "FATL"
constexpr uint32_t kFatalRecordVersion = 1;
constexpr char kReporterLoggedByte = 'L';
constexpr int kReporterWaitMs = 10000;
constexpr uint32_t kFatalTraceCapacity = 49;

// What ended the process.
enum class FatalKind : uint32_t {
  Fault = 1,      // a hardware fault that could not be thrown (Signal, Code, addresses)
  Abort = 2,      // the process aborted itself (abort, a failed assert, a library's check)
  Escaped = 3,    // std::terminate: an exception escaped, or nothing was left to run
  External = 4,   // a signal sent by a process (SenderPid), never a fault of the code
};

// Flags.
constexpr uint32_t kFatalWindows = 1u << 0;         // the program had its windows up
constexpr uint32_t kFatalMangledClass = 1u << 1;    // ClassName is a mangled type name
constexpr uint32_t kFatalSecondFault = 1u << 2;     // a fault during the fatal report itself
constexpr uint32_t kFatalFirstExact = 1u << 3;      // Trace[0] is the faulting instruction

struct FatalRecord {
  uint32_t Magic;
  uint32_t Version;
  uint32_t Size;  // sizeof(FatalRecord)
  FatalKind Kind;
  int32_t Signal;  // the signal's number (Windows: the exception code); 0 when none
  int32_t Code;    // the signal's si_code; 0 when none
  uint32_t Flags;
  uint32_t TraceCount;  // leading entries of Trace filled
  uint64_t ExceptionAddress;  // the instruction that faulted; 0 when none
  uint64_t FaultAddress;      // the data address of a memory fault
  uint64_t SenderPid;         // the process that sent the signal (External, Abort)
  uint64_t ThreadId;          // the thread that met the error
  uint64_t LoadAddress;       // where the program's image lay in the crashed process
  uint64_t Trace[kFatalTraceCapacity];  // code addresses, innermost first
  char ClassName[128];  // the exception's class ("EAccessViolation"), or its mangled type
  char Message[1024];   // the exception's message, cut to fit
  char LogPath[1024];   // where the entry goes; empty: the program's usual log
};

// Fills `record` with zeros and its header. Async-signal-safe.
void InitFatalRecord(FatalRecord& record, FatalKind kind);

// Copies `text` into a field of `size` bytes, cut and NUL-terminated.
// Async-signal-safe.
void CopyRecordText(char* field, size_t size, const char* text);

// Puts the leading entries of `trace` into the record's Trace (TraceCount
// growing with each, so a record cut short by a fault still holds what got
// in), flagging an exact first address. Async-signal-safe.
void CopyTraceToRecord(const StackTraceList& trace, FatalRecord& record);

// True when argv names the reporter (argv[1] is kCrashReporterArgument).
bool IsCrashReporterCall(int argc, char** argv);

// The reporter's check of the `size` bytes it read into `record`: false
// unless the magic, version and size are this program's; the texts are
// NUL-terminated whatever the crashed process left in them.
bool AcceptFatalRecord(FatalRecord& record, size_t size);

// The record's trace as a capture's list, for FormatStackTrace.
void TraceOfRecord(const FatalRecord& record, StackTraceList& trace);

// The reporter: reads the record, logs it, answers the crashed process,
// prints where the entry went and shows the dialog when it should. Returns
// the reporter's own exit code (0, or 2 for a record it could not read).
int RunCrashReporter(int argc, char** argv);

// The log entry's class line and message for a record (the type demangled,
// the sender named), as the reporter writes them.
std::string FatalClassName(const FatalRecord& record);
std::string FatalMessage(const FatalRecord& record);

}  // namespace crash
