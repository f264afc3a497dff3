// The raw record of a fatal error as both sides of the hand-over see it: the
// crashed process fills it, the reporter checks it and reads its trace. The
// same on every platform.
#include "crash/FatalRecord.h"

#include <cstring>


namespace crash {

void InitFatalRecord(FatalRecord& record, FatalKind kind) {
  // Wipes the flags and texts as well, so this has to run before anything else is stored in the
  // record.
  std::memset(&record, 0, sizeof record);
  record.Magic = kFatalRecordMagic;
  record.Version = kFatalRecordVersion;
  record.Size = sizeof record;
  record.Kind = kind;
}

void CopyRecordText(char* field, size_t size, const char* text) {
  if (size == 0) return;
  size_t i = 0;
  // The last byte is kept for the terminator: a 128-byte field takes at most 127 characters. A
  // null text leaves an empty string.
  for (; text && text[i] != '\0' && i + 1 < size; ++i) field[i] = text[i];
  field[i] = '\0';
}

void CopyTraceToRecord(const StackTraceList& trace, FatalRecord& record) {
  record.TraceCount = 0;
  // With 60 entries the innermost 49 are kept; a zero or negative count leaves the trace empty.
  const int32_t count = trace.Count < static_cast<int32_t>(kFatalTraceCapacity)
                            ? trace.Count
                            : static_cast<int32_t>(kFatalTraceCapacity);
  for (int32_t i = 0; i < count; ++i) {
    record.Trace[i] = trace.Entries[i].Address;
    record.TraceCount = static_cast<uint32_t>(i + 1);
  }
  if (count > 0 && trace.Entries[0].Depth == 0) record.Flags |= kFatalFirstExact;
}

bool IsCrashReporterCall(int argc, char** argv) {
  return argc == 4 && argv[1] != nullptr && std::strcmp(argv[1], kCrashReporterArgument) == 0;
}

bool AcceptFatalRecord(FatalRecord& record, size_t size) {
  // The size is compared first, so a short read is refused before header fields it may not have
  // filled are looked at.
  if (size != sizeof record || record.Magic != kFatalRecordMagic ||
      record.Version != kFatalRecordVersion || record.Size != sizeof record)
    return false;
  record.ClassName[sizeof record.ClassName - 1] = '\0';
  record.Message[sizeof record.Message - 1] = '\0';
  record.LogPath[sizeof record.LogPath - 1] = '\0';
  return true;
}

void TraceOfRecord(const FatalRecord& record, StackTraceList& trace) {
  trace = StackTraceList{};
  // The count comes from the crashed process, so it is bounded again before it indexes the array.
  const uint32_t count =
      record.TraceCount < kFatalTraceCapacity ? record.TraceCount : kFatalTraceCapacity;
  for (uint32_t i = 0; i < count; ++i) {
    trace.Entries[i].Address = static_cast<uintptr_t>(record.Trace[i]);
    // Depths are not stored in the record, only rebuilt: 0, 2, 3 with the flag set, 1, 2, 3
    // without it.
    trace.Entries[i].Depth = i == 0 && (record.Flags & kFatalFirstExact) != 0 ? 0 : i + 1;
  }
  trace.Count = static_cast<int32_t>(count);
}

}  // namespace crash
