// The DirectSound back-end: the device object with its primary buffer, the silent looping
// buffer that plays for the back-end's whole life, and the device report in the log.
#include "sound/sound_platform.h"
#include <dsound.h>

#include <cstring>

#include "core/log.h"
#include "sound/dsound_lock.h"
#include "sound/sound_system.h"

namespace {
// The system DirectSound class and interface that CreateSoundComObject makes the device object
// from.
const GUID kClassDirectSound = {0x47d4d946, 0x62e8, 0x11cf, {0x93, 0xbc, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kInterfaceDirectSound = {0x279afa83, 0x4981, 0x11ce, {0xa5, 0x21, 0x00, 0x20, 0xaf, 0x0b, 0xe5, 0x60}};
// Ceiling on the primary buffer's rate. SetUpDirectSound takes the smaller of this and the
// device's top secondary rate, so a device reporting 48000 gets 44100 and one reporting 22050
// keeps 22050.
const DWORD kMaxPrimaryRate = 44100;
// Length of the silent buffer in frames. With the 16-bit stereo format's 4-byte frames it comes to
// 400 bytes.
const DWORD kSilentFrames = 100;

typedef HRESULT(WINAPI* DIRECT_SOUND_ENUMERATE_FN)(LPDSENUMCALLBACKA callback, LPVOID context);

// Shared failure tail once the device object exists. It logs the message if one is given, releases
// the object under the process DirectSound lock, clears the device pointer and reports the
// back-end failed. When the lock cannot be had the object is kept, but the pointer is still
// cleared.
int FailDevice(const char* message) {
  if (message != nullptr) WriteLogText(message);
  ReleaseDirectSoundObject(DirectSoundDevice());
  SoundSystem.device = nullptr;
  return SOUND_BACKEND_FAILED;
}

// Needs the device made by SetUpDirectSound. Each failure is logged and leaves silentBuffer as it
// was, without failing the set-up.
void MakeSilentBuffer() {
  WAVEFORMATEX format = MakePcmFormat(2, 44100, 16);
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_GLOBALFOCUS | DirectSoundLocationFlag();
  desc.dwBufferBytes = format.nBlockAlign * kSilentFrames;
  desc.lpwfxFormat = &format;
  IDirectSoundBuffer* buffer = nullptr;
  if (FAILED(DirectSoundDevice()->CreateSoundBuffer(&desc, &buffer, nullptr)) || buffer == nullptr) {
    AddLogLineFormat("無音バッファの作成に失敗しました");
    return;
  }
  void* region1 = nullptr;
  void* region2 = nullptr;
  DWORD size1 = 0, size2 = 0;
  // Locking the whole buffer from offset 0 may still hand back two regions. Both are zeroed before
  // Unlock, so the looping play sounds as silence.
  if (FAILED(buffer->Lock(0, desc.dwBufferBytes, &region1, &size1, &region2, &size2, 0))) {
    AddLogLineFormat("無音バッファのロックに失敗しました");
    buffer->Release();
    return;
  }
  if (region1 != nullptr) memset(region1, 0, size1);
  if (region2 != nullptr) memset(region2, 0, size2);
  buffer->Unlock(region1, size1, region2, size2);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  SoundSystem.silentBuffer = buffer;
}

// Turns one capability bit into the OK or NO text of the device report.
const char* OkOrNo(DWORD flags, DWORD bit) { return (flags & bit) ? "OK" : "NO"; }

// Writes the device's capabilities and the list of DirectSound drivers to the log. DSOUND.DLL is
// loaded here only to reach DirectSoundEnumerateA and is freed at the end. Without the DLL, or
// without that function, the report stops before the capability lines.
void LogDeviceReport() {
  IndentLog();
  DSCAPS caps = {};
  caps.dwSize = sizeof(caps);
  DirectSoundDevice()->GetCaps(&caps);
  WriteLogText("DirectSound デバイスを列挙します\n");
  IndentLog();
  HMODULE module = SoundModuleCalls.loadLibrary("DSOUND.DLL");
  if (module == nullptr) {
    WriteLogText("DSOUND.DLL のロードに失敗しました\n");
    UnindentLog();
    return;
  }
  DIRECT_SOUND_ENUMERATE_FN enumerate =
      (DIRECT_SOUND_ENUMERATE_FN)(void*)SoundModuleCalls.getProcAddress(module, "DirectSoundEnumerateA");
  if (enumerate == nullptr) {
    SoundModuleCalls.freeLibrary(module);
    WriteLogText("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
    UnindentLog();
    return;
  }
  // LogDirectSoundDevice is called for each driver, inside an extra indent level that sets the
  // list apart.
  enumerate(LogDirectSoundDevice, nullptr);
  UnindentLog();
  // Rates are shown in kHz and memory in KB, so 44100 shows as 44.10 and 65536 bytes as 64.00.
  WriteSoundLogFormat("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
                   caps.dwMaxSecondarySampleRate / 1000.0, caps.dwMinSecondarySampleRate / 1000.0);
  WriteSoundLogFormat("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", caps.dwTotalHwMemBytes / 1024.0,
                   caps.dwFreeHwMemBytes / 1024.0);
  WriteLogText("利用可能サンプリング精度\n");
  WriteSoundLogFormat(" プライマリ １６bit = %s  ８bit = %s ", OkOrNo(caps.dwFlags, DSCAPS_PRIMARY16BIT),
                   OkOrNo(caps.dwFlags, DSCAPS_PRIMARY8BIT));
  WriteSoundLogFormat(" セカンダリ １６bit = %s  ８bit = %s \n", OkOrNo(caps.dwFlags, DSCAPS_SECONDARY16BIT),
                   OkOrNo(caps.dwFlags, DSCAPS_SECONDARY8BIT));
  WriteLogText("利用可能チャンネル\n");
  WriteSoundLogFormat(" プライマリ MONO = %s  STEREO = %s ", OkOrNo(caps.dwFlags, DSCAPS_PRIMARYMONO),
                   OkOrNo(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
  WriteSoundLogFormat(" セカンダリ MONO = %s  STEREO = %s \n", OkOrNo(caps.dwFlags, DSCAPS_SECONDARYMONO),
                   OkOrNo(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
  UnindentLog();
  SoundModuleCalls.freeLibrary(module);
}
}  // namespace

// Gives software location when the system state asks for it, otherwise static buffers. The silent
// buffer takes this flag too.
DWORD DirectSoundLocationFlag() { return SoundSystem.softwareLocation ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC; }

// Enumeration callback. Returning TRUE asks DirectSoundEnumerate for the next driver, and a null
// name or description is printed as empty.
BOOL CALLBACK LogDirectSoundDevice(GUID*, LPCSTR description, LPCSTR module, LPVOID) {
  AddLogLineFormat("モジュール名:%15s  ドライバ記述:%s ", module != nullptr ? module : "",
                   description != nullptr ? description : "");
  return TRUE;
}

// First half of the back-end start. It makes and initializes the device object, sets priority
// cooperation on the desktop window, and makes the primary buffer with the channels and depth the
// device's capability bits allow. FinishDirectSoundSetUp, which needs the device, adds the rest.
int SetUpDirectSound() {
  SOUND_SYSTEM_STATE& s = SoundSystem;
  WriteLogText("DirectSound の初期化を行います\n");
  WriteLogText("DirectSound インターフェースの取得を行います....  ");
  void* object = nullptr;
  // The object and its device come into being under the process's DirectSound lock, which a
  // thread left behind may hold for good: the start waits for it a bounded time.
  if (!LockDirectSoundObjectsWithin(DirectSoundLockLimit())) {
    s.device = nullptr;
    WriteLogText("DirectSoundオブジェクトのロックが制限時間内に取れません\n");
    return SOUND_BACKEND_FAILED;
  }
  HRESULT made = CreateSoundComObject(kClassDirectSound, 7, kInterfaceDirectSound, &object);
  // Initialize, which a DirectSound object made through COM needs before use, runs while the lock
  // is still held. Its result is checked only after the unlock, so every path lets the lock go.
  HRESULT hr = SUCCEEDED(made) && object != nullptr ? static_cast<IDirectSound*>(object)->Initialize(nullptr) : E_FAIL;
  UnlockDirectSoundObjects();
  if (FAILED(made) || object == nullptr) {
    s.device = nullptr;
    WriteLogText("DirectSoundインターフェースの取得に失敗しました\n");
    return SOUND_BACKEND_FAILED;
  }
  // From here on the object is stored, so failures go through FailDevice, which releases it.
  s.device = object;
  WriteLogText("成功\n");
  WriteLogText("引き続きインターフェースの初期化処理...  ");
  if (FAILED(hr)) {
    WriteLogText("初期化に失敗しました\n");
    AddLogLineFormat("エラーコード %x", (unsigned)hr);
    return FailDevice(nullptr);
  }
  WriteLogText("成功\n");
  if (FAILED(DirectSoundDevice()->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY)))
    return FailDevice("DirectSoundの協調レベルの設定に失敗しました\n");
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | (s.softwareLocation ? DSBCAPS_LOCSOFTWARE : 0);
  // The pointer is cleared on failure so that ShutDownDirectSound neither stops nor releases
  // whatever the call left there.
  if (FAILED(DirectSoundDevice()->CreateSoundBuffer(&desc, &s.primaryBuffer, nullptr)) || s.primaryBuffer == nullptr) {
    s.primaryBuffer = nullptr;
    return FailDevice("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
  }
  DSCAPS caps = {};
  caps.dwSize = sizeof(caps);
  DirectSoundDevice()->GetCaps(&caps);
  const DWORD rate = caps.dwMaxSecondarySampleRate < kMaxPrimaryRate ? caps.dwMaxSecondarySampleRate : kMaxPrimaryRate;
  // Stereo is used if the primary stereo bit is set, else mono; 16 bits if the primary 16-bit bit
  // is set, else 8.
  WAVEFORMATEX format = MakePcmFormat((caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1,
                                      (int)rate, (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8);
  // A rejected format is only logged, and the back-end still reports ready.
  if (FAILED(s.primaryBuffer->SetFormat(&format)))
    WriteLogText("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
  return SOUND_BACKEND_READY;
}

void FinishDirectSoundSetUp() {
  MakeSilentBuffer();
  if (DirectSoundDevice() != nullptr) LogDeviceReport();
}

void ShutDownDirectSound() {
  SOUND_SYSTEM_STATE& s = SoundSystem;
  // Both buffers are stopped and released before the device object they came from. The device goes
  // last, under the process DirectSound lock, and its pointer is cleared even when the lock could
  // not be had and the object was kept.
  if (s.primaryBuffer != nullptr) {
    s.primaryBuffer->Stop();
    s.primaryBuffer->Release();
    s.primaryBuffer = nullptr;
  }
  if (s.silentBuffer != nullptr) {
    s.silentBuffer->Stop();
    s.silentBuffer->Release();
    s.silentBuffer = nullptr;
  }
  ReleaseDirectSoundObject(DirectSoundDevice());
  s.device = nullptr;
  WriteLogText("DirectSound の終了処理は正常に終了しました\n");
}
