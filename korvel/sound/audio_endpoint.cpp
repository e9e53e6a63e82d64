// Wine's XAudio2 faults when a mastering voice is made on a system without an output device,
// or on one whose audio client does not activate (its device query reads the client it was not
// given), so set-up asks the multimedia device API first: the default render endpoint must
// exist, activate an audio client, and that client must give its mix format.
#include "sound/sound_platform.h"
#include <mmdeviceapi.h>

#include "core/log.h"
#include "core/winapi.h"
#include "sound/audio_client_layer.h"
#include "sound/sound_system.h"

const GUID Korvel::IID_K_IAudioClient = {0x1cb9ad4c, 0xdbfa, 0x4c32, {0xb1, 0x78, 0xc2, 0xf5, 0x68, 0xa7, 0x03, 0xb2}};

namespace {
const GUID kClassDeviceEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
const GUID kInterfaceDeviceEnumerator = {0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};

// 1 when the endpoint activates an audio client that gives a mix format of some channels at
// some rate.
int GivesMixFormat(IMMDevice* device) {
  void* object = nullptr;
  HRESULT hr = device->Activate(Korvel::IID_K_IAudioClient, CLSCTX_INPROC_SERVER, nullptr, &object);
  if (FAILED(hr) || object == nullptr) return 0;
  auto* client = static_cast<Korvel::K_IAudioClient*>(object);
  WAVEFORMATEX* format = nullptr;
  hr = client->GetMixFormat(&format);
  int gives = SUCCEEDED(hr) && format != nullptr && format->nChannels > 0 && format->nSamplesPerSec > 0 ? 1 : 0;
  if (format != nullptr && WinApi.ole32.CoTaskMemFree != nullptr) WinApi.ole32.CoTaskMemFree(format);
  client->Release();
  return gives;
}
}  // namespace

int HasAudioRenderEndpoint() {
  void* object = nullptr;
  // A system without the device API (before Vista) leaves the decision to XAudio2 itself.
  if (FAILED(CreateSoundComObject(kClassDeviceEnumerator, CLSCTX_INPROC_SERVER, kInterfaceDeviceEnumerator, &object)) ||
      object == nullptr)
    return 1;
  IMMDeviceEnumerator* enumerator = static_cast<IMMDeviceEnumerator*>(object);
  IMMDevice* device = nullptr;
  HRESULT hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
  int ready = 0;
  if (SUCCEEDED(hr) && device != nullptr) {
    ready = GivesMixFormat(device);
    if (!ready) WriteLogText("既定の出力デバイスのオーディオクライアントが使えません\n");
  }
  if (device != nullptr) device->Release();
  enumerator->Release();
  return ready;
}
