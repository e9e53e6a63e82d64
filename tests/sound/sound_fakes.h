// Scripted stand-ins for the sound platform: a CoCreateInstance that answers chosen classes
// itself, a DirectSound device and buffer that record what they are asked, device
// enumerators without an output device or with one whose audio client fails, an XAudio2
// source voice that records its pieces, and module calls that hide chosen DLLs or entry
// points. A filter graph whose stop waits for the test is in tests/dshow/stalled_graph.h.
#pragma once
#include "sound/sound_platform.h"
#include <control.h>
#include <dsound.h>
#include <mmdeviceapi.h>
#include <strmif.h>
#include <uuids.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/winapi.h"
#include "sound/audio_client_layer.h"
#include "sound/sound_system.h"

namespace sound_fakes {

// --- CoCreateInstance -------------------------------------------------------------------
typedef HRESULT (*CLASS_ANSWER)(REFIID interfaceId, void** object);
// Matched by classId in ScriptedCoCreate, which stops at the first equal GUID, so an earlier
// script shadows a later one for the same class.
struct CLASS_SCRIPT {
  GUID classId;
  CLASS_ANSWER answer;  // null: the class is not registered
};
// A function-local static in an inline function, so every test file that includes this header
// shares one list, and that list exists before its first use. SCRIPTED_CLASSES writes it and
// ScriptedCoCreate reads it.
inline std::vector<CLASS_SCRIPT>& Scripts() {
  static std::vector<CLASS_SCRIPT> scripts;
  return scripts;
}
// A reference to the CoCreateInstance that was in WinApi before scripting. It stays null until the
// first SCRIPTED_CLASSES is made.
inline HRESULT(WINAPI*& SystemCoCreate())(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*) {
  static HRESULT(WINAPI * original)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*) = nullptr;
  return original;
}
// Takes the place of WinApi.ole32.CoCreateInstance while a SCRIPTED_CLASSES lives. A scripted
// class never reaches the system.
inline HRESULT WINAPI ScriptedCoCreate(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                                       LPVOID* object) {
  for (const CLASS_SCRIPT& s : Scripts())
    if (IsEqualGUID(s.classId, classId)) {
      *object = nullptr;
      // *object is cleared before the answer runs, so an answer that fails without writing leaves
      // the caller a null pointer. A null answer makes the class look unregistered.
      return s.answer != nullptr ? s.answer(interfaceId, object) : REGDB_E_CLASSNOTREG;
    }
  // Classes with no script go to the call saved by the SCRIPTED_CLASSES constructor, which sets it
  // before it installs this function.
  return SystemCoCreate()(classId, outer, context, interfaceId, object);
}
// Installs the scripts for the life of the object.
struct SCRIPTED_CLASSES {
  // Replaces any scripts already present rather than adding to them.
  explicit SCRIPTED_CLASSES(std::vector<CLASS_SCRIPT> scripts) {
    Scripts() = std::move(scripts);
    // The system call is saved only while none is saved yet. A second SCRIPTED_CLASSES made while
    // the first lives would otherwise save ScriptedCoCreate as the original, and unmatched classes
    // would call themselves without end.
    if (SystemCoCreate() == nullptr) SystemCoCreate() = WinApi.ole32.CoCreateInstance;
    WinApi.ole32.CoCreateInstance = ScriptedCoCreate;
  }
  // Puts back the call saved at the first install and empties the list. The saved pointer is kept
  // for the next object.
  ~SCRIPTED_CLASSES() {
    WinApi.ole32.CoCreateInstance = SystemCoCreate();
    Scripts().clear();
  }
};

