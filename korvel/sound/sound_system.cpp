/*
 * Sets up and shuts down the one sound back-end, and keeps the state they share in the global
 * SoundSystem. SetUpSoundSystem saves the program's switches, then tries DirectMusic, XAudio2 or
 * DirectSound in a loop until one is ready or one fails. It then runs that back-end's finish step
 * and the shared FinishSetUp, which makes the handle types, the node lists, the 3D defaults and
 * the sound thread. ShutDownSoundSystem stops the thread and capture first, then deletes handles,
 * ends the back-end and puts the switches back. The setters refuse while started, so switches
 * change only between a shut-down and the next set-up.
 */
#include "sound/sound_system.h"

#include <cstdarg>

#include "core/log.h"
#include "core/strings.h"
#include "core/winapi.h"
#include "korvel.h"
#include "sound/music.h"
#include "sound/soft_sound.h"
#include "sound/sound_handles.h"

SOUND_SYSTEM_STATE SoundSystem;

namespace {
// SoundModuleCalls starts as this table, and SetSoundModuleCalls with null copies it back.
const SOUND_MODULE_CALLS kSystemModuleCalls = {LoadLibraryA, GetProcAddress, FreeLibrary};

const float kConeInnerAngle = 2.617994f;  // 5 pi / 6
const float kConeOuterAngle = 5.759587f;  // 11 pi / 6

void SetUp3DDefaults() {
  SOUND_SYSTEM_STATE& s = SoundSystem;
  // Values go in X3DAUDIO_CONE order, so the inner and outer volumes 1.0 and 0.75 match
  // dsListener's innerGain and outerGain below.
  s.listenerCone = {kConeInnerAngle, kConeOuterAngle, 1.0f, 0.75f, 0.0f, 0.25f, 0.708f, 1.0f};
  s.x3dListener.OrientFront = {0.0f, 0.0f, 1.0f};
  s.x3dListener.OrientTop = {0.0f, 1.0f, 0.0f};
  s.x3dListener.Position = {0.0f, 0.0f, 0.0f};
  s.x3dListener.Velocity = {0.0f, 0.0f, 0.0f};
  // The cone pointer aims into the global itself, so x3dListener is only complete while it stays
  // inside SoundSystem.
  s.x3dListener.pCone = &s.listenerCone;
  s.dsListener.position = {0.0f, 0.0f, 0.0f};
  s.dsListener.front = {0.0f, 0.0f, 1.0f};
  s.dsListener.innerAngle = kConeInnerAngle;
  s.dsListener.outerAngle = kConeOuterAngle;
  s.dsListener.innerGain = 1.0f;
  s.dsListener.outerGain = 0.75f;
  s.dsListener.right = {1.0f, 0.0f, 0.0f};
}

// Every sound handle goes, then the soft sounds: the data ones first, the players second.
void DeleteAllSoundHandles() {
  DeleteHandlesOfType(HANDLE_TYPE_SOUND, nullptr);
  // FinishSetUp sets started before calling this, so soft sounds are cleared at set-up too; before
  // that, only sound handles go.
  if (!SoundSystem.started) return;
  DeleteHandlesOfType(HANDLE_TYPE_SOFT_SOUND, KeepSoftSoundPlayers);
  DeleteHandlesOfType(HANDLE_TYPE_SOFT_SOUND, KeepSoftSoundData);
}

// A fall-back (XAudio2 to DirectSound, DirectMusic to DirectSound) holds for the start that
// made it: the next start begins from the program's switches again.
void KeepProgramSwitches() {
  SoundSystem.programUseDirectSound = SoundSystem.useDirectSound;
  SoundSystem.programMidiMode = SoundSystem.midiMode;
}
void RestoreProgramSwitches() {
  SoundSystem.useDirectSound = SoundSystem.programUseDirectSound;
  SoundSystem.midiMode = SoundSystem.programMidiMode;
}

// The part of set-up that every back-end shares.
int FinishSetUp() {
  SOUND_SYSTEM_STATE& s = SoundSystem;
  // Only these two load defaults are reset on each set-up; the other fields keep what they held.
  s.loadDefaults.streamKind = 0;
  s.loadDefaults.oggBytesPerSample = 2;
  InitHandleType(HANDLE_TYPE_SOUND, (int)sizeof(SOUND_RECORD), SOUND_MAX_HANDLES, InitSoundRecord, ReleaseSoundRecord,
                 "サウンド");
  InitHandleType(HANDLE_TYPE_SOFT_SOUND, (int)sizeof(SOFT_SOUND_RECORD), SOFT_SOUND_MAX_HANDLES, nullptr,
                 ReleaseSoftSoundRecord, "ソフトサウンド");
  InitHandleType(HANDLE_TYPE_MUSIC, (int)sizeof(MUSIC_RECORD), MUSIC_MAX_HANDLES, InitMusicRecord, ReleaseMusicRecord,
                 "ミュージック");
  InitNodeList(&s.sound3DHead, &s.sound3DTail);
  InitNodeList(&s.streamHead, &s.streamTail);
  InitNodeList(&s.playerHead, &s.playerTail);
  SetUp3DDefaults();
  // Must come before DeleteAllSoundHandles, or its soft-sound deletions would be skipped.
  s.started = 1;
  DeleteAllSoundHandles();
  StartSoundThread();
  if (IsXAudio2Mode()) {
    UnindentLog();
    WriteLogText("XAudio2 の初期化は正常に終了しました\n");
  } else if (IsDirectSoundMode()) {
    WriteLogText("DirectSound の初期化は正常に終了しました\n");
  }
  return 0;
}
}  // namespace

