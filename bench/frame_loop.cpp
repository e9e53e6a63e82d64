// The cost of the frame loop itself. An empty frame (pump, clear, flip) of a 640 x 480 window,
// the vertical-blank wait off, running while inactive, on the back screen and on the front
// screen, with the Direct3D device and in software mode, beside a plain Direct3D 9 windowed
// loop of the same size and presentation interval (clear, present, drain the queue with
// PeekMessage; its WM_PAINT presents between BeginPaint and EndPaint). The plain loop runs on a
// thread of its own with its own window and device, so that neither loop's window sees the
// other's messages; the rounds alternate, so that the machine's changes of speed reach all
// alike. Then the pump calls of the library's frames (median and largest), and the processor
// time of the viewer (Quillmere.exe, beside this program) while it waits for input after its
// first frame.
// Run by hand: cd build && ./wine-run bench_frame_loop.exe [frames | viewer]
#include <windows.h>
#include <d3d9.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "graphics/device/d3d_calls.h"
#include "korvel.h"
#include "screen_read.h"
#include "system/base/system_hooks.h"

namespace {

const int kWidth = 640, kHeight = 480, kRounds = 3;

// ---- The plain Direct3D 9 loop, on its own thread ----

struct PLAIN_LOOP {
  HANDLE start, done;  // auto-reset events: run one round / the round ran
  int frames;
  double seconds;      // the last round's time
  std::vector<double> drains, presents;  // every frame's milliseconds: the queue's drain, Present
  bool ready;
};
PLAIN_LOOP Plain;
IDirect3DDevice9* PlainDevice;
D3DPRESENT_PARAMETERS LibraryParams;  // those of the library's swap chain, once seen
bool LibraryParamsSeen;

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    if (PlainDevice != nullptr) PlainDevice->Present(nullptr, nullptr, nullptr, nullptr);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void DrainQueue() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

DWORD WINAPI PlainThread(void*) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = PlainWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = "bench_frame_loop_plain";
  RegisterClassA(&wc);
  RECT frame = {0, 0, kWidth, kHeight};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowA(wc.lpszClassName, "plain Direct3D 9", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, wc.hInstance,
                              nullptr);
  // d3d9.dll by name, as the library loads it.
  typedef IDirect3D9*(WINAPI * CREATE9)(UINT);
  HMODULE module = LoadLibraryA("d3d9.dll");
  CREATE9 create = module != nullptr ? (CREATE9)(void*)GetProcAddress(module, "Direct3DCreate9") : nullptr;
  IDirect3D9* d3d = create != nullptr ? create(D3D_SDK_VERSION) : nullptr;
  // The library's own presentation parameters where its device was seen, on this window.
  D3DPRESENT_PARAMETERS params = {};
  if (LibraryParamsSeen) {
    params = LibraryParams;
  } else {
    params.BackBufferWidth = kWidth;
    params.BackBufferHeight = kHeight;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_COPY;
    params.Windowed = TRUE;
    params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  }
  params.hDeviceWindow = window;
  IDirect3DDevice9* device = nullptr;
  if (window != nullptr && d3d != nullptr)
    d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params,
                      &device);
  PlainDevice = device;
  Plain.ready = device != nullptr;
  SetEvent(Plain.done);
  while (WaitForSingleObject(Plain.start, INFINITE) == WAIT_OBJECT_0 && Plain.frames > 0) {
    DrainQueue();
    double begin = Seconds();
    for (int i = 0; i < Plain.frames; i++) {
      double drain = Seconds();
      DrainQueue();
      double clear = Seconds();
      device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(12, 12, 24), 1.0f, 0);
      double present = Seconds();
      device->Present(nullptr, nullptr, nullptr, nullptr);
      double end = Seconds();
      Plain.drains.push_back((clear - drain) * 1000.0);
      Plain.presents.push_back((end - present) * 1000.0);
    }
    Plain.seconds = Seconds() - begin;
    SetEvent(Plain.done);
  }
  PlainDevice = nullptr;
  if (device != nullptr) device->Release();
  if (d3d != nullptr) d3d->Release();
  if (window != nullptr) DestroyWindow(window);
  return 0;
}

