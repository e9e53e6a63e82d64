/*
 * Gathers processor, OS and timer facts at start-up, writes them to the log and keeps the results
 * in WindowState for later queries. LogSystemInfo runs the sequence in order: it records the
 * processor count, describes the OS through DescribeOsVersion, and requests the timer period. It
 * then reads CPUID through ReadCpuFeatures, estimates clock speed only when a time-stamp counter
 * was found, and finally logs the features, setting the mmx, sse and sse2 flags. The other
 * exported functions are independent queries and conversions: desktop mode, local date and time,
 * and code-page conversion.
 */
#include "system/base/sysinfo.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <cstring>

#include "core/log.h"
#include "core/strings.h"
#include "core/winapi.h"
#include "system/base/library_flags.h"
#include "system/base/timers.h"
#include "system/base/window_state.h"

namespace {
// Written into the first line of the system report.
const char* const kLibraryVersion = "3.10c";

// Feature levels found by CPUID: each one only after the one before.
enum { CPU_LEVEL_NONE = 0, CPU_LEVEL_CPUID = 1, CPU_LEVEL_MMX = 3, CPU_LEVEL_SSE = 4, CPU_LEVEL_SSE2 = 5 };

// Feature flags of CPUID leaf 1, register EDX.
enum : unsigned { CPUID_TSC = 1u << 4, CPUID_MMX = 1u << 23, CPUID_SSE = 1u << 25, CPUID_SSE2 = 1u << 26 };

// The memset in ReadCpuFeatures supplies the terminators: 12 vendor bytes fill vendor[0..11] and
// leave vendor[12] zero, and 48 brand bytes leave brand[48] zero.
struct CPU_FEATURES {
  int level;
  char vendor[13];
  char brand[49];
};

// regs receives EAX, EBX, ECX and EDX in that order.
void ReadCpuid(unsigned leaf, unsigned regs[4]) { __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]); }

// Vendor, brand and feature level; __get_cpuid_max first checks that the ID bit of EFLAGS
// can be toggled, so a processor without CPUID reports level 0.
void ReadCpuFeatures(CPU_FEATURES* cpu) {
  memset(cpu, 0, sizeof(*cpu));
  // Cleared up front so that every early return leaves it 0, and LogSystemInfo then skips the
  // speed measurement.
  WindowState.timeStampCounter = 0;
  unsigned regs[4];
  if (__get_cpuid_max(0, nullptr) == 0) return;
  ReadCpuid(0, regs);
  unsigned maxLeaf = regs[0];
  // The vendor text is stored in EBX, EDX, ECX order, so the registers are copied as regs[1],
  // regs[3], regs[2].
  memcpy(cpu->vendor + 0, &regs[1], 4);
  memcpy(cpu->vendor + 4, &regs[3], 4);
  memcpy(cpu->vendor + 8, &regs[2], 4);
  cpu->level = CPU_LEVEL_CPUID;
  if (maxLeaf >= 1) {
    ReadCpuid(1, regs);
    unsigned edx = regs[3];
    if (edx & CPUID_TSC) WindowState.timeStampCounter = 1;
    // The levels nest: a processor with the MMX and SSE2 bits but no SSE bit stays at
    // CPU_LEVEL_MMX.
    if (edx & CPUID_MMX) {
      cpu->level = CPU_LEVEL_MMX;
      if (edx & CPUID_SSE) {
        cpu->level = CPU_LEVEL_SSE;
        if (edx & CPUID_SSE2) cpu->level = CPU_LEVEL_SSE2;
      }
    }
  }
  // The brand needs the extended leaves up to 0x80000004; below that the brand stays empty, and
  // LogCpuFeatures neither logs nor stores it.
  ReadCpuid(0x80000000u, regs);
  if (regs[0] >= 0x80000004u) {
    for (unsigned i = 0; i < 3; i++) {
      ReadCpuid(0x80000002u + i, regs);
      // Each leaf yields 16 bytes, so three leaves fill the 48-byte name.
      memcpy(cpu->brand + i * 16, regs, 16);
    }
  }
}

void LogOsVersion() {
  WriteLogText("ＯＳ  ");
  OSVERSIONINFOA version;
  memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  char name[64];
  CopyString(name, "Windows");
  // If GetVersionExA fails, the name stays "Windows" and the zeroed structure gives build 0 and an
  // empty service-pack text.
  if (GetVersionExA(&version)) DescribeOsVersion(&version, name, sizeof(name), &WindowState.osCode);
  int build = (int)version.dwBuildNumber;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) build &= 0xFFFF;  // 9x keeps the version above
  FormatString(WindowState.osDescription, sizeof(WindowState.osDescription), "%s ( Build %d %s )", name, build,
               version.szCSDVersion);
  AddLogLineFormat("%s", WindowState.osDescription);
}

