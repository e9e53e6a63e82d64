// The test session's desktop keeper, a program of its own beside the test programs.
// Wine's desktop process (explorer.exe) ends about a second after the last program using the
// desktop has gone, and the next program that needs the desktop starts it again as its own child,
// handing it the unix standard error it has itself. Under a test runner that is the runner's
// output pipe: the runner then waits for the end of that program's output until the desktop
// process ends, which other programs keeping the desktop busy put off past the program's time
// limit, and a program that passed is reported as timed out. Started once per Wine session with
// its output nowhere (scripts/wine-run.sh.in, called without a program), the keeper starts the
// desktop process and stays a user of the desktop until the session is ended (wineserver -k), so
// no test program ever starts one.
//   desktop_keeper --hold   start and keep the desktop; returns at once if a keeper holds it
//   desktop_keeper --wait   waits up to a minute for the desktop to be held: 0 when it is
#include <windows.h>

#include <cstring>

namespace {

const char kHeldName[] = "korvel-desktop-keeper-held";
const char kReadyName[] = "korvel-desktop-keeper-ready";
const DWORD kWaitMs = 60000;

}  // namespace

int main(int argc, char** argv) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kReadyName);
  if (!ready) return 2;
  if (argc < 2 || std::strcmp(argv[1], "--hold") != 0)
    return WaitForSingleObject(ready, kWaitMs) == WAIT_OBJECT_0 ? 0 : 1;
  HANDLE held = CreateMutexA(nullptr, FALSE, kHeldName);
  if (!held) return 2;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;  // another keeper holds the desktop
  GetDesktopWindow();  // starts the desktop process when none runs
  SetEvent(ready);
  for (;;) Sleep(INFINITE);
}