// Frames per second of one plain round.
double RunPlainRound(int frames) {
  Plain.frames = frames;
  SetEvent(Plain.start);
  WaitForSingleObject(Plain.done, INFINITE);
  return frames / Plain.seconds;
}

// ---- The library's empty frame ----

// Each step of a frame and the platform's calls inside it, in milliseconds per frame: the pump
// (its per-frame services apart from its message loop), the clear (the device's Clear calls
// inside) and the flip (the swap chain's Present inside).
enum { STEP_PUMP, STEP_SERVICES, STEP_CLEAR, STEP_DEVICE_CLEAR, STEP_FLIP, STEP_PRESENT, STEP_COUNT };
const char* const kStepNames[STEP_COUNT] = {"pump call", "  its frame services", "clear", "  Direct3D Clear",
                                            "flip", "  Direct3D Present"};
double StepSeconds[STEP_COUNT];  // the current frame's
DEVICE_CALL_TABLE CallsBelow;
SYSTEM_HOOKS HooksBelow;

template <int step, class F>
auto Timed(F call) {
  double begin = Seconds();
  auto result = call();
  StepSeconds[step] += Seconds() - begin;
  return result;
}

HRESULT TimedClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  return Timed<STEP_DEVICE_CLEAR>([&] { return CallsBelow.DeviceClear(count, rects, flags, color, z, stencil); });
}

HRESULT TimedPresent(IDirect3DSwapChain9* chain, const RECT* source, const RECT* dest, HWND window,
                     const RGNDATA* region, DWORD flags) {
  return Timed<STEP_PRESENT>([&] { return CallsBelow.SwapChainPresent(chain, source, dest, window, region, flags); });
}

void TimedFrameServices() {
  Timed<STEP_SERVICES>([] {
    HooksBelow.frameServices();
    return 0;
  });
}

// Puts the timing layers between the library and the device's calls and the pump's services.
void InstallStepTimers() {
  CallsBelow = DeviceCalls;
  DeviceCalls.DeviceClear = TimedClear;
  DeviceCalls.SwapChainPresent = TimedPresent;
  GetSystemHooks(&HooksBelow);
  SYSTEM_HOOKS hooks = HooksBelow;
  if (hooks.frameServices != nullptr) hooks.frameServices = TimedFrameServices;
  SetSystemHooks(&hooks);
}

void RemoveStepTimers() {
  DeviceCalls = CallsBelow;
  SetSystemHooks(&HooksBelow);
}

struct LOOP_RESULT {
  std::vector<double> rates[2];  // frames per second per round: back screen, front screen
  std::vector<double> steps[2][STEP_COUNT];  // every frame's milliseconds per step
};

bool StartLibrary(int device) {
  SetHardwareRenderingWanted(device);
  ChangeWindowMode(1);
  EnableLogFile(0);
  SetRunWhileInactive(1);
  AllowMultipleInstances(1);
  SetScreenMode(kWidth, kHeight, 32, 60);
  SetVSyncWait(0);  // before the start: the device is made without a presentation interval
  if (InitLibrary() != 0) return false;
  SetVSyncWait(0);
  return true;
}

// One round of empty frames on a target; frames per second, every step's time kept. The step
// timers cost a few counter reads a frame, which the frame rate includes.
double RunLibraryRound(int target, int frames, std::vector<double> steps[STEP_COUNT]) {
  SelectDrawTarget(target);
  for (int i = 0; i < 10; i++) {  // warm-up
    PumpWindowMessagesLocked();
    ClearDrawTarget(nullptr);
    FlipScreenBuffers();
  }
  double begin = Seconds();
  for (int i = 0; i < frames; i++) {
    for (double& step : StepSeconds) step = 0;
    Timed<STEP_PUMP>(PumpWindowMessagesLocked);
    Timed<STEP_CLEAR>([] { return ClearDrawTarget(nullptr); });
    Timed<STEP_FLIP>(FlipScreenBuffers);
    for (int s = 0; s < STEP_COUNT; s++) steps[s].push_back(StepSeconds[s] * 1000.0);
  }
  return frames / (Seconds() - begin);
}

