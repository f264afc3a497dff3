#include "crash/RaiseHook.h"
#include "shell/Main.h"

namespace {

// The crash reporter's layers around the whole run: fault exceptions first,
// then the interception of raises, then their capture; put back in reverse
// order when main returns.
struct CrashLayers {
  CrashLayers() {
    crash::StartExceptionSupport();
    crash::StartRaiseInterception();
    crash::StartRaiseCapture();
  }
  ~CrashLayers() {
    crash::StopRaiseCapture();
    crash::StopRaiseInterception();
    crash::StopExceptionSupport();
  }
};

}  // namespace

int main(int argc, char** argv) {
  CrashLayers crashLayers;
  return shell::RunSealdex(argc, argv);
}