// Class ids a script can name, compared with IsEqualGUID against the class the library asks for.
const GUID kClassDeviceEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
const GUID kClassDirectSound = {0x47d4d946, 0x62e8, 0x11cf, {0x93, 0xbc, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kClassDirectMusicLoader = {0xd2ac2892, 0xb39b, 0x11d1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xb1, 0xbd}};

// --- A device enumerator that knows no output device ------------------------------------
struct NO_ENDPOINT_ENUMERATOR : IMMDeviceEnumerator {
  // Starts at 1, so whoever receives the new object from an answer holds its only reference.
  LONG references = 1;
  virtual ~NO_ENDPOINT_ENUMERATOR() {}
  // Hands out itself for any interface id and counts the extra reference, so the caller releases
  // it like any COM object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = this;
    AddRef();
    return S_OK;
  }
  // The count is a plain LONG with no interlocking.
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = --references;
    // The virtual destructor lets a SCRIPTED_ENDPOINT_ENUMERATOR be deleted through this base.
    if (left == 0) delete this;
    return (ULONG)left;
  }
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override { return E_NOTIMPL; }
  // The device pointer is cleared, and the call fails as if no output device existed.
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** device) override {
    *device = nullptr;
    return (HRESULT)0x80070490;  // E_NOTFOUND
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }
};
// Makes a new enumerator for any interface id asked for. The library owns the one reference it
// returns.
inline HRESULT AnswerNoEndpoint(REFIID, void** object) {
  *object = static_cast<IMMDeviceEnumerator*>(new NO_ENDPOINT_ENUMERATOR());
  return S_OK;
}

