// The crash layers of the Windows build in a running program: the import of
// RaiseException redirected in the program's own PE image, the trace of a
// raise taken from the unwind tables and named through the program's own
// line-information file (test_crash_win.RLI, written by makerli from the
// DWARF in the PE file), faults turned into exceptions by the vectored
// handler.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crash/CxxExceptionWin.h"
#include "crash/Exceptions.h"
#include "crash/ExceptionReportWin.h"
#include "crash/FatalReportWin.h"
#include "crash/ImportHook.h"
#include "crash/LIPrgInt.h"
#include "crash/RaiseHook.h"
#include "crash/StackCapture.h"
#include "crash/SystemExceptions.h"

namespace crash {

namespace {

#define PROBE __attribute__((noinline, noipa))

int* volatile NullPointer = nullptr;
volatile int Zero = 0;
volatile int Sunk = 0;

int ThrowLine = 0;
PROBE void Thrower(int value) {
  ThrowLine = __LINE__ + 1;
  if (value > 0) throw ERegistryException("from the thrower");
  Sunk = value;
}

PROBE void CallsThrower(int value) {
  Thrower(value);
  Sunk = Sunk + 1;
}

PROBE void Rethrower(int value) {
  try {
    CallsThrower(value);
  } catch (...) {
    Sunk = Sunk + 1;
    throw;
  }
}

int ReadLine = 0;
PROBE int ReadsNull() {
  ReadLine = __LINE__ + 1;
  int value = *NullPointer;
  return value + 1;
}

PROBE int Divides(int value) { return value / Zero; }

// The layers as sealdex starts them, for the whole test program.
class CrashLayers : public testing::Environment {
 public:
  void SetUp() override {
    StartExceptionSupport();
    StartRaiseInterception();
    StartRaiseCapture();
  }
  void TearDown() override {
    StopRaiseCapture();
    StopRaiseInterception();
    StopExceptionSupport();
  }
};
const testing::Environment* const kLayers = testing::AddGlobalTestEnvironment(new CrashLayers);

// Where the trace's entry `index` lies: its routine, source file and line.
TLocInfo EntryPlace(int index) {
  const StackEntry& entry = StackTrace.Entries[index];
  TLocInfo info;
  EXPECT_TRUE(GetLocInfo(entry.Depth == 0 ? entry.Address : entry.Address - 1, info));
  return info;
}

std::string ExpectPlace(const TLocInfo& info, const char* routine, int line) {
  EXPECT_NE(info.RoutineName.find(routine), std::string::npos) << info.RoutineName;
  EXPECT_EQ(info.UnitName, "CrashWinTest");
  EXPECT_NE(info.SourceName.find("CrashWinTest.cc"), std::string::npos) << info.SourceName;
  EXPECT_EQ(info.LineNumber, line);
  return info.RoutineName;
}

int Raises = 0;
void CountRaise(void*, uintptr_t, bool isSystem) {
  if (!isSystem) ++Raises;
}

// Counts the language raises that reach the notification while it is in force.
class CountingNotify {
 public:
  CountingNotify() : saved_(RaiseNotifyProc) { RaiseNotifyProc = CountRaise; }
  ~CountingNotify() { RaiseNotifyProc = saved_; }

