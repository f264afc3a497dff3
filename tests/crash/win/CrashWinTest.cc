// The crash layers of the Windows build in a running program: the import of
// RaiseException redirected in the program's own PE image, the trace of a
// raise taken from the unwind tables and named through the program's own
// line-information file (test_crash_win.RLI, written by makerli from the
// DWARF in the PE file), faults turned into exceptions by the vectored
// handler.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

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
  return Raises - before;
}

TEST(ImportHookWin, EveryThrowPassesTheRedirectedImportUntilItIsPutBack) {
  ASSERT_NE(OrigRaiseException, nullptr);
  EXPECT_EQ(OrigRaiseException, reinterpret_cast<void*>(GetProcAddress(
                                    GetModuleHandleW(L"kernel32.dll"), "RaiseException")));
  CountingNotify counting;
  EXPECT_EQ(ThrowAndCatch(), 2);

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
  EXPECT_EQ(ThrowAndCatch(), 2);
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

}  // namespace

}  // namespace crash