// --- A default endpoint whose audio client fails as scripted -----------------------------
enum ENDPOINT_FAULT {
  ENDPOINT_NOT_ACTIVATED,     // Activate fails
  ENDPOINT_NO_CLIENT,         // Activate succeeds and delivers nothing
  ENDPOINT_NO_MIX_FORMAT,     // the client gives no mix format
  ENDPOINT_EMPTY_MIX_FORMAT,  // the client's mix format has no channels
  ENDPOINT_SOUND,             // nothing fails: a stereo 48000 Hz mix format
};
// The state shared by all scripted endpoint objects and read by the test. formatsGiven holds every
// mix-format block handed out. formatsFreed holds every block passed to CoTaskMemFree while a
// RECORDED_TASK_FREES lives. The two alive counts rise and fall with the COUNTED objects.
struct ENDPOINT_RECORD {
  ENDPOINT_FAULT fault = ENDPOINT_SOUND;
  std::vector<void*> formatsGiven, formatsFreed;
  LONG clientsAlive = 0, devicesAlive = 0;
};
// One static record for all tests. Nothing in this header resets it, so each test sets the fault
// and reads the lists itself.
inline ENDPOINT_RECORD& Endpoint() {
  static ENDPOINT_RECORD record;
  return record;
}
// A stand-in object that deletes itself at its last release and answers no other interface.
template <class INTERFACE>
struct REFERENCED : INTERFACE {
  // One reference at creation, owned by whoever receives the object.
  LONG references = 1;
  virtual ~REFERENCED() {}
  // No other interface is ever given out, so each object is reached only through the interface it
  // was created as.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = --references;
    // Deletes at the last Release. This is what lets the alive counts fall back to zero.
    if (left == 0) delete this;
    return (ULONG)left;
  }
};
// The same, counted while alive.
template <class INTERFACE>
struct COUNTED : REFERENCED<INTERFACE> {
  // Points into the Endpoint() record: clientsAlive for clients, devicesAlive for devices.
  LONG* alive;
  explicit COUNTED(LONG* aliveCount) : alive(aliveCount) { ++*alive; }
  // Runs only when the last reference is released. A count above zero after a test means a
  // reference was never released.
  ~COUNTED() override { --*alive; }
};
// An audio client in which only GetMixFormat does anything. Each other call fails with E_NOTIMPL.
struct SCRIPTED_CLIENT : COUNTED<Korvel::K_IAudioClient> {
  SCRIPTED_CLIENT() : COUNTED(&Endpoint().clientsAlive) {}
  HRESULT STDMETHODCALLTYPE Initialize(int, DWORD, LONGLONG, LONGLONG, const WAVEFORMATEX*, const GUID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(uint32_t*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(uint32_t*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(int, const WAVEFORMATEX*, WAVEFORMATEX**) override { return E_NOTIMPL; }
  // Reads the fault on every call, so a test can change its behaviour between calls.
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
    *format = nullptr;
    // Fails with the format still null, so the library gets no block to free.
    if (Endpoint().fault == ENDPOINT_NO_MIX_FORMAT) return (HRESULT)0x88890004;  // AUDCLNT_E_DEVICE_INVALIDATED
    *format = static_cast<WAVEFORMATEX*>(WinApi.ole32.CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    **format = MakePcmFormat(Endpoint().fault == ENDPOINT_EMPTY_MIX_FORMAT ? 0 : 2, 48000, 16);
    // Recorded even when empty, so a test can check that the library frees the format it refuses.
    Endpoint().formatsGiven.push_back(*format);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetService(REFIID, void**) override { return E_NOTIMPL; }
};
// A device counted in devicesAlive. Activate and GetState are the only calls that do anything.
struct SCRIPTED_DEVICE : COUNTED<IMMDevice> {
  SCRIPTED_DEVICE() : COUNTED(&Endpoint().devicesAlive) {}
  // ENDPOINT_NOT_ACTIVATED fails with null. ENDPOINT_NO_CLIENT reports success but gives null.
  // Every other fault gives a new client, whose one reference the library owns.
  HRESULT STDMETHODCALLTYPE Activate(REFIID, DWORD, PROPVARIANT*, void** out) override {
    *out = nullptr;
    switch (Endpoint().fault) {
      case ENDPOINT_NOT_ACTIVATED: return (HRESULT)0x88890004;
      case ENDPOINT_NO_CLIENT: return S_OK;
      default: *out = static_cast<Korvel::K_IAudioClient*>(new SCRIPTED_CLIENT()); return S_OK;
    }
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return E_NOTIMPL; }
  // Always reports an active device, so the library goes on to Activate.
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
  }
};
// Keeps the base's reference counting and other refusals. Each GetDefaultAudioEndpoint call makes
// a fresh counted device that the caller must release.
struct SCRIPTED_ENDPOINT_ENUMERATOR : NO_ENDPOINT_ENUMERATOR {
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** device) override {
    *device = new SCRIPTED_DEVICE();
    return S_OK;
  }
};
// Like AnswerNoEndpoint, but the enumerator does report a default endpoint.
inline HRESULT AnswerScriptedEndpoint(REFIID, void** object) {
  *object = static_cast<IMMDeviceEnumerator*>(new SCRIPTED_ENDPOINT_ENUMERATOR());
  return S_OK;
}
// Records the blocks the library gives back through its CoTaskMemFree, for the life of the
// object.
struct RECORDED_TASK_FREES {
  // The CoTaskMemFree saved by the constructor. Record forwards every block to it.
  static void(WINAPI*& Original())(LPVOID) {
    static void(WINAPI * original)(LPVOID) = nullptr;
    return original;
  }
  // Records the block, then frees it through the saved call, so memory is still returned while the
  // test can see which blocks came back.
  static void WINAPI Record(LPVOID block) {
    Endpoint().formatsFreed.push_back(block);
    Original()(block);
  }
  // Saves whatever CoTaskMemFree is current and puts Record in its place. The destructor restores
  // that saved call.
  RECORDED_TASK_FREES() {
    Original() = WinApi.ole32.CoTaskMemFree;
    WinApi.ole32.CoTaskMemFree = Record;
  }
  ~RECORDED_TASK_FREES() { WinApi.ole32.CoTaskMemFree = Original(); }
};

// --- A scripted DirectSound -------------------------------------------------------------
struct FAKE_DS_BUFFER : REFERENCED<IDirectSoundBuffer> {
  // Sized by CreateSoundBuffer to the buffer's dwBufferBytes. Lock hands out pointers into it, so
  // what the library writes stays readable by the test.
  std::vector<uint8_t> data;
  WAVEFORMATEX format = {};
  bool formatSet = false;
  // Set to DSBSTATUS_PLAYING by Play, cleared by Stop, and reported by GetStatus.
  DWORD status = 0;
  // Given back as both the play cursor and the write cursor, and moved only by SetCurrentPosition.
  DWORD play = 0;
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD p, LPDWORD w) override {
    if (p) *p = play;
    if (w) *w = play;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX, DWORD, LPDWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVolume(LPLONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPan(LPLONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD s) override {
    *s = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUND, LPCDSBUFFERDESC) override { return S_OK; }
  // Always gives one region and never a second, so a lock is never split at the end of the buffer.
  // A lock reaching past the data is refused: with 4096 bytes, offset 4000 and 200 bytes reach
  // 4200, and the call returns DSERR_INVALIDPARAM.
  HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* r1, LPDWORD s1, LPVOID* r2, LPDWORD s2,
                                 DWORD) override {
    if (offset + bytes > data.size()) return DSERR_INVALIDPARAM;
    *r1 = data.data() + offset;
    *s1 = bytes;
    if (r2) *r2 = nullptr;
    if (s2) *s2 = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD) override {
    status = DSBSTATUS_PLAYING;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD p) override {
    play = p;
    return S_OK;
  }
  // Keeps a copy of the format and flags that one was set, so a test can check what the library
  // asked of the primary buffer.
  HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX f) override {
    format = *f;
    formatSet = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVolume(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetPan(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFrequency(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Stop() override {
    status = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Restore() override { return S_OK; }
};

// A device object owned by the test. Its reference count is kept only for reading.
struct FAKE_DSOUND : IDirectSound {
  LONG references = 1;
  DSCAPS caps = {};
  FAKE_DS_BUFFER* primary = nullptr;
  std::vector<DWORD> createdFlags;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++references; }
  // The count falls, but the object is never deleted, so it must outlive every use the library
  // makes of it.
  ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--references; }  // owned by the test
  // Records the flags of every buffer created, in order of creation. The primary buffer is also
  // kept in `primary`.
  HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, LPLPDIRECTSOUNDBUFFER out, IUnknown*) override {
    createdFlags.push_back(desc->dwFlags);
    FAKE_DS_BUFFER* buffer = new FAKE_DS_BUFFER();
    buffer->data.resize(desc->dwBufferBytes);
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
      primary = buffer;
      buffer->AddRef();  // the test reads it after the library let go
    }
    *out = buffer;
    return S_OK;
  }
  // Copies the caps the test set and forces dwSize to the structure's size.
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS out) override {
    *out = caps;
    out->dwSize = sizeof(DSCAPS);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER, LPLPDIRECTSOUNDBUFFER) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Compact() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return S_OK; }
};
// Must point to a live FAKE_DSOUND before any scripted DirectSound class is created, because the
// answer dereferences it.
inline FAKE_DSOUND*& CurrentFakeDirectSound() {
  static FAKE_DSOUND* device = nullptr;
  return device;
}
// Adds a reference for the library and gives it the test's device, whatever interface id was asked
// for.
inline HRESULT AnswerFakeDirectSound(REFIID, void** object) {
  CurrentFakeDirectSound()->AddRef();
  *object = static_cast<IDirectSound*>(CurrentFakeDirectSound());
  return S_OK;
}

