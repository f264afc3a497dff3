// Raise interception and capture, end to end: language raises and hardware
// faults in this program fill RaiseTrace at the raise, nested raises are not
// traced, and shut-down leaves everything as it was.
#include "crash/RaiseHook.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <atomic>
#include <unistd.h>
#include <cxxabi.h>
#include <vector>

#include "CrashTestSupport.h"
#include "crash/Exceptions.h"
#include "crash/StackCapture.h"

namespace crash {

// Routines with plain names, kept out of line and uncloned, so that captured
// addresses can be told apart by routine.

// Raises unconditionally: a conditional raise would be moved to a cold part
// of the routine, which has no exported name of its own.
extern "C" __attribute__((noipa)) void RaiseInLevel3(int value) {
  throw std::runtime_error("raised three calls deep " + std::to_string(value));
}

extern "C" __attribute__((noipa)) void RaiseInLevel2(int value) {
  RaiseInLevel3(value);
  Sink();
}

extern "C" __attribute__((noipa)) void RaiseInLevel1(int value) {
  RaiseInLevel2(value);
  Sink();
}

// The faults are meant: the sanitizer must not stop them first.
#define FAULTING __attribute__((noipa, no_sanitize("undefined")))

int* volatile NullPointer = nullptr;
int* volatile LowPointer = reinterpret_cast<int*>(0x10);
volatile int Zero = 0;

// Each calls on after the fault, so that it has a frame of its own: the frame
// walk cannot see the caller of a routine that keeps no frame.
extern "C" FAULTING void WriteToNull() {
  *NullPointer = 1;
  Sink();
}

extern "C" FAULTING void ReadFromLowAddress() {
  int value = *LowPointer;
  Zero = value;
  Sink();
}

extern "C" FAULTING void DivideByZero() {
  Zero = 100 / Zero;
  Sink();
}

extern "C" FAULTING void ExecuteUd2() {
  asm volatile("ud2");
  Sink();
}

extern "C" __attribute__((noipa)) void RunFault(void (*fault)()) {
  fault();
  Sink();
}

namespace {

// The layers as the program has them while it runs.
class RaiseHookTest : public testing::Test {
 protected:
  void SetUp() override {
    StartExceptionSupport();
    StartRaiseInterception();
    StartRaiseCapture();
  }
  void TearDown() override {
    StopRaiseCapture();
    StopRaiseInterception();
    StopExceptionSupport();
    RaiseNotifyProc = nullptr;
  }
};

void ExpectDepthsRiseIn(const StackTraceList& trace) {
  for (int i = 1; i < trace.Count; ++i) {
    EXPECT_GT(trace.Entries[i].Depth, trace.Entries[i - 1].Depth) << i;
  }
}

// The thread's latest raise's trace, as the report reads it.
StackTraceList Latest() {
  StackTraceList trace;
  LatestRaiseTrace(trace);
  return trace;
}

void ExpectDepthsRise() { ExpectDepthsRiseIn(Latest()); }

TEST_F(RaiseHookTest, LanguageRaiseTraceBeginsAtTheRaiseAddress) {
  EXPECT_THROW(RaiseInLevel1(1), std::runtime_error);
  const StackTraceList trace = Latest();
  ASSERT_GE(trace.Count, 4);
  const StackEntry* e = trace.Entries;
  EXPECT_EQ(RoutineAt(e[0].Address - 1), "RaiseInLevel3");
  EXPECT_TRUE(FollowsCall(e[0].Address));
  EXPECT_EQ(e[0].Depth, kRaiseSkipCount + 1);
  EXPECT_EQ(RoutineAt(e[1].Address - 1), "RaiseInLevel2");
  EXPECT_TRUE(FollowsCall(e[1].Address));
  EXPECT_EQ(RoutineAt(e[2].Address - 1), "RaiseInLevel1");
  ExpectDepthsRise();
}

struct FaultCase {
  const char* name;
  void (*fault)();
  const char* className;
  std::string messageStart;  // up to the faulting instruction's address
  std::string messageEnd;    // after it
};

class FaultTest : public RaiseHookTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, BecomesAnExceptionTracedFromTheFaultingInstruction) {
  const FaultCase& c = GetParam();
  uintptr_t address = 0;
  try {
    RunFault(c.fault);
    ADD_FAILURE() << "no exception";
  } catch (const EExternal& e) {
    EXPECT_STREQ(e.ClassName(), c.className);
    address = e.ExceptionAddress();
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016zX", static_cast<size_t>(address));
    EXPECT_EQ(e.Message(), c.messageStart + hex + c.messageEnd);
  }
  EXPECT_EQ(RoutineAt(address), c.name);
  const StackTraceList trace = Latest();
  ASSERT_GE(trace.Count, 2);
  EXPECT_EQ(trace.Entries[0].Address, address);
  EXPECT_EQ(trace.Entries[0].Depth, 0u);
  // Then the faulting routine's caller, walked from the fault's own
  // registers: nothing of the machinery between.
  EXPECT_EQ(RoutineAt(trace.Entries[1].Address - 1), "RunFault");
  EXPECT_EQ(trace.Entries[1].Depth, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    testing::Values(
        FaultCase{"WriteToNull", WriteToNull, "EAccessViolation", "Access violation at address ",
                  ". Write of address 0000000000000000"},
        FaultCase{"ReadFromLowAddress", ReadFromLowAddress, "EAccessViolation",
                  "Access violation at address ", ". Read of address 0000000000000010"},
        FaultCase{"DivideByZero", DivideByZero, "EDivByZero", "Division by zero at address ", ""},
        FaultCase{"ExecuteUd2", ExecuteUd2, "EIllegalInstruction",
                  "Illegal instruction at address ", ""}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(RaiseHookTest, FaultsAreCaughtAsProgramAndStandardExceptionsAgainAndAgain) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW(RunFault(WriteToNull), Exception);
    EXPECT_THROW(RunFault(DivideByZero), std::exception);
  }
}

TEST_F(RaiseHookTest, RaiseInsideLibstdcxxIsTracedToo) {
  static int notified;
  notified = 0;
  StopRaiseCapture();
  RaiseNotifyProc = [](void*, uintptr_t, bool) { ++notified; };
  StartRaiseCapture();
  EXPECT_THROW(RaiseInLevel1(1), std::runtime_error);
  EXPECT_EQ(notified, 1);
  std::vector<int> empty;
  EXPECT_THROW((void)empty.at(3), std::out_of_range);
  EXPECT_EQ(notified, 2);
  // The trace is the new raise's, not the one before.
  const StackTraceList trace = Latest();
  EXPECT_GE(trace.Count, 1);
  for (int i = 0; i < trace.Count; ++i) {
    EXPECT_NE(RoutineAt(trace.Entries[i].Address - 1), "RaiseInLevel3") << i;
  }
}

// A chained notification that raises (and handles) an exception of its own.
int ChainedCalls = 0;
void RaiseWhileNotified(void*, uintptr_t, bool) {
  ++ChainedCalls;
  try {
    throw std::logic_error("inside the notification");
  } catch (const std::logic_error&) {
  }
}

TEST_F(RaiseHookTest, RaiseDuringACaptureIsNotTraced) {
  StopRaiseCapture();
  RaiseNotifyProc = RaiseWhileNotified;
  StartRaiseCapture();
  ChainedCalls = 0;
  EXPECT_THROW(RaiseInLevel1(1), std::runtime_error);
  // The inner raise found the capture busy: no capture, no chained call.
  EXPECT_EQ(ChainedCalls, 1);
  EXPECT_FALSE(CaptureBusy);
  ASSERT_GE(Latest().Count, 1);
  EXPECT_EQ(RoutineAt(Latest().Entries[0].Address - 1), "RaiseInLevel3");
}

// A chained notification that lets its exception escape, once.
bool EscapeArmed = false;
void EscapeFromNotification(void*, uintptr_t, bool) {
  if (!EscapeArmed) return;
  EscapeArmed = false;
  throw std::logic_error("escaped from the notification");
}

TEST_F(RaiseHookTest, RaiseEscapingTheChainedNotificationIsDropped) {
  StopRaiseCapture();
  RaiseNotifyProc = EscapeFromNotification;
  StartRaiseCapture();
  EscapeArmed = true;
  // The exception being raised arrives, not the notification's.
  EXPECT_THROW(RaiseInLevel1(1), std::runtime_error);
  EXPECT_FALSE(EscapeArmed);
  EXPECT_FALSE(CaptureBusy);
  RaiseTrace = {};
  EXPECT_THROW(RaiseInLevel1(1), std::runtime_error);
  ASSERT_GE(Latest().Count, 1);
  EXPECT_EQ(RoutineAt(Latest().Entries[0].Address - 1), "RaiseInLevel3");
}

// A chained notification that faults, once: a hardware fault raised inside
// the capture.
bool FaultArmed = false;
extern "C" FAULTING void FaultFromNotification(void*, uintptr_t, bool) {
  if (!FaultArmed) return;
  FaultArmed = false;
  *NullPointer = 2;
  Sink();
}

TEST_F(RaiseHookTest, FaultInsideTheCaptureNeitherReplacesTheErrorNorStopsLaterCaptures) {
  StopRaiseCapture();
  RaiseNotifyProc = FaultFromNotification;
  StartRaiseCapture();
  FaultArmed = true;
  EXPECT_THROW(RaiseInLevel1(1), std::runtime_error);
  EXPECT_FALSE(FaultArmed);
  EXPECT_FALSE(CaptureBusy);
  ASSERT_GE(Latest().Count, 3);
  EXPECT_EQ(RoutineAt(Latest().Entries[0].Address - 1), "RaiseInLevel3");
  // The next error is traced in full.
  RaiseTrace = {};
  EXPECT_THROW(RunFault(WriteToNull), EAccessViolation);
  const StackTraceList trace = Latest();
  ASSERT_GE(trace.Count, 2);
  EXPECT_EQ(RoutineAt(trace.Entries[0].Address), "WriteToNull");
  EXPECT_EQ(RoutineAt(trace.Entries[1].Address - 1), "RunFault");
}

// The trace is the raising thread's own: a raise on another thread leaves
// this thread's trace as it was.
TEST_F(RaiseHookTest, EachThreadKeepsItsOwnTrace) {
  EXPECT_THROW(RaiseInLevel1(1), std::runtime_error);
  const StackTraceList before = Latest();
  int otherCount = 0;
  std::thread other([&otherCount] {
    // A thread throws faults only when it says that it can report them.
    ThrowFaultsOnThisThread();
    EXPECT_THROW(RunFault(DivideByZero), EDivByZero);
    otherCount = Latest().Count;
    EXPECT_EQ(RoutineAt(Latest().Entries[0].Address), "DivideByZero");
    EXPECT_THROW(RaiseInLevel1(2), std::runtime_error);
    EXPECT_EQ(RoutineAt(Latest().Entries[0].Address - 1), "RaiseInLevel3");
  });
  other.join();
  EXPECT_GE(otherCount, 2);
  const StackTraceList after = Latest();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// --- The trace belongs to its exception ---

extern "C" __attribute__((noipa)) void RaiseFirst() { throw std::runtime_error("first"); }

extern "C" __attribute__((noipa)) void RaiseSecond() { throw std::logic_error("second"); }

// Where the Linux test faults: through the fault runner, so that the
// fault is turned into an exception as the program does.
extern "C" __attribute__((noipa)) void FaultFirst() { RunFault(WriteToNull); }

#include "KeptTraceScenarios.inc"

struct KeptCase {
  const char* name;
  std::exception_ptr (*run)();  // leaves the exception to look at, after other raises
  const char* raisedIn;         // the routine that raised it
  bool fault;                   // entry 0 is the faulting instruction itself
};

class KeptTraceTest : public RaiseHookTest, public testing::WithParamInterface<KeptCase> {};

const void* ObjectOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return dynamic_cast<const void*>(&e);
  }
}

TEST_P(KeptTraceTest, TheTraceIsTheOneTakenAtItsOwnRaise) {
  const KeptCase& c = GetParam();
  const int32_t before = KeptTraceCount();
  {
    std::exception_ptr error = c.run();
    ASSERT_TRUE(error);
    StackTraceList trace{};
    ASSERT_TRUE(TraceOfException(ObjectOf(error), trace));
    ASSERT_GE(trace.Count, 2);
    EXPECT_EQ(RoutineAt(trace.Entries[0].Address - (c.fault ? 0 : 1)), c.raisedIn);
    EXPECT_EQ(trace.Entries[0].Depth == 0, c.fault);
    ExpectDepthsRiseIn(trace);
    // The thread's latest capture is another raise's: the trace did not come
    // from there.
    EXPECT_EQ(RoutineAt(Latest().Entries[0].Address - 1), "RaiseSecond");
  }
  // Gone with its object.
  EXPECT_EQ(KeptTraceCount(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Kept, KeptTraceTest,
    testing::Values(
        KeptCase{"caught_then_another_in_its_handler", CaughtThenAnotherInItsHandler, "RaiseFirst",
                 false},
        KeptCase{"stored_and_rethrown_later", StoredAndRethrownLater, "RaiseFirst", false},
        KeptCase{"rethrown_on_another_thread", RethrownOnAnotherThread, "RaiseFirst", false},
        KeptCase{"rethrown_by_a_throw_statement", RethrownByAThrowStatement, "RaiseFirst", false},
        KeptCase{"raised_while_another_unwinds", RaisedWhileAnotherUnwinds, "RaiseFirst", false},
        KeptCase{"fault_then_a_raise", FaultThenARaise, "WriteToNull", true}),
    [](const testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

// Threads raising at once, each keeping an exception across other raises
// and handing it to the next thread: every trace is its own raise's, and
// every slot comes back when the objects go.
extern "C" __attribute__((noipa)) void RaiseOnWorker(int worker) {
  throw std::runtime_error("worker " + std::to_string(worker));
}

TEST_F(RaiseHookTest, TracesStayWithTheirObjectsAcrossThreads) {
  const int32_t before = KeptTraceCount();
  constexpr int kWorkers = 4;
  constexpr int kRounds = 300;
  std::exception_ptr handed[kWorkers];
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([w, &handed, &wrong] {
      for (int round = 0; round < kRounds; ++round) {
        std::exception_ptr mine;
        try {
          RaiseOnWorker(w);
        } catch (...) {
          mine = std::current_exception();
        }
        RaiseAndCatchSecond();
        StackTraceList trace{};
        if (!TraceOfException(ObjectOf(mine), trace) || trace.Count < 2 ||
            RoutineAt(trace.Entries[0].Address - 1) != "RaiseOnWorker")
          ++wrong;
        handed[w] = std::move(mine);  // outlives this round: freed by a later one
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(KeptTraceCount(), before + kWorkers);
  for (std::exception_ptr& e : handed) e = nullptr;
  EXPECT_EQ(KeptTraceCount(), before);
}

// More objects alive than there are slots: the ones beyond keep their trace
// in RaiseTrace only, and nothing is lost or mixed up for the others.
TEST_F(RaiseHookTest, MoreExceptionsAliveThanSlotsFallBackToTheLatestTrace) {
  std::vector<std::exception_ptr> alive;
  for (int i = 0; i < kKeptTraceSlots + 8; ++i) {
    try {
      RaiseFirst();
    } catch (...) {
      alive.push_back(std::current_exception());
    }
  }
  EXPECT_EQ(KeptTraceCount(), kKeptTraceSlots);
  StackTraceList trace{};
  EXPECT_TRUE(TraceOfException(ObjectOf(alive.front()), trace));
  EXPECT_TRUE(TraceOfException(ObjectOf(alive.back()), trace));  // the latest, unkept
  EXPECT_FALSE(TraceOfException(ObjectOf(alive[alive.size() - 2]), trace));
  alive.clear();
  EXPECT_EQ(KeptTraceCount(), 0);
}

// One table decides class and message of every fault: the object a row
// makes is of the class the row names, with the row's message.
TEST(FaultKindTest, EveryRowMakesAnExceptionOfTheClassItNames) {
  size_t count = 0;
  const FaultKind* kinds = FaultKinds(count);
  ASSERT_GT(count, 0u);
  for (size_t i = 0; i < count; ++i) {
    const FaultKind& kind = kinds[i];
    SystemExceptionRecord record{};
    record.Signal = kind.Signal == 0 ? SIGTRAP : kind.Signal;
    record.Code = kind.Code == kAnyFaultCode ? 12345 : kind.Code;
    record.ExceptionAddress = 0x1234;
    // A row may be shadowed by an earlier one; the rows that decide are checked.
    if (&FaultKindOf(record) != &kind) continue;
    RaisedObject raised = kind.Make(record);
    ASSERT_NE(raised.Object, nullptr) << kind.ClassName;
    auto* made = static_cast<EExternal*>(raised.Object);
    EXPECT_STREQ(made->ClassName(), kind.ClassName);
    EXPECT_STREQ(SystemExceptionClassName(record), kind.ClassName);
    EXPECT_EQ(made->Message(), SystemExceptionMessage(record));
    EXPECT_EQ(made->Message().rfind(std::string(kind.What) + " at address 0000000000001234", 0), 0u)
        << made->Message();
    raised.Destroy(raised.Object);
    __cxxabiv1::__cxa_free_exception(raised.Object);
  }
  SystemExceptionRecord overflow{};
  overflow.Signal = SIGSEGV;
  overflow.StackOverflow = true;
  EXPECT_STREQ(SystemExceptionClassName(overflow), "EStackOverflow");
  SystemExceptionRecord unknown{};
  unknown.Signal = SIGTRAP;
  EXPECT_STREQ(SystemExceptionClassName(unknown), "EExternal");
  SystemExceptionRecord privileged{};
  privileged.Signal = SIGILL;
  privileged.Code = ILL_PRVOPC;
  EXPECT_STREQ(SystemExceptionClassName(privileged), "EPrivilege");
}

TEST_F(RaiseHookTest, WithoutTheCaptureLayerRaisesLeaveTheTraceAlone) {
  StopRaiseCapture();
  const StackTraceList before = Latest();
  const StackTraceList beforeWhole = StackTrace;
  EXPECT_THROW(RaiseInLevel1(1), std::runtime_error);
  EXPECT_THROW(RunFault(WriteToNull), EAccessViolation);
  const StackTraceList after = Latest();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_EQ(std::memcmp(&beforeWhole, &StackTrace, sizeof beforeWhole), 0);
}

TEST_F(RaiseHookTest, ShutDownPutsTheSlotAndTheMapperBack) {
  EXPECT_NE(OrigRaiseException, nullptr);
  EXPECT_EQ(ExceptObjMapper, &HookedObjMapper);
  StopRaiseCapture();
  StopRaiseInterception();
  EXPECT_EQ(OrigRaiseException, nullptr);
  EXPECT_EQ(PrevObjMapper, nullptr);
  EXPECT_EQ(ExceptObjMapper, &MapSystemException);
  EXPECT_EQ(RaiseNotifyProc, nullptr);

  // A notification now would only be called if a slot still led to the
  // interception.
  static int notified;
  notified = 0;
  RaiseNotifyProc = [](void*, uintptr_t, bool) { ++notified; };
  const StackTraceList before = Latest();
  EXPECT_THROW(RaiseInLevel1(1), std::runtime_error);
  std::vector<int> empty;
  EXPECT_THROW((void)empty.at(3), std::out_of_range);
  EXPECT_THROW(RunFault(WriteToNull), EAccessViolation);
  EXPECT_EQ(notified, 0);
  const StackTraceList after = Latest();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// --- The fatal path: faults that cannot be thrown still reach the report ---

// Stands in for the report written on the way out.
[[noreturn]] void ReportAndExit() {
  std::string className = "none";
  std::string message;
  uintptr_t address = 0;
  if (const SystemExceptionRecord* fatal = FatalSystemException()) {
    className = SystemExceptionClassName(*fatal);
    message = SystemExceptionMessage(*fatal);
    address = fatal->ExceptionAddress;
  } else if (std::current_exception()) {
    try {
      throw;
    } catch (const EExternal& e) {
      className = e.ClassName();
      message = e.Message();
      address = e.ExceptionAddress();
    } catch (...) {
    }
  }
  bool traced = StackTrace.Count > 0 && StackTrace.Entries[0].Address == address;
  std::fprintf(stderr, "fatal %s: %s; %s\n", className.c_str(), message.c_str(),
               traced ? "traced" : "not traced");
  std::fflush(stderr);
  _exit(3);
}

size_t (*volatile ForeignStrlen)(const char*) = std::strlen;
volatile bool StopRecursion = false;

extern "C" __attribute__((noipa)) int RecurseForever(int n) {
  volatile char pad[512];
  pad[0] = static_cast<char>(n);
  if (StopRecursion) return pad[0];
  return RecurseForever(n + 1) + pad[0];
}

extern "C" FAULTING void WriteToNullInNoexcept() noexcept { *NullPointer = 1; }

TEST_F(RaiseHookTest, FaultInAnotherModuleIsReportedOnTheWayOut) {
  EXPECT_EXIT(
      {
        std::set_terminate(ReportAndExit);
        Zero = static_cast<int>(ForeignStrlen(nullptr));
      },
      testing::ExitedWithCode(3),
      "fatal EAccessViolation: Access violation at address [0-9A-F]{16}\\. Read of address "
      "0000000000000000; traced");
}

TEST_F(RaiseHookTest, StackOverflowIsReportedOnTheWayOut) {
  EXPECT_EXIT(
      {
        std::set_terminate(ReportAndExit);
        Zero = RecurseForever(0);
      },
      testing::ExitedWithCode(3), "fatal EStackOverflow: Stack overflow at address [0-9A-F]{16}; traced");
}

TEST_F(RaiseHookTest, FaultInNoexceptCodeIsReportedOnTheWayOut) {
  EXPECT_EXIT(
      {
        std::set_terminate(ReportAndExit);
        WriteToNullInNoexcept();
      },
      testing::ExitedWithCode(3),
      "fatal EAccessViolation: Access violation at address [0-9A-F]{16}\\. Write of address "
      "0000000000000000; traced");
}

// A thread that has said nothing (a worker whose code has no handler that
// could report a fault) never turns a fault into an exception: a handler
// around it would take the fault for an ordinary failure and go on.
TEST_F(RaiseHookTest, AFaultOnAThreadThatDoesNotThrowFaultsIsFatal) {
  EXPECT_EXIT(
      {
        std::set_terminate(ReportAndExit);
        std::thread worker([] {
          try {
            RunFault(WriteToNull);
          } catch (...) {
            std::fprintf(stderr, "caught\n");
            _exit(4);
          }
        });
        worker.join();
      },
      testing::ExitedWithCode(3), "fatal EAccessViolation: Access violation");
}

// A signal that a process sends is never a fault of the code, whatever its
// number: no handler catches it, and without the fatal report it takes its
// default action.
TEST_F(RaiseHookTest, ASignalSentByAProcessIsNeverThrown) {
  EXPECT_EXIT(
      {
        try {
          kill(getpid(), SIGSEGV);
          RunFault(WriteToNull);
        } catch (...) {
          std::fprintf(stderr, "caught\n");
          _exit(4);
        }
      },
      testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace

}  // namespace crash
