// report_probe MODE BUTTON: a Qt program with the crash layers and the
// exception handler installed as sealdex has them. An event handler of a
// running application raises (or faults) for real, in the way MODE names,
// and a watcher answers the error dialog with BUTTON ("terminate" or
// "continue"). Modes:
//   raise     our own throw
//   stoi      std::stoi("x"): the throw happens inside libstdc++
//   join      std::thread::join on a thread that is not running
//   spawn     std::thread whose pthread_create fails (no address space left)
//   slot      our throw in a slot that Qt calls for a timer's signal
//   alloc     std::bad_alloc out of operator new
//   read      a read through a null pointer
//   write     a write through a null pointer
//   divide    an integer division by zero
//   foreign   a fault inside the C library, called from the handler
//   garbage   a fault inside the C library while rbp holds garbage
//   overflow  the main thread's stack runs out
//   overflow2 a second thread's stack runs out
//   nested    the chained raise notification raises during the first
//             capture; two raises, both answered with BUTTON
// It prints "expect ROUTINE FIRST LAST" at start (our routine that the trace
// must name, with the range of its source lines that may be named), "dialog"
// each time the dialog shows, and "went on" when the event loop runs again
// after the last report, and "stacked" should two error dialogs ever be up
// at once. A fault that cannot be thrown ends the program through the fatal
// report, whose reporter process shows its own dialog (answered when the
// environment says SEALDEX_TEST_ANSWER_CRASH_DIALOG).
//
// Every run also honours SEALDEX_TEST_INJECT_CRASH (crash/CrashInjection.h),
// so that the fatal cases of the real programs can be run on the probe too.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include "crash/ErrorDialog.h"
#include "crash/ExceptionReport.h"
#include "crash/Exceptions.h"
#include "crash/FatalReport.h"
#include "crash/RaiseHook.h"
#include "platform/QtMessageBox.h"
#include "shell/Application.h"

// The faults are meant: the sanitizer must not stop them first.
#define PROBE __attribute__((noipa, no_sanitize("undefined", "address")))

int* volatile NullPointer = nullptr;
volatile int Zero = 0;
volatile int Sunk = 0;

PROBE void ProbeSink() { Sunk = Sunk + 1; }

constexpr int kRaiseFirst = __LINE__ + 1;
PROBE void ProbeRaise() {
  throw crash::ERegistryException("Invalid data type for ''");
}
constexpr int kRaiseLast = __LINE__ - 1;

constexpr int kStoiFirst = __LINE__ + 1;
PROBE void ProbeStoi() {
  ProbeSink();
  Sunk = std::stoi(std::string("x"));
  ProbeSink();
}
constexpr int kStoiLast = __LINE__ - 1;

constexpr int kJoinFirst = __LINE__ + 1;
PROBE void ProbeJoin() {
  std::thread idle;
  idle.join();
  ProbeSink();
}
constexpr int kJoinLast = __LINE__ - 1;

// Leaves no room for a new thread's stack, so that pthread_create fails; the
// limit is put back before the error goes on to the report.
constexpr int kSpawnFirst = __LINE__ + 1;
PROBE void ProbeSpawn() {
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  rlimit tight = saved;
  tight.rlim_cur = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    unsigned long pages = 0;
    if (std::fscanf(statm, "%lu", &pages) == 1) tight.rlim_cur = (pages + 256) * 4096;
    std::fclose(statm);
  }
  setrlimit(RLIMIT_AS, &tight);
  try {
    std::thread worker([] {});
    worker.join();
  } catch (...) {
    setrlimit(RLIMIT_AS, &saved);
    throw;
  }
  setrlimit(RLIMIT_AS, &saved);
  ProbeSink();
}
constexpr int kSpawnLast = __LINE__ - 1;

constexpr int kSlotFirst = __LINE__ + 1;
PROBE void ProbeSlot() {
  throw crash::ERegistryException("Raised in a slot");
}
constexpr int kSlotLast = __LINE__ - 1;