// --- An XAudio2 source voice that records its pieces ---------------------------------------
struct RECORDING_VOICE : Korvel::K_IXAudio2SourceVoice {
  // Shallow copies of each submitted buffer. Any pointers inside still refer to the library's
  // memory.
  std::vector<XAUDIO2_BUFFER> pieces;
  // How often Start, Stop and FlushSourceBuffers were called.
  int starts = 0, stops = 0, flushes = 0;
  // Replaced at each SetChannelVolumes call by its first `channels` values.
  std::vector<float> channelVolumes;
  // The most recent ratio set, and 0 until SetFrequencyRatio is called.
  float ratio = 0.0f;
  void STDMETHODCALLTYPE GetVoiceDetails(void*) override {}
  HRESULT STDMETHODCALLTYPE SetOutputVoices(const XAUDIO2_VOICE_SENDS*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetEffectChain(const XAUDIO2_EFFECT_CHAIN*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableEffect(uint32_t, uint32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DisableEffect(uint32_t, uint32_t) override { return S_OK; }
  void STDMETHODCALLTYPE GetEffectState(uint32_t, BOOL*) override {}
  HRESULT STDMETHODCALLTYPE SetEffectParameters(uint32_t, const void*, uint32_t, uint32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetEffectParameters(uint32_t, void*, uint32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFilterParameters(const void*, uint32_t) override { return S_OK; }
  void STDMETHODCALLTYPE GetFilterParameters(void*) override {}
  HRESULT STDMETHODCALLTYPE SetOutputFilterParameters(Korvel::K_IXAudio2Voice*, const void*, uint32_t) override {
    return S_OK;
  }
  void STDMETHODCALLTYPE GetOutputFilterParameters(Korvel::K_IXAudio2Voice*, void*) override {}
  HRESULT STDMETHODCALLTYPE SetVolume(float, uint32_t) override { return S_OK; }
  void STDMETHODCALLTYPE GetVolume(float*) override {}
  HRESULT STDMETHODCALLTYPE SetChannelVolumes(uint32_t channels, const float* volumes, uint32_t) override {
    channelVolumes.assign(volumes, volumes + channels);
    return S_OK;
  }
  void STDMETHODCALLTYPE GetChannelVolumes(uint32_t, float*) override {}
  HRESULT STDMETHODCALLTYPE SetOutputMatrix(Korvel::K_IXAudio2Voice*, uint32_t, uint32_t, const float*,
                                            uint32_t) override {
    return S_OK;
  }
  void STDMETHODCALLTYPE GetOutputMatrix(Korvel::K_IXAudio2Voice*, uint32_t, uint32_t, float*) override {}
  // Does nothing, so the voice stays readable by the test after the library is done with it.
  void STDMETHODCALLTYPE DestroyVoice() override {}
  HRESULT STDMETHODCALLTYPE Start(uint32_t, uint32_t) override {
    starts++;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop(uint32_t, uint32_t) override {
    stops++;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const void*) override {
    pieces.push_back(*buffer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FlushSourceBuffers() override {
    flushes++;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Discontinuity() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ExitLoop(uint32_t) override { return S_OK; }
  void STDMETHODCALLTYPE GetStateNotCalled() override {}
  HRESULT STDMETHODCALLTYPE SetFrequencyRatio(float r, uint32_t) override {
    ratio = r;
    return S_OK;
  }
};

// --- Module calls that hide DLLs or entry points ------------------------------------------
inline std::vector<std::string>& HiddenNames() {
  static std::vector<std::string> names;
  return names;
}
// Compares without regard to case through lstrcmpiA. One list serves both DLL names and
// entry-point names, so a listed name is hidden in either role.
inline bool IsHidden(const char* name) {
  for (const std::string& hidden : HiddenNames())
    if (lstrcmpiA(hidden.c_str(), name) == 0) return true;
  return false;
}
// A hidden DLL looks missing: the call gives null and never reaches LoadLibraryA.
inline HMODULE WINAPI HidingLoadLibrary(LPCSTR name) { return IsHidden(name) ? nullptr : LoadLibraryA(name); }
// A hidden entry point gives null as if the DLL did not export it. Other names go to
// GetProcAddress.
inline FARPROC WINAPI HidingGetProcAddress(HMODULE module, LPCSTR name) {
  return IsHidden(name) ? nullptr : GetProcAddress(module, name);
}
// Hides the named DLLs and entry points for the life of the object.
struct HIDDEN_MODULES {
  // Replaces any hidden names already set, then hands the sound code the hiding calls. FreeLibrary
  // is passed through unchanged.
  explicit HIDDEN_MODULES(std::vector<std::string> names) {
    HiddenNames() = std::move(names);
    SOUND_MODULE_CALLS calls = {HidingLoadLibrary, HidingGetProcAddress, FreeLibrary};
    SetSoundModuleCalls(&calls);
  }
  // Gives null back to SetSoundModuleCalls before clearing the names.
  ~HIDDEN_MODULES() {
    SetSoundModuleCalls(nullptr);
    HiddenNames().clear();
  }
};

}  // namespace sound_fakes