SOUND_MODULE_CALLS SoundModuleCalls = kSystemModuleCalls;

void SetSoundModuleCalls(const SOUND_MODULE_CALLS* calls) { SoundModuleCalls = calls ? *calls : kSystemModuleCalls; }

HRESULT CreateSoundComObject(REFCLSID classId, DWORD context, REFIID interfaceId, void** object) {
  *object = nullptr;
  // When the WinApi table has no CoCreateInstance, the call fails with E_FAIL and *object stays
  // null.
  auto create = TableFunction(WinApi.ole32.CoCreateInstance);
  return create != nullptr ? create(classId, nullptr, context, interfaceId, object) : E_FAIL;
}

int WriteSoundLogFormat(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  FormatStringV(buffer, sizeof(buffer), format, args);
  va_end(args);
  return WriteLogText(buffer);
}

int IsXAudio28Running() { return SoundSystem.masteringVoice28 != nullptr ? 1 : 0; }
int IsXAudio27Running() { return SoundSystem.masteringVoice27 != nullptr ? 1 : 0; }

int IsXAudio2Mode() {
  return SoundSystem.useDirectSound == 0 && SoundSystem.softwareMode == 0 && SoundSystem.device != nullptr;
}

int IsDirectSoundMode() {
  return SoundSystem.useDirectSound == 1 && SoundSystem.softwareMode == 0 && SoundSystem.device != nullptr;
}

int SetUpSoundSystem() {
  SOUND_SYSTEM_STATE& s = SoundSystem;
  // A second set-up without a shut-down between them is refused.
  if (s.started || s.device != nullptr) return -1;
  // Zero means unset: the setter stores 0 for any non-positive rate, and that becomes 44100 here.
  if (s.outputSampleRate == 0) s.outputSampleRate = SOUND_DEFAULT_SAMPLE_RATE;
  // Saved before the loop, because fall-backs rewrite useDirectSound and midiMode.
  KeepProgramSwitches();
  if (s.softwareMode) {
    s.device = SOUND_SOFTWARE_DEVICE;
    return FinishSetUp();
  }
  // Each pass tries the back-end that the current switches name. For example, with useDirectSound
  // 0 and XAudio2 not ready, the device is cleared and the switch set to 1. The next pass tries
  // DirectSound, and if that fails the switches are restored and -1 is returned.
  for (;;) {
    if (s.midiMode == 1) {
      // Without a DirectMusic loader the MIDI mode drops to 0 and DirectSound is tried.
      int result = SetUpDirectMusic();
      if (result == SOUND_BACKEND_FAILED) {
        RestoreProgramSwitches();
        return -1;
      }
      if (result == SOUND_BACKEND_READY) break;
      continue;
    }
    if (s.useDirectSound == 0) {
      if (SetUpXAudio2() == SOUND_BACKEND_READY) break;
      s.device = nullptr;
      s.useDirectSound = 1;
      continue;
    }
    if (SetUpDirectSound() == SOUND_BACKEND_FAILED) {
      RestoreProgramSwitches();
      return -1;
    }
    break;
  }
  // The finish step follows the switch as the loop left it, not as the program set it.
  if (s.useDirectSound == 0) {
    FinishXAudio2SetUp();
  } else {
    FinishDirectSoundSetUp();
  }
  return FinishSetUp();
}

int ShutDownSoundSystem() {
  SOUND_SYSTEM_STATE& s = SoundSystem;
  // Only a finished set-up with a device can be shut down.
  if (!s.started || s.device == nullptr) return -1;
  // The thread stops first, so nothing refills streams or players while their handles are deleted.
  StopSoundThread();
  EndSoundCapture();
  DeleteAllSoundHandles();
  DeleteHandlesOfType(HANDLE_TYPE_MUSIC, nullptr);
  // The path itself is kept; only the file and its flag are cleared.
  if (s.midiTempPath[0] != 0) DeleteFileA(s.midiTempPath);
  s.midiTempFileExists = 0;
  EndHandleType(HANDLE_TYPE_SOUND);
  EndHandleType(HANDLE_TYPE_SOFT_SOUND);
  EndHandleType(HANDLE_TYPE_MUSIC);
  // DirectMusic is ended before the PCM back-end is shut down.
  if (s.midiMode == 1) ShutDownDirectMusic();
  if (s.softwareMode) {
    // Software mode has no object behind the device, so it is only cleared.
    s.device = nullptr;
  } else if (s.useDirectSound == 0) {
    ShutDownXAudio2();
  } else {
    ShutDownDirectSound();
  }
  s.started = 0;
  // A fall-back made by this start does not carry into the next one.
  RestoreProgramSwitches();
  return 0;
}

namespace {
int SetSwitch(int* field, int value) {
  // Switches change only while the system is not started; otherwise -1 and the field is left as it
  // was.
  if (SoundSystem.started) return -1;
  *field = value;
  return 0;
}
}  // namespace

int SetSoundSoftwareMode(int flag) { return SetSwitch(&SoundSystem.softwareMode, flag ? 1 : 0); }
int SetSoundUseDirectSound(int flag) { return SetSwitch(&SoundSystem.useDirectSound, flag ? 1 : 0); }
// Any mode other than 1 stores 0, the MCI mode.
int SetSoundMidiMode(int mode) { return SetSwitch(&SoundSystem.midiMode, mode == 1 ? 1 : 0); }
int SetSoundSoftwareLocation(int flag) { return SetSwitch(&SoundSystem.softwareLocation, flag ? 1 : 0); }
int SetSoundOutputSampleRate(int rate) { return SetSwitch(&SoundSystem.outputSampleRate, rate > 0 ? rate : 0); }