void RunLibraryRounds(int device, int frames, LOOP_RESULT* result) {
  if (!StartLibrary(device)) {
    printf("the library did not start (%s)\n", device ? "device" : "software");
    return;
  }
  if (device && !LibraryParamsSeen && Direct3DObjects.swapChain != nullptr)
    LibraryParamsSeen = SUCCEEDED(Direct3DObjects.swapChain->GetPresentParameters(&LibraryParams));
  InstallStepTimers();
  result->rates[0].push_back(RunLibraryRound(-2, frames, result->steps[0]));
  result->rates[1].push_back(RunLibraryRound(-4, frames, result->steps[1]));
  RemoveStepTimers();
  EndLibrary();
}

double Largest(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = x > m ? x : m;
  return m;
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / v.size();
}

// ---- The waiting viewer ----

void WriteBytes(const std::string& path, const void* bytes, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  fwrite(bytes, 1, size, f);
  fclose(f);
}

// A folder with "grid.txt" and three data files of 256 x 128 cells.
std::string WriteGrid() {
  const int w = 256, r = 128;
  std::string folder = "bench_frame_loop_grid";
  CreateDirectoryA(folder.c_str(), nullptr);
  std::string settings = "f scalar.bin\nf u.bin\nf v.bin\nW 256\nR 128\nO 0\nM 0\n";
  WriteBytes(folder + "\\grid.txt", settings.data(), settings.size());
  std::vector<double> s((size_t)w * r), u(s.size()), v(s.size());
  for (int y = 0; y < r; y++)
    for (int x = 0; x < w; x++) {
      double fx = (double)x / w - 0.5, fy = (double)y / r - 0.5;
      s[(size_t)y * w + x] = fx * fx - fy * fy;
      u[(size_t)y * w + x] = -fy;
      v[(size_t)y * w + x] = fx;
    }
  WriteBytes(folder + "\\scalar.bin", s.data(), s.size() * sizeof(double));
  WriteBytes(folder + "\\u.bin", u.data(), u.size() * sizeof(double));
  WriteBytes(folder + "\\v.bin", v.data(), v.size() * sizeof(double));
  return folder;
}

struct FOUND_WINDOW {
  DWORD process;
  HWND window;
};

BOOL CALLBACK FindProcessWindow(HWND window, LPARAM param) {
  FOUND_WINDOW* found = (FOUND_WINDOW*)param;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != found->process || !IsWindowVisible(window)) return TRUE;
  found->window = window;
  return FALSE;
}

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  fclose(f);
  return bytes;
}

// Fields of a Linux /proc/N/stat line from the 4th on (after the command and the state).
bool ReadStatFields(const std::string& folder, unsigned long long fields[20]) {
  std::string stat = ReadWholeFile(folder + "\\stat");
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return false;
  const char* p = stat.c_str() + at + 2;
  p = strchr(p, ' ');  // the state letter
  for (int i = 0; i < 20 && p != nullptr; i++) {
    fields[i] = strtoull(p + 1, nullptr, 10);
    p = strchr(p + 1, ' ');
  }
  return p != nullptr;
}

// Processor time of the newest Linux process whose command line holds the program's whole path
// (Wine gives only the calling process's own times: GetProcessTimes reports none for another
// one), from its /proc entry through the Z: drive; negative when there is no such process.
std::string ProcFound;  // the viewer's /proc folder, once found

std::string ProcFolder() { return ProcFound; }

