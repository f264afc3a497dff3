// What a process that is ending after a fatal error may still ask of the
// system: everything here is async-signal-safe once PrepareHandOff has run
// (no allocation, no lock, no stdio), so that it works after a fault in the
// allocator or with another thread holding any lock.
//
// The hand-over: a descriptor for the raw record and a pipe for the
// reporter's answer, both opened at start-up and closed on exec; at the crash
// the record is written, the program itself started as the reporter with
// the two descriptors, and its answer awaited for a bounded time.
//
// Threads: PrepareHandOff runs on the main thread at start-up, before any
// other thread; the rest runs on whichever thread reports, one at a time (the
// crash room lets only one through).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Opens the record's descriptor and the reply pipe and notes the program's
// image for the reporter's start. False when the system refuses (the fatal
// report then writes its minimal entry itself).
bool PrepareHandOff();

// Writes `size` bytes at offset 0 of the record's descriptor. False when
// there is none or the write fell short.
bool WriteHandOffRecord(const void* data, size_t size);

// Starts the program itself with `argument`, the record's and the reply's
// descriptor numbers as its arguments 1 to 3 and the process's environment,
// then waits up to `waitMs` for `loggedByte` on the reply pipe. True when the
// reporter answered; false when it could not start, ended without answering
// or was too slow (it is then ended, so that no second entry follows).
bool HandOffToReporter(const char* argument, char loggedByte, int waitMs);

// The reporter's side: reads up to `size` bytes at offset 0 of descriptor
// `fd`; the number read, or -1. Then `AnswerCrashedProcess` writes the byte
// to the reply descriptor and closes it.
long ReadHandOffRecord(int fd, void* data, size_t size);
void AnswerCrashedProcess(int fd, char loggedByte);

// Appends `size` bytes to the log at `path` as one whole entry: created
// 0600 when missing, never through a symbolic link in its last component,
// never anything but an ordinary file. When the file would grow past
// `maxBytes`, it first moves to `path` + ".old" (replacing that one) and a
// new one begins. A write that falls short (a full disk) is taken back, and
// a file this call created and could not fill is removed. False when the
// entry is not in the file. Async-signal-safe.
bool AppendLogEntry(const char* path, const char* data, size_t size, size_t maxBytes);

// The calling thread's system-wide id; the process's id.
uint64_t CurrentThreadId();
uint64_t CurrentProcessId();

// The current time, UTC, as "YYYY-MM-DD HH:MM:SS UTC" into `out` (at least
// 24 bytes), NUL-terminated. Async-signal-safe (the local time needs the
// time-zone database, which is not).
void FormatUtcNow(char* out, size_t size);

// The process never leaves a core dump: a password or a page may be in its
// memory, and the crash report takes the dump's place. Also keeps other
// processes of the user from attaching to it.
void DisableCoreDumps();

// Sleeps the calling thread for good: a thread that meets a fatal error
// while another reports one waits for the process to end.
[[noreturn]] void WaitForProcessEnd();

}  // namespace platform