 private:
  RaiseNotifyProcType saved_;
};

int ThrowAndCatch() {
  const int before = Raises;
  try {
    CallsThrower(1);
  } catch (const ERegistryException&) {
  }
  try {
    // Thrown from inside the C++ runtime's own code.
    Sunk = std::stoi(std::string("x"));
  } catch (const std::invalid_argument&) {
  }
  // Thrown once and raised again twice: only the throw is announced.
  try {
    Rethrower(1);
  } catch (const ERegistryException&) {
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const ERegistryException&) {
    }
  }
  return Raises - before;
}

TEST(ImportHookWin, EveryThrowPassesTheRedirectedImportUntilItIsPutBack) {
  ASSERT_NE(OrigRaiseException, nullptr);
  EXPECT_EQ(OrigRaiseException, reinterpret_cast<void*>(GetProcAddress(
                                    GetModuleHandleW(L"kernel32.dll"), "RaiseException")));
  CountingNotify counting;
  EXPECT_EQ(ThrowAndCatch(), 3);

  void* saved = OrigRaiseException;
  ASSERT_TRUE(UnhookImport(kRaiseModule, kRaiseProcName,
                           reinterpret_cast<void*>(&HookedRaiseException), OrigRaiseException));
  EXPECT_EQ(OrigRaiseException, nullptr);
  EXPECT_EQ(ThrowAndCatch(), 0);
  // A second hook with a set variable does nothing; a fresh one finds the slot again.
  void* busy = saved;
  EXPECT_FALSE(HookImport(kRaiseModule, kRaiseProcName,
                          reinterpret_cast<void*>(&HookedRaiseException), busy));
  ASSERT_TRUE(HookImport(kRaiseModule, kRaiseProcName,
                         reinterpret_cast<void*>(&HookedRaiseException), OrigRaiseException));
  EXPECT_EQ(OrigRaiseException, saved);
  EXPECT_EQ(ThrowAndCatch(), 3);
}

TEST(ImportHookWin, AModuleTheProgramDoesNotImportFromIsNotHooked) {
  void* old = nullptr;
  EXPECT_FALSE(HookImport("user32.dll", "RaiseException", reinterpret_cast<void*>(&Thrower), old));
  EXPECT_EQ(old, nullptr);
  EXPECT_FALSE(HookImport("kernel32.dll", "NoSuchRoutine", reinterpret_cast<void*>(&Thrower), old));
  EXPECT_EQ(old, nullptr);
}

TEST(RaiseCaptureWin, TheTraceStartsAtTheThrowerWithItsLine) {
  try {
    CallsThrower(1);
    FAIL() << "no exception";
  } catch (const ERegistryException&) {
  }
  ASSERT_GE(StackTrace.Count, 3);
  ExpectPlace(EntryPlace(0), "Thrower", ThrowLine);
  EXPECT_NE(EntryPlace(1).RoutineName.find("CallsThrower"), std::string::npos);
  // The report's text names them the same way.
  std::string text = FormatStackTrace();
  EXPECT_EQ(text.find("(NO RTLI AVAILABLE!)"), std::string::npos);
  EXPECT_NE(text.find("CrashWinTest.cc ("), std::string::npos) << text;
}

TEST(RaiseCaptureWin, ARethrowKeepsTheTraceOfTheFirstThrow) {
  try {
    Rethrower(1);
  } catch (const ERegistryException&) {
  }
  ExpectPlace(EntryPlace(0), "Thrower", ThrowLine);

  std::exception_ptr kept;
  try {
    CallsThrower(1);
  } catch (...) {
    kept = std::current_exception();
  }
  try {
    std::rethrow_exception(kept);
  } catch (const ERegistryException&) {
  }
  ExpectPlace(EntryPlace(0), "Thrower", ThrowLine);
}

TEST(RaiseCaptureWin, EachThreadKeepsItsOwnTrace) {
  try {
    CallsThrower(1);
  } catch (const ERegistryException&) {
  }
  const uintptr_t mine = StackTrace.Entries[0].Address;
  std::string otherRoutine;
  std::thread other([&] {
    try {
      Sunk = Divides(3);
    } catch (const EDivByZero&) {
      otherRoutine = EntryPlace(0).RoutineName;
    }
  });
  other.join();
  EXPECT_NE(otherRoutine.find("Divides"), std::string::npos) << otherRoutine;
  EXPECT_EQ(StackTrace.Entries[0].Address, mine);
}

TEST(SystemExceptionsWin, ANullReadBecomesAnAccessViolationAtTheFaultingInstruction) {
  std::string message;
  std::string className;
  try {
    Sunk = ReadsNull();
    FAIL() << "no fault";
  } catch (const EAccessViolation& e) {
    message = e.what();
    className = e.ClassName();
    ExpectPlace(EntryPlace(0), "ReadsNull", ReadLine);
    EXPECT_EQ(StackTrace.Entries[0].Address, e.ExceptionAddress());
    EXPECT_EQ(StackTrace.Entries[0].Depth, 0u);
  }
  EXPECT_EQ(className, "EAccessViolation");
  EXPECT_EQ(message.rfind("Access violation at address ", 0), 0u) << message;
  EXPECT_NE(message.find(". Read of address 0000000000000000"), std::string::npos) << message;
}

TEST(SystemExceptionsWin, FaultKindsByExceptionCode) {
  try {
    Sunk = Divides(7);
    FAIL() << "no fault";
  } catch (const EDivByZero& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Division by zero at address ", 0), 0u) << e.what();
    EXPECT_NE(EntryPlace(0).RoutineName.find("Divides"), std::string::npos);
  }
  struct Case {
    DWORD code;
    const char* className;
  } cases[] = {
      {EXCEPTION_ACCESS_VIOLATION, "EAccessViolation"},
      {EXCEPTION_INT_DIVIDE_BY_ZERO, "EDivByZero"},
      {EXCEPTION_INT_OVERFLOW, "EIntOverflow"},
      {EXCEPTION_PRIV_INSTRUCTION, "EPrivilege"},
      {EXCEPTION_ILLEGAL_INSTRUCTION, "EIllegalInstruction"},
      {EXCEPTION_FLT_DIVIDE_BY_ZERO, "EZeroDivide"},
      {EXCEPTION_FLT_INVALID_OPERATION, "EInvalidOp"},
      {EXCEPTION_STACK_OVERFLOW, "EStackOverflow"},
      {0xE0001234, "EExternal"},
  };
  for (const Case& c : cases) {
    EXCEPTION_RECORD exception{};
    exception.ExceptionCode = c.code;
    CONTEXT context{};
    EXPECT_STREQ(SystemExceptionClassName(SystemExceptionRecordOf(exception, context)),
                 c.className)
        << std::hex << c.code;
  }
}

// --- The trace belongs to its exception ---

// What the runtime hands to RaiseException for each language raise, read
// after the hook has done its part: the raise goes on to this recorder in
// place of kernel32's routine.
struct RecordedRaise {
  uint64_t exceptionClass = 0;
  void* thrown = nullptr;  // the object it leads to
  int handlerCount = 0;    // a thrown object's own header only
  RaiseDestroyType destroy = nullptr;
};
std::vector<RecordedRaise> Recorded;
void* RealRaiseException = nullptr;

void WINAPI RecordRaise(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* arguments) {
  if (code == kLanguageRaiseCode && count >= 1) {
    auto* unwind = reinterpret_cast<_Unwind_Exception*>(arguments[0]);
    RecordedRaise raise;
    raise.exceptionClass = unwind->exception_class;
    raise.thrown = ThrownObjectOf(unwind);
    if (raise.exceptionClass == kPrimaryExceptionClass) {
      raise.handlerCount = HeaderOfUnwind(unwind)->handlerCount;
      raise.destroy = HeaderOfUnwind(unwind)->exceptionDestructor;
    }
    Recorded.push_back(raise);
  }
  reinterpret_cast<void(WINAPI*)(DWORD, DWORD, DWORD, const ULONG_PTR*)>(RealRaiseException)(
      code, flags, count, arguments);
}

class RecordingRaises {
 public:
  RecordingRaises() {
    Recorded.clear();
    RealRaiseException = OrigRaiseException;
    OrigRaiseException = reinterpret_cast<void*>(&RecordRaise);
  }
  ~RecordingRaises() { OrigRaiseException = RealRaiseException; }
};

// Thrown with a destructor of the test's own, which counts its calls.
struct ProbeError {
  int value;
};
int ProbeDestroyed = 0;
void DestroyProbe(void*) { ++ProbeDestroyed; }

PROBE void ThrowProbe(int value) {
  void* object = __cxxabiv1::__cxa_allocate_exception(sizeof(ProbeError));
  new (object) ProbeError{value};
  __cxxabiv1::__cxa_throw(object, const_cast<std::type_info*>(&typeid(ProbeError)), DestroyProbe);
}

// The header as the runtime fills it, field by field, in the three ways an
// object is raised: the layout the hook relies on, read back.
TEST(ExceptionHeaderWin, TheRuntimeFillsTheHeaderAsDeclared) {
  ProbeDestroyed = 0;
  const int32_t keptBefore = KeptTraceCount();
  std::exception_ptr stored;
  const void* object = nullptr;
  {
    RecordingRaises recording;
    try {
      try {
        ThrowProbe(7);
      } catch (ProbeError& e) {
        object = &e;
        CxaException* header = HeaderOfThrown(&e);
        EXPECT_TRUE(*header->exceptionType == typeid(ProbeError));
        EXPECT_EQ(header->handlerCount, 1);
        EXPECT_EQ(header->unwindHeader.exception_class, kPrimaryExceptionClass);
        EXPECT_TRUE(IsKeptTraceDestroyer(header->exceptionDestructor));
        throw;
      }
    } catch (ProbeError&) {
      stored = std::current_exception();
    }
    try {
      std::rethrow_exception(stored);
    } catch (ProbeError& e) {
      EXPECT_EQ(&e, object);
    }
  }
  ASSERT_EQ(Recorded.size(), 3u);
  // The throw: a fresh header, its destructor handed over for a kept trace.
  EXPECT_EQ(Recorded[0].exceptionClass, kPrimaryExceptionClass);
  EXPECT_EQ(Recorded[0].thrown, object);
  EXPECT_EQ(Recorded[0].handlerCount, 0);
  EXPECT_TRUE(IsKeptTraceDestroyer(Recorded[0].destroy));
  // throw;: the same header, its count negated, its destructor as it was.
  EXPECT_EQ(Recorded[1].exceptionClass, kPrimaryExceptionClass);
  EXPECT_EQ(Recorded[1].thrown, object);
  EXPECT_EQ(Recorded[1].handlerCount, -1);
  EXPECT_EQ(Recorded[1].destroy, Recorded[0].destroy);
  // rethrow_exception: a dependent header that leads to the same object.
  EXPECT_EQ(Recorded[2].exceptionClass, kDependentExceptionClass);
  EXPECT_EQ(Recorded[2].thrown, object);

  EXPECT_EQ(KeptTraceCount(), keptBefore + 1);
  EXPECT_EQ(ProbeDestroyed, 0);
  stored = nullptr;
  EXPECT_EQ(ProbeDestroyed, 1);
  EXPECT_EQ(KeptTraceCount(), keptBefore);

  // Without the capture layer the header keeps the thrower's own destructor.
  StopRaiseCapture();
  {
    RecordingRaises recording;
    try {
      ThrowProbe(8);
    } catch (ProbeError& e) {
      EXPECT_EQ(HeaderOfThrown(&e)->exceptionDestructor, &DestroyProbe);
    }
  }
  StartRaiseCapture();
  ASSERT_EQ(Recorded.size(), 1u);
  EXPECT_EQ(Recorded[0].destroy, &DestroyProbe);
  EXPECT_EQ(ProbeDestroyed, 2);
}

PROBE void RaiseFirst() { throw std::runtime_error("first"); }

PROBE void RaiseSecond() { throw std::logic_error("second"); }

PROBE void FaultFirst() {
  Sunk = *NullPointer;
  Sunk = Sunk + 1;
}

#include "../KeptTraceScenarios.inc"

const void* ObjectOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return dynamic_cast<const void*>(&e);
  }
}