double ProcProcessMilliseconds(const std::string& program) {
  std::string& found = ProcFound;
  // From the 4th field on: [10] utime, [11] stime, [18] start time.
  unsigned long long fields[20];
  if (found.empty()) {
    unsigned long long newest = 0;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA("Z:\\proc\\*", &entry);
    if (search == INVALID_HANDLE_VALUE) return -1;
    do {
      if (entry.cFileName[0] < '1' || entry.cFileName[0] > '9') continue;
      std::string folder = std::string("Z:\\proc\\") + entry.cFileName;
      if (ReadWholeFile(folder + "\\cmdline").find(program) == std::string::npos) continue;
      if (ReadStatFields(folder, fields) && fields[18] >= newest) {
        newest = fields[18];
        found = folder;
      }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    if (found.empty()) return -1;
  }
  if (!ReadStatFields(found, fields)) return -1;
  return (double)(fields[10] + fields[11]) * 10.0;  // clock ticks of 10 ms
}

// The processor time of each thread of the process found by ProcProcessMilliseconds, from the
// /proc entries of its tasks, with the name the system gives each.
struct THREAD_TIME {
  std::string id, name;
  double milliseconds;
};

std::string ProcFolder();

std::vector<THREAD_TIME> ReadThreadTimes() {
  std::vector<THREAD_TIME> threads;
  std::string folder = ProcFolder();
  if (folder.empty()) return threads;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((folder + "\\task\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return threads;
  do {
    if (entry.cFileName[0] < '1' || entry.cFileName[0] > '9') continue;
    std::string task = folder + "\\task\\" + entry.cFileName;
    unsigned long long fields[20];
    if (!ReadStatFields(task, fields)) continue;
    std::string name = ReadWholeFile(task + "\\comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    threads.push_back({entry.cFileName, name, (double)(fields[10] + fields[11]) * 10.0});
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return threads;
}

// Each thread's share of one core over the wait, the busiest first; threads that used none are
// counted, not listed.
void PrintThreadShares(const std::vector<THREAD_TIME>& before, const std::vector<THREAD_TIME>& after,
                       double elapsedMs) {
  std::vector<std::pair<double, std::string>> shares;
  int idle = 0;
  for (const THREAD_TIME& t : after) {
    double start = 0;
    for (const THREAD_TIME& b : before)
      if (b.id == t.id) start = b.milliseconds;
    double share = 100.0 * (t.milliseconds - start) / elapsedMs;
    if (share <= 0) {
      idle++;
      continue;
    }
    shares.push_back({share, t.id + " (" + t.name + ")"});
  }
  std::sort(shares.rbegin(), shares.rend());
  printf("viewer's threads: %d, %d of them used no processor time\n", (int)after.size(), idle);
  for (auto& s : shares) printf("  thread %-34s %5.1f %% of one core\n", s.second.c_str(), s.first);
}

double ProcessMilliseconds(HANDLE process, const std::string& program) {
  double fromProc = ProcProcessMilliseconds(program);
  if (fromProc >= 0) return fromProc;
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
  auto ms = [](const FILETIME& t) {
    return (double)(((unsigned long long)t.dwHighDateTime << 32) | t.dwLowDateTime) / 1e4;
  };
  return ms(kernel) + ms(user);
}

// The viewer's processor time over seconds of waiting for input, in per cent of one core;
// negative when it could not be measured.
double MeasureWaitingViewer(double seconds) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string program(path);
  program = program.substr(0, program.find_last_of("\\/") + 1) + "Quillmere.exe";
  std::string folder = WriteGrid();
  std::string command = "\"" + program + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &process)) {
    printf("%s did not start\n", program.c_str());
    return -1;
  }
  FOUND_WINDOW found = {process.dwProcessId, nullptr};
  for (int i = 0; i < 600 && found.window == nullptr; i++) {
    if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
    EnumWindows(FindProcessWindow, (LPARAM)&found);
  }
  double percent = -1;
  if (found.window != nullptr) {
    printf("viewer's processor time read %s\n",
           ProcProcessMilliseconds(program) >= 0 ? "from its /proc entry" : "through GetProcessTimes");
    // The first frame is drawn once the window shows more than one colour and stays the same
    // from one look to the next, half a second apart (60 s at most).
    PICTURE last;
    for (int i = 0; i < 120; i++) {
      Sleep(500);
      PICTURE shown = ReadWindowClient(found.window);
      bool drawn = !shown.pixels.empty() && shown.Count(shown.At(0, 0), 0, 0, shown.width, shown.height) <
                                                (int)shown.pixels.size();
      if (drawn && shown.pixels == last.pixels) break;
      last = shown;
    }
    double cpu = ProcessMilliseconds(process.hProcess, program), begin = Seconds();
    std::vector<THREAD_TIME> threadsBefore = ReadThreadTimes();
    if (WaitForSingleObject(process.hProcess, (DWORD)(seconds * 1000)) == WAIT_TIMEOUT) {
      double elapsed = (Seconds() - begin) * 1000.0;
      percent = 100.0 * (ProcessMilliseconds(process.hProcess, program) - cpu) / elapsed;
      PrintThreadShares(threadsBefore, ReadThreadTimes(), elapsed);
    }
    PostMessageA(found.window, WM_CLOSE, 0, 0);
  } else {
    printf("the viewer showed no window\n");
  }
  if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return percent;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  // Arguments: the frames of a round (300), or "viewer" for the waiting viewer alone.
  if (argc > 1 && strcmp(argv[1], "viewer") == 0) {
    double viewer = MeasureWaitingViewer(10.0);
    if (viewer >= 0) printf("waiting viewer: %.1f %% of one core over 10 s\n", viewer);
    return 0;
  }
  int frames = argc > 1 ? atoi(argv[1]) : 300;
  if (frames < 10) frames = 10;
  Plain.start = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Plain.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = nullptr;

  LOOP_RESULT modes[2];  // [0] device, [1] software
  std::vector<double> plain;
  for (int round = 0; round < kRounds; round++) {
    RunLibraryRounds(1, frames, &modes[0]);
    if (thread == nullptr) {  // once the library's presentation parameters are known
      thread = CreateThread(nullptr, 0, PlainThread, nullptr, 0, nullptr);
      WaitForSingleObject(Plain.done, INFINITE);
      if (!Plain.ready) printf("the plain Direct3D 9 device could not be made\n");
      printf("plain loop: swap effect %d, presentation interval 0x%lx, flags 0x%lx (%s)\n", (int)LibraryParams.SwapEffect,
             (unsigned long)LibraryParams.PresentationInterval, (unsigned long)LibraryParams.Flags,
             LibraryParamsSeen ? "the library's" : "its own; the library's not seen");
    }
    if (Plain.ready) plain.push_back(RunPlainRound(frames));
    RunLibraryRounds(0, frames, &modes[1]);
  }
  Plain.frames = 0;
  SetEvent(Plain.start);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);

  double plainRate = plain.empty() ? 0 : Median(plain);
  printf("empty frame, %d x %d, %d frames x %d rounds (medians)\n", kWidth, kHeight, frames, kRounds);
  printf("  plain Direct3D 9 loop                  %8.1f frames/s\n", plainRate);
  const char* modeNames[2] = {"device", "software"};
  const char* targetNames[2] = {"back screen ", "front screen"};
  for (int m = 0; m < 2; m++)
    for (int t = 0; t < 2; t++) {
      if (modes[m].rates[t].empty()) continue;
      double rate = Median(modes[m].rates[t]);
      printf("  %-8s %s  %8.1f frames/s  ratio %5.3f   %7.3f ms a frame\n", modeNames[m], targetNames[t], rate,
             plainRate > 0 ? rate / plainRate : 0.0, 1000.0 / rate);
      for (int s = 0; s < STEP_COUNT; s++) {
        const std::vector<double>& times = modes[m].steps[t][s];
        if (Largest(times) == 0) continue;  // no such call in this mode
        printf("      %-22s median %7.3f ms, mean %7.3f ms, largest %7.2f ms\n", kStepNames[s], Median(times),
               Mean(times), Largest(times));
      }
    }
  if (!Plain.presents.empty()) {
    printf("  plain loop                                        %7.3f ms a frame\n", 1000.0 / plainRate);
    printf("      %-22s median %7.3f ms, mean %7.3f ms, largest %7.2f ms\n", "drain (PeekMessage)",
           Median(Plain.drains), Mean(Plain.drains), Largest(Plain.drains));
    printf("      %-22s median %7.3f ms, mean %7.3f ms, largest %7.2f ms\n", "Direct3D Present",
           Median(Plain.presents), Mean(Plain.presents), Largest(Plain.presents));
  }
  double viewer = MeasureWaitingViewer(10.0);
  if (viewer >= 0) printf("waiting viewer: %.1f %% of one core over 10 s\n", viewer);
  return 0;
}