void StartMultimediaTimerPeriod() {
  // The winmm entry points may be absent; in that case the timer period is left as the system set
  // it.
  if (WinApi.winmm.timeGetDevCaps == nullptr || WinApi.winmm.timeBeginPeriod == nullptr) return;
  TIMECAPS caps;
  // Requests the finest period the device reports.
  if (WinApi.winmm.timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) WinApi.winmm.timeBeginPeriod(caps.wPeriodMin);
}

void LogCpuSpeed() {
  long long ticks = MeasureTimeStampTicks();
  if (ticks < 0) return;
  // The count covers the 100 ms window, so dividing by 100000 gives MHz and multiplying by 10
  // gives ticks per second. For example, 300000000 ticks gives 3000 MHz, 3000000000 ticks per
  // second, and a logged 3.00.
  WindowState.processorMhz = (int)(ticks / 100000);
  WindowState.timeStampTicksPerSecond = ticks * 10;
  AddLogLineFormat("ＣＰＵ動作速度：大体%.2fGHz", WindowState.processorMhz / 1000.0);
}

void LogCpuFeatures(const CPU_FEATURES& cpu) {
  // The level checks below are cumulative. An SSE2 processor logs all three feature lines and sets
  // mmx, sse and sse2, while level 0 logs only the first line and returns before the vendor.
  switch (cpu.level) {
    case CPU_LEVEL_NONE: WriteLogText("ＣＰＵＩＤ命令は使えません\n"); break;
    case CPU_LEVEL_CPUID: WriteLogText("ＭＭＸは使えません\n"); break;
    default: break;
  }
  if (cpu.level >= CPU_LEVEL_MMX) {
    WriteLogText("ＭＭＸ命令を使用します\n");
    WindowState.mmx = 1;
  }
  if (cpu.level >= CPU_LEVEL_SSE) {
    WriteLogText("ＳＳＥ命令が使用可能です\n");
    WindowState.sse = 1;
  }
  if (cpu.level >= CPU_LEVEL_SSE2) {
    WriteLogText("ＳＳＥ２命令が使用可能です\n");
    WindowState.sse2 = 1;
  }
  if (cpu.level == CPU_LEVEL_NONE) return;
  WriteLogText("ＣＰＵベンダ：");
  WriteLogText(cpu.vendor);
  WriteLogText("\n");
  if (cpu.brand[0] != 0) {
    AddLogLineFormat("ＣＰＵ名：%s", cpu.brand);
    // Bounded copy: a brand longer than processorName is cut to fit.
    CopyStringN(WindowState.processorName, cpu.brand, (int)sizeof(WindowState.processorName) - 1);
  }
}
}  // namespace

// The code starts from the caller's *osCode, so an unrecognised platform or minor version keeps
// the earlier code and yields just "Windows". On 9x, the first letter of the service-pack text
// separates the 95 and 98 releases: for minor 10, a text starting with 'A' gives "Windows98SE".
void DescribeOsVersion(const OSVERSIONINFOA* version, char* name, int nameSize, int* osCode) {
  const char* suffix = "";
  int code = *osCode;
  const DWORD major = version->dwMajorVersion, minor = version->dwMinorVersion;
  const char lead = version->szCSDVersion[0];
  switch (version->dwPlatformId) {
    case VER_PLATFORM_WIN32s:
      suffix = "3.1";
      code = OS_CODE_WIN32S;
      break;
    case VER_PLATFORM_WIN32_WINDOWS:
      if (minor == 0) {
        suffix = lead == 'C' ? "95OSR2" : "95";
        code = OS_CODE_WIN95;
      } else if (minor == 10) {
        suffix = lead == 'A' ? "98SE" : "98";
        code = OS_CODE_WIN98;
      } else if (minor == 90) {
        suffix = "Me";
        code = OS_CODE_WINME;
      }
      break;
    case VER_PLATFORM_WIN32_NT:
      if (major == 3) { suffix = "NT 3.51"; code = OS_CODE_NT351; }
      else if (major == 4) { suffix = "4.0"; code = OS_CODE_NT40; }
      else if (major == 5 && minor == 0) { suffix = "2000"; code = OS_CODE_WIN2000; }
      else if (major == 5 && minor == 1) { suffix = "XP"; code = OS_CODE_WINXP; }
      else if (major == 6 && minor == 0) { suffix = "Vista"; code = OS_CODE_VISTA; }
      else if (major == 6 && minor == 1) { suffix = "7"; code = OS_CODE_WIN7; }
      // 6.2 and anything newer: the newest version the library knows, so that later
      // systems take the paths of recent Windows rather than those of Win32s.
      else if (major > 6 || (major == 6 && minor >= 2)) { suffix = "8"; code = OS_CODE_WIN8; }
      break;
    default:
      break;
  }
  FormatString(name, (size_t)nameSize, "Windows%s", suffix);
  *osCode = code;
}