std::string RoutineOf(const StackEntry& entry) {
  TLocInfo info;
  if (!GetLocInfo(entry.Depth == 0 ? entry.Address : entry.Address - 1, info)) return "?";
  return info.RoutineName;
}

bool Names(const std::string& routine, const char* name) {
  return routine.find(name) != std::string::npos;
}

struct KeptCase {
  const char* name;
  std::exception_ptr (*run)();  // leaves the exception to look at, after other raises
  const char* raisedIn;         // the routine that raised it
  bool fault;                   // entry 0 is the faulting instruction itself
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptTraceWin : public testing::TestWithParam<KeptCase> {};

TEST_P(KeptTraceWin, TheTraceIsTheOneTakenAtItsOwnRaise) {
  const KeptCase& c = GetParam();
  const int32_t before = KeptTraceCount();
  {
    std::exception_ptr error = c.run();
    ASSERT_TRUE(error);
    EXPECT_EQ(KeptTraceCount(), before + 1);
    StackTraceList trace{};
    ASSERT_TRUE(TraceOfException(ObjectOf(error), trace));
    ASSERT_GE(trace.Count, 2);
    EXPECT_TRUE(Names(RoutineOf(trace.Entries[0]), c.raisedIn)) << RoutineOf(trace.Entries[0]);
    EXPECT_EQ(trace.Entries[0].Depth == 0, c.fault);
    // The thread's latest capture is another raise's: the trace did not come
    // from there.
    EXPECT_TRUE(Names(RoutineOf(StackTrace.Entries[0]), "RaiseSecond"))
        << RoutineOf(StackTrace.Entries[0]);
  }
  // Gone with its object.
  EXPECT_EQ(KeptTraceCount(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Kept, KeptTraceWin,
    testing::Values(
        KeptCase{"caught_then_another_in_its_handler", CaughtThenAnotherInItsHandler, "RaiseFirst",
                 false},
        KeptCase{"stored_and_rethrown_later", StoredAndRethrownLater, "RaiseFirst", false},
        KeptCase{"rethrown_on_another_thread", RethrownOnAnotherThread, "RaiseFirst", false},
        KeptCase{"rethrown_by_a_throw_statement", RethrownByAThrowStatement, "RaiseFirst", false},
        KeptCase{"raised_while_another_unwinds", RaisedWhileAnotherUnwinds, "RaiseFirst", false},
        KeptCase{"fault_then_a_raise", FaultThenARaise, "FaultFirst", true}),
    [](const testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

// Each object's destructor runs once, when the last holder lets go, and its
// slot comes back then; a thrown value without a destructor (the runtime
// gives none for an int) is kept and let go the same way.
struct CountedError : std::runtime_error {
  static inline int Destroyed = 0;
  CountedError() : std::runtime_error("counted") {}
  CountedError(const CountedError&) = default;
  ~CountedError() override { ++Destroyed; }
};

PROBE void ThrowCounted() { throw CountedError(); }
PROBE void ThrowInt() { throw 42; }

TEST(KeptTraceWin, TheObjectIsDestroyedOnceAndItsSlotFreedWithIt) {
  const int32_t before = KeptTraceCount();
  CountedError::Destroyed = 0;
  std::exception_ptr held;
  try {
    try {
      ThrowCounted();
    } catch (CountedError&) {
      throw;
    }
  } catch (CountedError&) {
    held = std::current_exception();
  }
  std::exception_ptr copy = held;
  std::thread([copy] {
    for (int i = 0; i < 2; ++i) {
      try {
        std::rethrow_exception(copy);
      } catch (CountedError&) {
      }
    }
  }).join();
  EXPECT_EQ(KeptTraceCount(), before + 1);
  EXPECT_EQ(CountedError::Destroyed, 0);
  copy = nullptr;
  EXPECT_EQ(CountedError::Destroyed, 0);
  held = nullptr;
  EXPECT_EQ(CountedError::Destroyed, 1);
  EXPECT_EQ(KeptTraceCount(), before);

  try {
    ThrowInt();
  } catch (int& value) {
    EXPECT_EQ(value, 42);
    EXPECT_EQ(KeptTraceCount(), before + 1);
    EXPECT_TRUE(IsKeptTraceDestroyer(HeaderOfThrown(&value)->exceptionDestructor));
    StackTraceList trace{};
    ASSERT_TRUE(TraceOfException(&value, trace));
    EXPECT_TRUE(Names(RoutineOf(trace.Entries[0]), "ThrowInt"));
  }
  EXPECT_EQ(KeptTraceCount(), before);
}

// Threads raising at once, each keeping an exception across other raises
// and handing it to the next round: every trace is its own raise's, and
// every slot comes back when the objects go.
PROBE void RaiseOnWorker(int worker) { throw std::runtime_error("worker " + std::to_string(worker)); }

TEST(KeptTraceWin, TracesStayWithTheirObjectsAcrossThreads) {
  const int32_t before = KeptTraceCount();
  constexpr int kWorkers = 4;
  constexpr int kRounds = 100;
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
            !Names(RoutineOf(trace.Entries[0]), "RaiseOnWorker"))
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
// in the thread's latest only, and a rethrow of one of them takes no slot
// that has come free since.
TEST(KeptTraceWin, MoreExceptionsAliveThanSlotsFallBackToTheLatestTrace) {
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
  try {
    try {
      RaiseFirst();  // every slot taken
    } catch (...) {
      alive.erase(alive.begin());
      throw;
    }
  } catch (...) {
    alive.push_back(std::current_exception());
  }
  try {
    std::rethrow_exception(alive.back());
  } catch (...) {
  }
  EXPECT_EQ(KeptTraceCount(), kKeptTraceSlots - 1);
  alive.clear();
  EXPECT_EQ(KeptTraceCount(), 0);
}

}  // namespace

}  // namespace crash
