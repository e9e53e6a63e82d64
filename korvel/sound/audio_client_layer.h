// The library's own declaration of an endpoint's audio client (the multimedia device API's
// IAudioClient): the toolchain's header of it clashes with the DirectShow headers. The sound
// set-up only asks it for its mix format; the other methods hold their places in its table.
#pragma once
#include "sound/sound_platform.h"
#include <unknwn.h>

#include <cstdint>

namespace Korvel {
extern const GUID IID_K_IAudioClient;

struct K_IAudioClient : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(int shareMode, DWORD streamFlags, LONGLONG bufferDuration,
                                               LONGLONG periodicity, const WAVEFORMATEX* format,
                                               const GUID* sessionId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferSize(uint32_t* frames) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamLatency(LONGLONG* latency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPadding(uint32_t* frames) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(int shareMode, const WAVEFORMATEX* format,
                                                      WAVEFORMATEX** closest) = 0;
  // The format the endpoint mixes in, a block the caller frees with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevicePeriod(LONGLONG* period, LONGLONG* minimumPeriod) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetService(REFIID interfaceId, void** object) = 0;
};
}  // namespace Korvel
