// Counts the DirectSound objects the system's DirectShow filters make: while a
// DSOUND_CREATE_COUNT lives, quartz.dll's import of DirectSoundCreate8 (through which the
// system's audio renderer makes its DirectSound object) points at a counting stand-in that
// calls the real function. The import is found by name in the module's import table.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <cstring>

namespace dsound_count {

typedef HRESULT(WINAPI* CREATE8)(const GUID*, void**, IUnknown*);

struct COUNT_STATE {
  CREATE8 real;
  volatile LONG made;      // calls of DirectSoundCreate8 from quartz.dll
  volatile LONG unlocked;  // of which on a thread that held no lock the test names
  bool (*lockedHere)();    // the lock: null counts none as unlocked
};
inline COUNT_STATE& State() {
  static COUNT_STATE state = {};
  return state;
}

inline HRESULT WINAPI CountingCreate8(const GUID* device, void** object, IUnknown* outer) {
  InterlockedIncrement(&State().made);
  if (State().lockedHere != nullptr && !State().lockedHere()) InterlockedIncrement(&State().unlocked);
  return State().real(device, object, outer);
}

// The import slot of `function` from `dll` in `module`; null when the module imports no such
// function by name.
inline void** ImportSlot(HMODULE module, const char* dll, const char* function) {
  uint8_t* base = reinterpret_cast<uint8_t*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; d++) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<void**>(base + d->FirstThunk);
    for (int i = 0; names[i].u1.AddressOfData != 0; i++) {
      if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) return &slots[i];
    }
  }
  return nullptr;
}

inline void WriteSlot(void** slot, void* value) {
  DWORD was = 0;
  VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &was);
  *slot = value;
  VirtualProtect(slot, sizeof(void*), was, &was);
}

// Installs the counter for its life; Installed() is false where quartz.dll or its import of
// DirectSoundCreate8 is not there.
class DSOUND_CREATE_COUNT {
 public:
  // lockedHere: whether the calling thread holds the lock the objects are to be made under.
  explicit DSOUND_CREATE_COUNT(bool (*lockedHere)() = nullptr) {
    quartz_ = LoadLibraryA("quartz.dll");
    slot_ = quartz_ != nullptr ? ImportSlot(quartz_, "dsound.dll", "DirectSoundCreate8") : nullptr;
    if (slot_ == nullptr) return;
    State().real = reinterpret_cast<CREATE8>(*slot_);
    State().made = 0;
    State().unlocked = 0;
    State().lockedHere = lockedHere;
    WriteSlot(slot_, reinterpret_cast<void*>(&CountingCreate8));
  }
  ~DSOUND_CREATE_COUNT() {
    if (slot_ != nullptr) WriteSlot(slot_, reinterpret_cast<void*>(State().real));
    if (quartz_ != nullptr) FreeLibrary(quartz_);
  }
  DSOUND_CREATE_COUNT(const DSOUND_CREATE_COUNT&) = delete;
  DSOUND_CREATE_COUNT& operator=(const DSOUND_CREATE_COUNT&) = delete;
  bool Installed() const { return slot_ != nullptr; }
  LONG Made() const { return State().made; }
  LONG MadeUnlocked() const { return State().unlocked; }

 private:
  HMODULE quartz_ = nullptr;
  void** slot_ = nullptr;
};

}  // namespace dsound_count