long long MeasureTimeStampTicks() {
  // Returns -1 when the millisecond clock is unavailable. Otherwise it busy-waits at least 100 ms
  // and returns the time-stamp ticks counted over that span.
  int start = GetMillisecondCount();
  if (start < 0) return -1;
  unsigned long long first = __rdtsc();
  for (;;) {
    int now = GetMillisecondCount();
    if (now < 0) return -1;  // the clock went away: stop rather than spin for ever
    // The clock wraps within 31 bits; the difference is taken in 64 bits.
    long long elapsed = (long long)now - start;
    if (elapsed < 0) elapsed += 0x80000000LL;
    if (elapsed >= 100) break;
  }
  // Unsigned subtraction, then widened; callers treat the span as exactly 100 ms.
  return (long long)(__rdtsc() - first);
}

// Always returns 0. The IndentLog and UnindentLog calls bracket every line written here, including
// those of the helpers.
int LogSystemInfo() {
  WriteLogText("システムの情報を出力します\n");
  IndentLog();

  char line[64];
  FormatString(line, sizeof(line), "Korvel Ver%s\n", kLibraryVersion);
  WriteLogText(line);

  SYSTEM_INFO info;
  GetSystemInfo(&info);
  WindowState.logicalProcessorCount = (int)info.dwNumberOfProcessors;
  AddLogLineFormat("論理プロセッサの数 : %d", WindowState.logicalProcessorCount);

  LogOsVersion();
  WindowState.directXVersion = 0x70000;
  StartMultimediaTimerPeriod();

  // Cleared so that the flag is 1 only when LogCpuFeatures finds level MMX or above.
  WindowState.mmx = 0;
  CPU_FEATURES cpu;
  ReadCpuFeatures(&cpu);
  if (WindowState.timeStampCounter) LogCpuSpeed();
  LogCpuFeatures(cpu);

  UnindentLog();
  return 0;
}

// Stays 0 until LogSystemInfo has run.
int IsMmxEnabled() { return WindowState.mmx; }

int ReadDesktopColorBits() {
  HDC dc = GetDC(nullptr);
  // Planes times bits per pixel: for example, 1 plane at 32 bits gives 32.
  int bits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
  ReleaseDC(nullptr, dc);
  return bits;
}

// While the library is started or starting and has recorded a desktop width, the recorded mode is
// returned; otherwise the live screen is queried. Null outputs are skipped, and the result is
// always 0.
int GetDesktopMode(int* width, int* height, int* colorBits) {
  int w, h, bits;
  if ((LibraryFlags.started || LibraryFlags.starting) && WindowState.desktopWidth != 0) {
    w = WindowState.desktopWidth;
    h = WindowState.desktopHeight;
    bits = WindowState.desktopColorBits;
  } else {
    w = GetSystemMetrics(SM_CXSCREEN);
    h = GetSystemMetrics(SM_CYSCREEN);
    bits = ReadDesktopColorBits();
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  if (colorBits != nullptr) *colorBits = bits;
  return 0;
}

int GetLocalDateTime(LOCAL_DATE_TIME* out) {
  // A null destination is refused; otherwise the current local time always succeeds.
  if (out == nullptr) return -1;
  SYSTEMTIME t;
  GetLocalTime(&t);
  *out = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  return 0;
}

int FileTimeToLocalDateTime(const FILETIME* time, LOCAL_DATE_TIME* out) {
  FILETIME local;
  SYSTEMTIME t;
  // Converts to local time first, then splits into fields; either step failing returns -1 with out
  // untouched.
  if (!FileTimeToLocalFileTime(time, &local) || !FileTimeToSystemTime(&local, &t)) return -1;
  *out = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  return 0;
}

int ConvertWideToMultiByte(int codePage, const wchar_t* text, char* buffer, int bufferSize) {
  // Length -1 means text is null-terminated and the terminator is counted in the result. A
  // bufferSize of 0 returns the needed size without writing.
  return WideCharToMultiByte((UINT)codePage, 0, text, -1, buffer, bufferSize, nullptr, nullptr);
}

int ConvertMultiByteToWide(int codePage, const char* text, wchar_t* buffer, int count) {
  // Same contract as ConvertWideToMultiByte: the count includes the terminator, and count 0 asks
  // for the needed size.
  return MultiByteToWideChar((UINT)codePage, 0, text, -1, buffer, count);
}
