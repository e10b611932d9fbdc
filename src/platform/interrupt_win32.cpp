#include "platform/interrupt.h"

#include "platform/console.h"
#include "platform/interrupt_registry.h"
#include "platform/win32_support.h"

namespace vrk {
namespace {

// Exit codes as on POSIX systems, 128 + the signal number: Ctrl-C and
// Ctrl-Break interrupt (130), a closed console hangs up (129), a logoff or
// shutdown terminates (143).
DWORD ExitCodeFor(DWORD AEvent) {
  switch (AEvent) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return 130;
    case CTRL_CLOSE_EVENT: return 129;
    default: return 143;
  }
}

// The system calls this on a thread of its own. The program ends here
// without running destructors or library clean-up while other threads are
// still working, as _exit does on POSIX systems.
BOOL WINAPI OnConsoleEvent(DWORD AEvent) {
  if (!interrupt::BeginInterrupt()) {
    // A second event while the first is being handled: wait for the end.
    Sleep(INFINITE);
  }
  interrupt::ForEachClaimedPath([](const wchar_t* APath) { DeleteFileW(win32::ApiPath(APath).c_str()); });
  interrupt::ForEachClaimedPath([](const wchar_t* APath) { RemoveDirectoryW(win32::ApiPath(APath).c_str()); });
  RestoreConsoleAfterInterrupt();
  TerminateProcess(GetCurrentProcess(), ExitCodeFor(AEvent));
  return TRUE;
}

}  // namespace

// A program started with Ctrl-C ignored (as by a parent that ignores it)
// keeps ignoring it: the system does not pass ignored events to handlers.
void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace vrk
