/*
 * Keeps the light table and maps its records onto device light indices, and mirrors each device
 * light into the device and into shader constants for the programmable path. Callers add, remove
 * and enable records through handles; each of these marks the table changed, and
 * UpdateDeviceLights later packs the enabled lights densely by type, sends only those whose index
 * or contents changed, and turns off indices no longer used. SetDeviceLight and
 * SetDeviceLightEnable update DeviceLightCache, write the per-light vertex and pixel registers and
 * call the device. ForgetDeviceLights clears the cache and forces a full resend;
 * ComputeLightShaderVariants derives shader variant numbers from the first three device lights.
 */
#include "graphics/device/lights.h"

#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "graphics/device/camera.h"
#include "graphics/device/d3d_calls.h"
#include "graphics/device/device.h"
#include "graphics/device/draw_settings.h"
#include "graphics/device/shader_constants.h"
#include "graphics/device/state_cache.h"
#include "graphics/device/vertex_batch.h"
#include "korvel.h"
#include "system/base/library_flags.h"

DEVICE_LIGHT_CACHE DeviceLightCache;

namespace {
LIGHT_TABLE& Table() { return DrawSettings.lights; }

void MarkLightsChanged() {
  Table().lightsChanged = 1;
  MarkDrawStatesChanged();
}

// The low 16 bits of a handle are the table slot; bits 16 to 25 hold the record id and bits 26 and
// up the type tag 11.
int SlotOf(int handle) { return handle & 0xFFFF; }

// The largest value the spot-cone factor may take: equal inner and outer cone angles would
// otherwise divide by zero.
const float kSpotFactorLimit = 1.0e6f;

float SpotFactor(const D3DLIGHT9& light) {
  // With the defaults Theta = Phi = 2 the span is exactly 0, so the factor is +1e6 rather than a
  // division by zero.
  float span = cosf(light.Theta * 0.5f) - cosf(light.Phi * 0.5f);
  if (fabsf(span) < 1.0f / kSpotFactorLimit) return span < 0.0f ? -kSpotFactorLimit : kSpotFactorLimit;
  return 1.0f / span;
}

void MultiplyColor(float out[4], const D3DCOLORVALUE& a, const D3DCOLORVALUE& b) {
  out[0] = a.r * b.r, out[1] = a.g * b.g, out[2] = a.b * b.b, out[3] = a.a * b.a;
}

// The view-space position and direction of one device light, vertex c(14 + 7i) and
// pixel c(32 + 7i), the first two of its seven registers.
void WriteViewSpaceRegisters(int i, const D3DLIGHT9& light, const MAT44F& view) {
  // Position is moved by the view matrix as a point and direction as a vector; w is written as 1
  // and 0 respectively.
  VEC3F position = TransformVec3Point({light.Position.x, light.Position.y, light.Position.z}, view);
  VEC3F direction = TransformVec3Direction({light.Direction.x, light.Direction.y, light.Direction.z}, view);
  float registers[8] = {position.x, position.y, position.z, 1.0f, direction.x, direction.y, direction.z, 0.0f};
  WriteVertexConstantF(14 + 7 * i, registers, 2);
  WritePixelConstantF(32 + 7 * i, registers, 2);
}

// Per light i: vertex c(14+7i) to c(20+7i) and pixel c(32+7i) to c(38+7i) hold position,
// direction, diffuse, specular, ambient times material ambient, then range squared, falloff,
// attenuation 0 and 1, then attenuation 2, cos(Phi/2), the spot factor and 0; pixel c(9+3i) to
// c(11+3i) hold diffuse, specular and ambient.
void WriteLightRegisters(int i, const D3DLIGHT9& light) {
  WriteViewSpaceRegisters(i, light, DrawSettings.camera.view);
  float block[5][4];
  memcpy(block[0], &light.Diffuse, 16);
  memcpy(block[1], &light.Specular, 16);
  MultiplyColor(block[2], light.Ambient, DeviceStateCache.material.Ambient);
  block[3][0] = light.Range * light.Range, block[3][1] = light.Falloff;
  block[3][2] = light.Attenuation0, block[3][3] = light.Attenuation1;
  block[4][0] = light.Attenuation2, block[4][1] = cosf(light.Phi * 0.5f);
  block[4][2] = SpotFactor(light), block[4][3] = 0.0f;
  WriteVertexConstantF(16 + 7 * i, block[0], 5);
  WritePixelConstantF(34 + 7 * i, block[0], 5);
  WritePixelConstantF(9 + 3 * i, block[0], 3);
  // Bool b(5+3i) is set for point and spot lights, b(6+3i) for spot lights only.
  int types[2] = {light.Type == D3DLIGHT_POINT || light.Type == D3DLIGHT_SPOT, light.Type == D3DLIGHT_SPOT};
  WriteVertexConstantB(5 + 3 * i, types, 2);
}

void FreeLightSlot(int slot) {
  LIGHT_TABLE& t = Table();
  FreeTracked(t.records[slot]);
  t.records[slot] = nullptr;
  t.liveCount--;
  // Dropping the last slot pulls tableEnd back past every trailing empty slot, so AllocLightRecord
  // fills from the end again before it scans for holes.
  if (slot == t.tableEnd - 1) {
    while (t.tableEnd > 0 && t.records[t.tableEnd - 1] == nullptr) t.tableEnd--;
  }
  MarkLightsChanged();
}
}  // namespace