constexpr int kAllocFirst = __LINE__ + 1;
PROBE void ProbeAlloc() {
  ProbeSink();
  void* huge = ::operator new(size_t{1} << 50);
  ::operator delete(huge);
  ProbeSink();
}
constexpr int kAllocLast = __LINE__ - 1;

// Each calls on after the fault, so that the fault lies inside the routine.
constexpr int kReadFirst = __LINE__ + 1;
PROBE void ProbeRead() {
  Sunk = *NullPointer;
  ProbeSink();
}
constexpr int kReadLast = __LINE__ - 1;

constexpr int kWriteFirst = __LINE__ + 1;
PROBE void ProbeWrite() {
  *NullPointer = 1;
  ProbeSink();
}
constexpr int kWriteLast = __LINE__ - 1;

constexpr int kDivideFirst = __LINE__ + 1;
PROBE void ProbeDivide() {
  Sunk = 100 / Zero;
  ProbeSink();
}
constexpr int kDivideLast = __LINE__ - 1;

// Called through a pointer the compiler cannot see through, so the fault
// happens inside the C library.
size_t (*volatile ForeignStrlen)(const char*) = std::strlen;

constexpr int kForeignFirst = __LINE__ + 1;
PROBE void ProbeForeign() {
  std::printf("%zu\n", ForeignStrlen(nullptr));
  ProbeSink();
}
constexpr int kForeignLast = __LINE__ - 1;

// The C library faults while rbp holds an address far outside any stack, as
// it does when library code uses rbp for data.
constexpr int kGarbageFirst = __LINE__ + 1;
PROBE void ProbeGarbage() {
  size_t (*strlen)(const char*) = ForeignStrlen;
  asm volatile(
      "push %%rbp\n\t"
      "sub $8, %%rsp\n\t"
      "movabs $0x7fffff000000, %%rbp\n\t"
      "xor %%edi, %%edi\n\t"
      "call *%0\n\t"
      "add $8, %%rsp\n\t"
      "pop %%rbp\n\t"
      :
      : "r"(strlen)
      : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory", "cc");
  ProbeSink();
}
constexpr int kGarbageLast = __LINE__ - 1;

constexpr int kOverflowFirst = __LINE__ + 1;
PROBE int ProbeOverflow(int depth) {
  volatile char room[1024];
  room[0] = static_cast<char>(depth);
  if (Zero == 0) return ProbeOverflow(depth + 1) + room[0];
  return room[0];
}
constexpr int kOverflowLast = __LINE__ - 1;

PROBE void ProbeOverflowInThread() {
  std::thread worker([] { ProbeOverflow(0); });
  worker.join();
}

// Raises once, from inside the first capture, as a chained notification may.
bool NotifyArmed = true;
void ProbeChainedNotify(void*, uintptr_t, bool) {
  if (!NotifyArmed) return;
  NotifyArmed = false;
  throw std::runtime_error("Raised during the capture");
}

struct ProbeMode {
  const char* name;
  void (*raise)();
  const char* routine;  // as the line-information file names it
  int first;
  int last;
  int raises;
};

const ProbeMode kModes[] = {
    {"raise", ProbeRaise, "ProbeRaise()", kRaiseFirst, kRaiseLast, 1},
    {"stoi", ProbeStoi, "ProbeStoi()", kStoiFirst, kStoiLast, 1},
    {"join", ProbeJoin, "ProbeJoin()", kJoinFirst, kJoinLast, 1},
    {"spawn", ProbeSpawn, "ProbeSpawn()", kSpawnFirst, kSpawnLast, 1},
    {"slot", nullptr, "ProbeSlot()", kSlotFirst, kSlotLast, 1},
    {"alloc", ProbeAlloc, "ProbeAlloc()", kAllocFirst, kAllocLast, 1},
    {"read", ProbeRead, "ProbeRead()", kReadFirst, kReadLast, 1},
    {"write", ProbeWrite, "ProbeWrite()", kWriteFirst, kWriteLast, 1},
    {"divide", ProbeDivide, "ProbeDivide()", kDivideFirst, kDivideLast, 1},
    {"foreign", ProbeForeign, "ProbeForeign()", kForeignFirst, kForeignLast, 1},
    {"garbage", ProbeGarbage, "ProbeGarbage()", kGarbageFirst, kGarbageLast, 1},
    {"overflow", [] { ProbeOverflow(0); }, "ProbeOverflow(int)", kOverflowFirst, kOverflowLast,
     1},
    {"overflow2", ProbeOverflowInThread, "ProbeOverflow(int)", kOverflowFirst, kOverflowLast, 1},
    {"nested", ProbeRaise, "ProbeRaise()", kRaiseFirst, kRaiseLast, 2},
};

// The object whose event handler lets the exception escape.
class ProbeRaiser : public QObject {
  Q_OBJECT

 public:
  explicit ProbeRaiser(const ProbeMode& mode) : mode_(mode) {}
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    mode_.raise();
    ProbeSink();
    return true;
  }

 private:
  const ProbeMode& mode_;
};

