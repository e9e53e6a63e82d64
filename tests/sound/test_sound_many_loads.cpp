// Many sounds loaded at once on the loader threads, through every road an MP3 file takes (the
// system's DirectShow parser for free-format and MPEG 2.5 files and with the ACM reader off,
// the ACM for ordinary files), each in a child process with every processor but one kept busy:
// every load ends with the whole sound, none is refused, and the program ends with its own
// exit code after EndLibrary and after a return from main with loads still running.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/winapi.h"
#include "korvel.h"
#include "sound/sound_handles.h"
#include "sound_test_util.h"

namespace {

const int kOwnExitCode = 42;

// Keeps a processor busy until told to stop.
volatile LONG keepBusy = 1;
DWORD WINAPI Spin(LPVOID) {
  while (keepBusy) {
  }
  return 0;
}

void KeepAllProcessorsButOneBusy() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  for (DWORD i = 1; i < info.dwNumberOfProcessors; i++) CloseHandle(CreateThread(nullptr, 0, Spin, nullptr, 0, nullptr));
}

// A child that stops for good (a heap the system broke, a wait that never ends) ends itself
// with 13, so that the test fails instead of waiting for it.
DWORD WINAPI EndAStuckChild(LPVOID) {
  Sleep(240000);
  TerminateProcess(GetCurrentProcess(), 13);
  return 0;
}

struct LOADS {
  const char* what;
  const char* fixture;
  int disableBits;
  int loads;
  int frames;  // the sound's frames, within a few MPEG frames
  int slack;   // frames more the decoder may give
};

// In the child: the library started, the processors busy, `loads` asynchronous loads of the
// fixture, then every load waited for (pumping, two minutes at most). Exits with kOwnExitCode
// when every load gave the whole sound; 10 when a load failed, 11 when one was short, 12 when
// loads did not end in time; 7 when EndLibrary failed.
void LoadManyAndEnd(const LOADS& c, bool endWhileLoading) {
  CloseHandle(CreateThread(nullptr, 0, EndAStuckChild, nullptr, 0, nullptr));
  AllowMultipleInstances(1);
  if (StartSoundTestLibrary() != 0) exit(3);
  KeepAllProcessorsButOneBusy();
  SOUND_LOAD_SETTINGS s;
  FillSoundLoadDefaults(&s);
  s.disableBits = c.disableBits;
  std::vector<int> handles;
  int loads = endWhileLoading ? c.loads / 2 : c.loads;
  for (int i = 0; i < loads; i++) handles.push_back(CreateSoundFromFile(&s, SoundFixture(c.fixture).c_str(), 1, -1, 1, 0));
  if (endWhileLoading) {
    // The end comes while the loads run: it waits for them within its bound, lets the rest go,
    // and the program still ends as it says.
    Sleep(300);
    fprintf(stderr, "loads queued and running; the library ends now\n");
    DWORD endStart = GetTickCount();
    if (EndLibrary() != 0) exit(7);
    fprintf(stderr, "EndLibrary took %lu ms\n", GetTickCount() - endStart);
    keepBusy = 0;
    exit(kOwnExitCode);
  }
  int failed = 0, shortOnes = 0, waiting = 0;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 120000; Sleep(10)) {
    PumpWindowMessages();
    waiting = 0;
    for (int h : handles)
      if (h != -1 && LookupHandleRecord(h) != nullptr && IsHandleLoading(h) != 0) waiting++;
    if (waiting == 0) break;
  }
  for (int h : handles) {
    if (h == -1 || LookupHandleRecord(h) == nullptr) {
      failed++;
    } else if (IsHandleLoading(h) == 0) {
      int frames = GetSoundLengthSamples(h);
      if (frames < c.frames || frames > c.frames + c.slack) shortOnes++;
    }
  }
  fprintf(stderr, "%s: %d loads, %d failed, %d of a wrong length, %d still loading\n", c.what, c.loads, failed,
          shortOnes, waiting);
  if (failed > 0) fprintf(stderr, "%s\n", ReadLogWithoutStamps().c_str());
  if (EndLibrary() != 0) exit(7);
  keepBusy = 0;
  exit(waiting > 0 ? 12 : failed > 0 ? 10 : shortOnes > 0 ? 11 : kOwnExitCode);
}