void MarkLightsForResend() { Table().lightsChanged = 1; }

LIGHT_RECORD* FindLightRecord(int handle) {
  // Rejects handles without type tag 11 and, below, those whose id differs from the record now in
  // the slot, so a handle to a freed and reused slot finds nothing.
  if (handle < 0 || (handle >> 26 & 0x1F) != 11) return nullptr;
  int slot = SlotOf(handle);
  if (slot >= LIGHT_MAX) return nullptr;
  LIGHT_RECORD* record = Table().records[slot];
  if (record == nullptr || record->id != (handle >> 16 & 0x3FF)) return nullptr;
  return record;
}

int AllocLightRecord() {
  LIGHT_TABLE& t = Table();
  // The slot at tableEnd is tried first; only when the table end reaches LIGHT_MAX is the lowest
  // empty slot taken.
  int slot = t.tableEnd < LIGHT_MAX ? t.tableEnd : -1;
  for (int i = 0; slot < 0 && i < LIGHT_MAX; i++)
    if (t.records[i] == nullptr) slot = i;
  if (slot < 0) return -1;  // every slot is in use
  LIGHT_RECORD* record = (LIGHT_RECORD*)AllocTrackedZeroed(sizeof(LIGHT_RECORD), "", 0);
  // A failed allocation ends the program with a fatal error.
  if (record == nullptr) ExitWithFatalError("ライト用のメモリの確保に失敗しました");
  D3DLIGHT9& light = record->light;
  light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  light.Specular = {1.0f, 1.0f, 1.0f, 1.0f};
  light.Ambient = {0.33f, 0.33f, 0.33f, 0.33f};
  light.Range = 2000.0f;
  light.Falloff = 1.0f;
  light.Attenuation0 = 0.1f;
  light.Theta = 2.0f;
  light.Phi = 2.0f;
  record->deviceIndex = -1;
  record->id = t.nextId;
  // Ids run 0 to 1022 and then wrap, so they fit the ten id bits of the handle.
  t.nextId = t.nextId >= 1022 ? 0 : t.nextId + 1;
  // 0x2C00 shifted up puts 11 in bits 26 and up. Example: slot 3, id 5 gives 0x2C050003, which
  // FindLightRecord splits back into tag 11, id 5 and slot 3.
  record->handle = slot | (record->id | 0x2C00) << 16;
  t.records[slot] = record;
  t.liveCount++;
  if (slot == t.tableEnd) t.tableEnd++;
  record->enabled = 1;
  record->changed = 1;
  MarkLightsChanged();
  return record->handle;
}

int AddDirectionalLight(VEC3F direction) {
  // Unlike NewDirectionalLight, which InitDrawSettings calls for the default light, this refuses
  // before the library has started.
  if (CheckLibraryStarted() != 0) return -1;
  return NewDirectionalLight(direction);
}

int NewDirectionalLight(VEC3F direction) {
  float length = GetVec3Length(direction.x, direction.y, direction.z);
  if (!(length > 0.0f)) return -1;  // a zero direction lights nothing and cannot be normalised
  int handle = AllocLightRecord();
  if (handle == -1) return -1;
  LIGHT_RECORD* record = FindLightRecord(handle);
  record->light.Type = D3DLIGHT_DIRECTIONAL;
  record->light.Direction = {direction.x / length, direction.y / length, direction.z / length};
  return handle;
}

int RemoveLight(int handle) {
  if (CheckLibraryStarted() != 0) return -1;
  if (FindLightRecord(handle) == nullptr) return -1;
  FreeLightSlot(SlotOf(handle));
  return 0;
}