int main(int argc, char** argv) {
  if (crash::IsCrashReporterCall(argc, argv)) return crash::RunCrashReporter(argc, argv);
  const ProbeMode* mode = nullptr;
  for (const ProbeMode& m : kModes)
    if (argc > 1 && std::strcmp(argv[1], m.name) == 0) mode = &m;
  std::string button = argc > 2 ? argv[2] : "";
  if (!mode || (button != "terminate" && button != "continue")) {
    std::fprintf(stderr, "usage: report_probe MODE terminate|continue\n");
    return 2;
  }
  crash::StartExceptionSupport();
  crash::StartRaiseInterception();
  if (std::strcmp(mode->name, "nested") == 0) crash::RaiseNotifyProc = ProbeChainedNotify;
  crash::StartRaiseCapture();
  crash::StartFatalReport();

  std::unique_ptr<shell::TApplication> app = shell::CreateApplication(argc, argv);
  crash::TAppExceptionHandler handler;
  crash::InstallExceptionHandler(*app, handler);
  platform::InstallQtMessageBox();

  std::printf("expect %s %d %d\n", mode->routine, mode->first, mode->last);
  std::fflush(stdout);

  ProbeRaiser raiser(*mode);
  QTimer slotTimer;
  slotTimer.setSingleShot(true);
  QObject::connect(&slotTimer, &QTimer::timeout, &raiser, [] {
    ProbeSlot();
    ProbeSink();
  });
  for (int i = 0; i < mode->raises; ++i) {
    if (mode->raise)
      QCoreApplication::postEvent(&raiser, new QEvent(QEvent::User));
    else
      slotTimer.start(0);
  }

  int answered = 0;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    int visible = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (dynamic_cast<crash::TErrorDialog*>(widget) && widget->isVisible()) ++visible;
    if (visible > 1) std::printf("stacked\n");
    auto* dialog = dynamic_cast<crash::TErrorDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    std::printf("dialog\n");
    std::fflush(stdout);
    dialog->findChild<QPushButton*>(button == "terminate" ? "1003" : "1004")->click();
    if (++answered == mode->raises) {
      QTimer::singleShot(0, [&] {
        std::printf("went on\n");
        std::fflush(stdout);
        app->exit(0);
      });
    }
  });
  watcher.start(20);
  // A probe that hangs is a failure, not a wait.
  QTimer::singleShot(10000, [&] { app->exit(3); });
  int code = app->exec();

  app->OnException = nullptr;
  crash::StopFatalReport();
  crash::StopRaiseCapture();
  crash::StopRaiseInterception();
  crash::StopExceptionSupport();
  return code;
}

#include "ReportProbe.moc"
