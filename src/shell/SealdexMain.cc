#include "crash/FatalReport.h"
#include "shell/Main.h"

int main(int argc, char** argv) {
  // Started by a crashed run of this program: it reports that run's error.
  if (crash::IsCrashReporterCall(argc, argv)) return crash::RunCrashReporter(argc, argv);
  // The crash reporter's layers around the whole run.
  crash::CrashLayers crashLayers;
  return shell::RunSealdex(argc, argv);
}