int RemoveAllLights() {
  if (CheckLibraryStarted() != 0) return -1;
  LIGHT_TABLE& t = Table();
  // Walks from the end so each freed trailing slot shrinks tableEnd; the default light is kept.
  for (int slot = t.tableEnd - 1; slot >= 0; slot--) {
    LIGHT_RECORD* record = t.records[slot];
    if (record != nullptr && record->handle != t.defaultLight) FreeLightSlot(slot);
  }
  return 0;
}

int RemoveEveryLight() {
  RemoveAllLights();
  RemoveLight(Table().defaultLight);
  Table().defaultLight = -1;
  return 0;
}

int SetLightingEnabled(int flag) {
  if (CheckLibraryStarted() != 0) return -1;
  Table().lightingOff = !flag;
  SetDeviceLighting(flag);
  MarkLightsChanged();
  ComputeLightShaderVariants();
  return 0;
}

int SetLightEnabled(int handle, int flag) {
  LIGHT_RECORD* record = FindLightRecord(handle);
  if (record == nullptr) return -1;
  flag = flag != 0;
  if (record->enabled == flag) return 0;
  record->enabled = flag;
  record->changed = 1;
  // A disabled record loses its device index, so when it is enabled again it is sent anew.
  if (!flag) record->deviceIndex = -1;
  MarkLightsChanged();
  return 0;
}

int UpdateDeviceLights() {
  LIGHT_TABLE& t = Table();
  SetDeviceLighting(!t.lightingOff);
  if (!t.lightsChanged && !t.resendAll) return 0;
  int previousCount = t.deviceIndexCount;
  t.nextDeviceIndex = 0;
  // Enabled lights get consecutive device indices: all directional, then spot, then point, each in
  // slot order.
  static const int kTypeOrder[3] = {D3DLIGHT_DIRECTIONAL, D3DLIGHT_SPOT, D3DLIGHT_POINT};
  for (int type : kTypeOrder) {
    for (int slot = 0; slot < t.tableEnd; slot++) {
      LIGHT_RECORD* record = t.records[slot];
      if (record == nullptr || !record->enabled || (int)record->light.Type != type) continue;
      int d = t.nextDeviceIndex;
      if (d < DEVICE_LIGHT_MAPPED) t.deviceSlots[d] = slot;
      // A light is sent only when its index moved, it changed or a full resend is due.
      if (d != record->deviceIndex || record->changed || t.resendAll) {
        record->deviceIndex = d;
        record->changed = 0;
        SetDeviceLightSlot(d, 1, &record->light);
      }
      t.nextDeviceIndex++;
    }
  }
  // Indices used last time but not now are turned off. Example: three lights before, two now:
  // index 2 is disabled.
  for (int index = t.nextDeviceIndex; index < previousCount; index++) SetDeviceLightSlot(index, 0, nullptr);
  t.deviceIndexCount = t.nextDeviceIndex;
  t.lightsChanged = 0;
  t.resendAll = 0;
  MarkDrawStatesChanged();
  ComputeLightShaderVariants();
  return 0;
}

int SetDeviceLight(const D3DLIGHT9* light, int index) {
  if (!HasDirect3DDevice()) return 0;
  FlushVertexBatch(0);
  if (index < DEVICE_LIGHT_MAPPED) DeviceLightCache.lights[index] = *light;
  if (index < LIGHT_SHADER_LIGHTS) WriteLightRegisters(index, *light);
  UpdateLightingConstants();
  return FAILED(DeviceCalls.DeviceSetLight(index, light)) ? -1 : 0;
}

int SetDeviceLightEnable(int index, int flag) {
  if (!HasDirect3DDevice()) return 0;
  FlushVertexBatch(0);
  DEVICE_LIGHT_CACHE& c = DeviceLightCache;
  flag = flag != 0;
  if (index < DEVICE_LIGHT_MAPPED) {
    c.enabled[index] = flag;
    if (flag && index > c.highestEnabled) c.highestEnabled = index;
    if (!flag && index == c.highestEnabled) {
      // Disabling the highest enabled index walks down to the next enabled one. Example: 0, 1 and
      // 3 enabled, 3 disabled: the walk skips 2 and stops at 1.
      int h = index - 1;
      while (h > 0 && !c.enabled[h]) h--;
      c.highestEnabled = h < 0 ? 0 : h;
    }
  }
  UpdateLightingConstants();
  // Bool b(4+3i) holds whether light i is on.
  if (StateFlags.programmableShaders && index < LIGHT_SHADER_LIGHTS) WriteVertexConstantB(4 + 3 * index, &flag, 1);
  HRESULT hr = DeviceCalls.DeviceLightEnable(index, flag);
  // Indices past the device's limit are refused by some devices; the mapping does not depend on them.
  DWORD limit = DeviceCaps.caps.MaxActiveLights;
  // A failure counts only when the device reports no limit or the index is within it.
  return FAILED(hr) && (limit == 0 || (DWORD)index < limit) ? -1 : 0;
}