const LOADS kCases[] = {
    {"free-format files through the system's parser", "tone_44k_stereo_1s_free.mp3", 0, 64, 44100 - 1152, 4 * 1152},
    {"MPEG 2.5 files through the system's parser", "tone_8k_mono_1s.mp3", 0, 32, 8000 - 576, 6 * 576},
    {"ordinary files, the ACM reader off", "tone_44k_stereo_2s.mp3", 0x08, 24, 88200 - 1152, 4 * 1152},
    {"ordinary files through the ACM", "tone_44k_stereo_2s.mp3", 0, 64, 88200 - 1152, 4 * 1152},
};

// Whether this machine's DirectShow decodes MPEG audio at all (a machine without the system's
// parser refuses such files at once: nothing to load at once then).
bool SystemParserHere() {
  AllowMultipleInstances(1);
  if (StartSoundTestLibrary() != 0) return false;
  SOUND_LOAD_SETTINGS s;
  FillSoundLoadDefaults(&s);
  s.disableBits = 0x0F;
  int h = CreateSoundFromFile(&s, SoundFixture("tone_22k_mono_1s.mp3").c_str(), 1, -1, 0, 0);
  EndLibrary();
  return h != -1;
}

TEST(ManySoundLoads, EveryLoadGivesTheWholeSoundWithTheProcessorsBusy) {
  bool parser = SystemParserHere();
  for (const LOADS& c : kCases) {
    if (c.disableBits != 0 || c.fixture != kCases[3].fixture) {
      if (!parser) continue;
    }
    EXPECT_EXIT(LoadManyAndEnd(c, false), ::testing::ExitedWithCode(kOwnExitCode), "") << c.what;
  }
  if (!parser) GTEST_SKIP() << "this machine has no system MPEG parser for DirectShow: only the ACM road ran";
}

// winmm makes its list of output devices on its first use, and the system's graph builders
// ask for it on every loader thread that connects a decode. In the child: the library started,
// then 16 threads ask winmm for its devices at the same moment; exits with kOwnExitCode.
HANDLE askTogether;
DWORD WINAPI AskForOutputDevices(LPVOID) {
  HMODULE winmm = LoadLibraryA("winmm.dll");
  auto count = reinterpret_cast<UINT(WINAPI*)()>(GetProcAddress(winmm, "waveOutGetNumDevs"));
  auto caps = reinterpret_cast<MMRESULT(WINAPI*)(UINT_PTR, LPWAVEOUTCAPSW, UINT)>(GetProcAddress(winmm, "waveOutGetDevCapsW"));
  WaitForSingleObject(askTogether, INFINITE);
  UINT devices = count();
  for (UINT i = 0; i < devices; i++) {
    WAVEOUTCAPSW c;
    caps(i, &c, sizeof(c));
  }
  return 0;
}

void AskForOutputDevicesOnManyThreadsAtOnce() {
  AllowMultipleInstances(1);
  if (StartSoundTestLibrary() != 0) exit(3);
  askTogether = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE threads[16];
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, AskForOutputDevices, nullptr, 0, nullptr);
  Sleep(100);
  SetEvent(askTogether);
  if (WaitForMultipleObjects(16, threads, TRUE, 60000) != WAIT_OBJECT_0) exit(12);
  if (EndLibrary() != 0) exit(7);
  exit(kOwnExitCode);
}

// A program whose loader threads connect decodes at once never reads the device list half made
// (several children, as the moment differs from run to run).
TEST(ManySoundLoads, SystemDeviceListIsMadeBeforeLoaderThreadsAskForIt) {
  for (int child = 0; child < 8; child++)
    EXPECT_EXIT(AskForOutputDevicesOnManyThreadsAtOnce(), ::testing::ExitedWithCode(kOwnExitCode), "") << child;
}

TEST(ManySoundLoads, ProgramEndsWithItsOwnExitCodeWhileLoadsRun) {
  for (const LOADS& c : kCases)
    EXPECT_EXIT(LoadManyAndEnd(c, true), ::testing::ExitedWithCode(kOwnExitCode), "") << c.what;
}

}  // namespace
