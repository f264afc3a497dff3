// Deliberate crashes for the tests of the fatal report, run in the real
// programs: the environment variable SEALDEX_TEST_INJECT_CRASH, read once at
// start-up, names what goes wrong and where, as KIND@WHEN with an optional
// "+report" (the fatal report itself faults once on the way). It only ever
// ends the process that it is given to, as the error it names would.
//
//   KIND  segv       a write through a null pointer in the program's code
//         abort      abort()
//         throw      an exception that nothing catches
//         kill       SIGSEGV sent to the process by another one (kill(1))
//         rsp        a fault with the stack pointer ruined
//         two        two threads fault at the same moment
//         heap       a fault inside malloc while it holds its arena's lock
//                    (a corrupted free list, as heap corruption leaves it)
//         heapcheck  glibc's own check of that list aborts, the lock held
//         heaptwo    "heap" on one thread while another faults at the same
//                    moment, both on one arena
//   WHEN  start      at once, on the thread that starts the program
//         thread     at once, on a new thread
//         delay:MS   on a new thread, MS milliseconds after start-up
//         file:N     at the Nth file operation, on whichever thread makes it
#pragma once

namespace crash {

// Reads the variable and arms what it names. Called by StartFatalReport.
void ArmCrashInjection();

// A write through a null pointer (the fault of "segv").
void FaultForTest();

}  // namespace crash