int SetDeviceLightSlot(int index, int enable, const D3DLIGHT9* light) {
  int result = 0;
  if (enable && SetDeviceLight(light, index) == -1) result = -1;
  if (SetDeviceLightEnable(index, enable) == -1) result = -1;
  return result;
}

int UpdateLightingConstants() {
  const DEVICE_LIGHT_CACHE& c = DeviceLightCache;
  const D3DMATERIAL9& material = DeviceStateCache.material;
  for (int i = 0; i < LIGHT_SHADER_LIGHTS && i <= c.highestEnabled; i++) {
    if (!c.enabled[i]) continue;
    float ambient[4];
    // Rewrites only the ambient register of each enabled light, as the material ambient it is
    // multiplied by may have changed.
    MultiplyColor(ambient, c.lights[i].Ambient, material.Ambient);
    WriteVertexConstantF(18 + 7 * i, ambient, 1);
    WritePixelConstantF(11 + 3 * i, ambient, 1);
    WritePixelConstantF(36 + 7 * i, ambient, 1);
  }
  const float* global = DeviceStateCache.ambient;
  // Vertex and pixel c1 take global ambient times material ambient plus material emissive.
  float term[4] = {global[0] * material.Ambient.r + material.Emissive.r,
                   global[1] * material.Ambient.g + material.Emissive.g,
                   global[2] * material.Ambient.b + material.Emissive.b,
                   global[3] * material.Ambient.a + material.Emissive.a};
  WriteVertexConstantF(1, term, 1);
  WritePixelConstantF(1, term, 1);
  return 0;
}

int UpdateViewSpaceLightConstants(const MAT44F* view) {
  for (int i = 0; i < LIGHT_SHADER_LIGHTS; i++)
    if (DeviceLightCache.lights[i].Type != 0) WriteViewSpaceRegisters(i, DeviceLightCache.lights[i], *view);
  return 0;
}

int ResendDeviceLights() {
  for (int index = 0; index < DEVICE_LIGHT_MAPPED; index++) {
    // Only indices that have held a light are sent again, with the enabled state the cache
    // recorded.
    D3DLIGHT9 light = DeviceLightCache.lights[index];
    if (light.Type == 0) continue;
    SetDeviceLight(&light, index);
    SetDeviceLightEnable(index, DeviceLightCache.enabled[index]);
  }
  return 0;
}

int ForgetDeviceLights() {
  memset(&DeviceLightCache, 0, sizeof(DeviceLightCache));
  // With the count at 0 no stale indices are turned off, and resendAll makes the next
  // UpdateDeviceLights send every enabled light.
  Table().resendAll = 1;
  Table().deviceIndexCount = 0;
  MarkLightsChanged();
  return 0;
}

int ComputeLightShaderVariants() {
  LIGHT_TABLE& t = Table();
  if (!StateFlags.programmableShaders) return 0;
  const DEVICE_LIGHT_CACHE& c = DeviceLightCache;
  int lit = !t.lightingOff;
  int types[3];
  int any = 0;
  for (int i = 0; i < 3; i++) {
    // Direct3D light types are 1 for point, 2 for spot and 3 for directional; a light that is off,
    // or lighting itself, counts as 0.
    types[i] = lit && c.enabled[i] && i <= c.highestEnabled ? (int)c.lights[i].Type : 0;
    any |= types[i] != 0;
  }
  auto weight = [](int type) { return type == D3DLIGHT_DIRECTIONAL ? 2 : type != 0 ? 1 : 0; };
  int fog = DrawSettings.fogEnabled ? (DrawSettings.fogMode & 0x7FFFFF) : 0;
  // Example: lighting on, one directional light at index 0, no fog: 3 × 128 + 0x6000 + 4096 =
  // 29056, and the second variant is 1728 + 432 + 2 × 72 = 2304.
  t.shaderVariant[0] = types[2] * 8 + types[0] * 128 + lit * 0x6000 + any * 4096 + types[1] * 32 + fog * 512;
  t.shaderVariant[1] = lit * 1728 + any * 432 + weight(types[0]) * 72 + weight(types[1]) * 24 + weight(types[2]) * 8;
  return 0;
}
