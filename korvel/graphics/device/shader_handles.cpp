/*
 * Creates programmable shaders as handles, selects them for drawing and binds them to the device.
 * CreateShaderHandle makes the handle and then either queues a loader task, which later calls
 * InitShaderHandle in any-state mode, or calls InitShaderHandle at once. InitShaderHandle has the
 * device object made through the main-thread helpers and keeps a tracked copy of the byte code.
 * ShaderSelection holds the chosen vertex shader, pixel shader and stage textures as handle
 * numbers. When a handle is deleted, TerminateShaderHandle clears it from that selection and
 * releases its object, so a freed shader is never selected.
 */
#include "graphics/device/shader_handles.h"

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "file/async_load.h"
#include "graphics/device/d3d_calls.h"
#include "graphics/device/device_resources.h"
#include "graphics/device/main_thread_calls.h"
#include "graphics/device/screen.h"
#include "graphics/device/shader_constants.h"
#include "graphics/device/state_cache.h"
#include "korvel.h"

SHADER_SELECTION ShaderSelection;

namespace {
// Returns null for a non-positive handle, a handle of another type, or one still loading. Kind 1
// asks for a vertex shader and 0 for a pixel shader; -1 accepts either.
SHADER_HANDLE* LookupShader(int handle, int kind) {
  if (handle <= 0 || GetHandleType(handle) != HANDLE_TYPE_SHADER) return nullptr;
  SHADER_HANDLE* record = (SHADER_HANDLE*)LookupHandleRecord(handle);
  if (record == nullptr || record->head.pendingLoads != 0) return nullptr;
  if (kind != -1 && record->kind != kind) return nullptr;
  return record;
}

// The constant table follows the version token when the next token is a comment.
void FindConstantTable(SHADER_HANDLE* record, int size) {
  const unsigned char* code = (const unsigned char*)record->code;
  record->constantCount = 0;
  record->constantTable = nullptr;
  // Under 40 bytes cannot hold the count read at byte 24 together with a table starting at byte
  // 40. Without the comment token, the record keeps a count of 0 and a null table.
  if (size < 40 || code[4] != 0xFE || code[5] != 0xFF) return;
  int count;
  memcpy(&count, code + 24, 4);
  record->constantCount = count;
  record->constantTable = code + 40;
}

// anyState lets the call run while the handle still counts as loading, which is what the queued
// task needs. On failure it releases any object it made and frees the caller's code when freeAfter
// is set. Deleting the handle is left to the caller.
int InitShaderHandle(int handle, int anyState, const void* code, int size, int vertex, int freeAfter) {
  SHADER_HANDLE* record = (SHADER_HANDLE*)LookupHandleRecord(handle);
  if (record == nullptr || (!anyState && record->head.pendingLoads != 0)) return -1;
  // On a loader thread (any-state) the device shader is made on the main thread.
  IUnknown* object = nullptr;
  HRESULT hr = vertex ? CreateVertexShaderOnMainThread((const DWORD*)code, (IDirect3DVertexShader9**)&object, anyState)
                      : CreatePixelShaderOnMainThread((const DWORD*)code, (IDirect3DPixelShader9**)&object, anyState);
  void* copy = nullptr;
  if (FAILED(hr) || object == nullptr) {
    WriteLogText("頂点シェーダーの作成に失敗しました\n");
  } else {
    // The record owns this copy, so the caller's buffer is not needed afterwards.
    // TerminateShaderHandle frees it.
    copy = AllocTracked(size, "", 0);
    if (copy == nullptr) WriteLogText("メモリの確保に失敗しました\n");
  }
  if (copy == nullptr) {
    if (object != nullptr) ReleaseComObjectOnMainThread(object, anyState);
    if (freeAfter) FreeTracked((void*)code);
    return -1;
  }
  memcpy(copy, code, size);
  record->kind = vertex ? 1 : 0;
  record->code = copy;
  record->object = object;
  FindConstantTable(record, size);
  if (freeAfter) FreeTracked((void*)code);
  return 0;
}

// The packed creation (handle, vertex flag, code address, size, free flag) on a loader thread;
// a failed creation deletes the handle before it stops counting as loading.
int PackShaderTask(void* area, int handle, int vertex, const void* code, int size, int freeAfter) {
  int offset = 0;
  PackAsyncParamInt(area, &offset, handle);
  PackAsyncParamInt(area, &offset, vertex);
  // Only the address of the code is packed, not its bytes, so that buffer must still exist when
  // the task runs.
  PackAsyncParamBlock(area, &offset, &code, sizeof(code));
  PackAsyncParamInt(area, &offset, size);
  PackAsyncParamInt(area, &offset, freeAfter);
  return offset;
}

int RunShaderCreateTask(ASYNC_LOAD_TASK* task) {
  int offset = 0;
  int handle = UnpackAsyncParamInt(task->parameters, &offset);
  int vertex = UnpackAsyncParamInt(task->parameters, &offset);
  const void* code;
  memcpy(&code, UnpackAsyncParamBlock(task->parameters, &offset), sizeof(code));
  int size = UnpackAsyncParamInt(task->parameters, &offset);
  int freeAfter = UnpackAsyncParamInt(task->parameters, &offset);
  int result = InitShaderHandle(handle, 1, code, size, vertex, freeAfter);
  FinishHandleAsyncLoad(handle, result != 0);
  return result;
}

int QueueShaderTask(int handle, int vertex, const void* code, int size, int freeAfter) {
  // The first call passes a null area and uses the returned offset as the task size. The second
  // call writes the same fields into the allocated area.
  ASYNC_LOAD_TASK* task = AllocAsyncLoadTask(PackShaderTask(nullptr, handle, vertex, code, size, freeAfter));
  if (task == nullptr) return -1;
  task->process = RunShaderCreateTask;
  PackShaderTask(task->parameters, handle, vertex, code, size, freeAfter);
  // Only the task memory is freed here. CreateShaderHandle then deletes the handle.
  if (QueueHandleLoadTask(task, handle) < 0) {
    FreeTracked(task);
    return -1;
  }
  return 0;
}
}  // namespace

int RegisterShaderHandleType() {
  return InitHandleType(HANDLE_TYPE_SHADER, sizeof(SHADER_HANDLE), 4096, nullptr, TerminateShaderHandle,
                        "シェーダー");
}

int CreateShaderHandle(int vertex, const void* code, int size, int freeAfter, int async, int anyState) {
  // Creation is refused without a device, without programmable shader support, or before graphics
  // have started. Code shorter than 4 bytes is rejected before a handle is made.
  if (!HasDirect3DDevice() || !StateFlags.programmableShaders || !ScreenState.graphicsStarted) return -1;
  if (code == nullptr || size < 4) return -1;
  int handle = NewHandle(HANDLE_TYPE_SHADER, -1);
  if (handle == -1) return -1;
  // Only a plain asynchronous request is queued. An any-state caller creates the shader
  // immediately, with the device call handed to the main thread.
  if (async && !anyState) {
    if (QueueShaderTask(handle, vertex, code, size, freeAfter) != 0) {
      DeleteHandle(handle);
      return -1;
    }
    return handle;
  }
  if (InitShaderHandle(handle, anyState, code, size, vertex, freeAfter) != 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

int CreatePixelShaderFromBytes(const void* code, int size) {
  // The caller keeps ownership of the bytes (freeAfter 0). Whether the shader is created
  // asynchronously follows the global loading setting.
  return CreateShaderHandle(0, code, size, 0, IsAsyncLoadingEnabled(), 0);
}

// The byte code is used in place inside the filter-shader archive's decoded image (opened
// by the first Direct3D start with the other built-in shader code).
int LoadFilterShader(const char* name, int vertex) {
  if (name == nullptr || !BuiltInShaderCode.loaded) return -1;
  const unsigned char* image = (const unsigned char*)GetKvaMemoryImage(&BuiltInShaderCode.archiveFilter);
  int offset = 0, size = 0;
  if (image == nullptr || GetKvaFileLocation(&BuiltInShaderCode.archiveFilter, name, &offset, &size) != 0) return -1;
  // freeAfter is 0 because the bytes belong to the archive image. The call is synchronous, and the
  // record keeps its own copy afterwards.
  return CreateShaderHandle(vertex ? 1 : 0, image + offset, size, 0, 0, 0);
}

// Runs for every deleted shader handle, as registered by RegisterShaderHandleType.
int TerminateShaderHandle(HANDLE_HEAD* head) {
  SHADER_HANDLE* record = (SHADER_HANDLE*)head;
  if (ShaderSelection.vertexShader == head->handle) ShaderSelection.vertexShader = 0;
  if (ShaderSelection.pixelShader == head->handle) ShaderSelection.pixelShader = 0;
  if (record->code != nullptr) FreeTracked(record->code);
  record->code = nullptr;
  if (record->object != nullptr) {
    // A bound shader must not stay in the cache once released.
    ForgetCachedShader(record->object);
    DeviceCalls.ReleaseComObject(record->object);
  }
  record->object = nullptr;
  return 0;
}

// Slots run from 0 to 15. -1 clears a slot, while 0 and other negative values are rejected. Any
// other value must be a graph handle that has finished loading.
int SetShaderTextureSlot(int slot, int graph) {
  if (slot < 0 || slot > 15) return -1;
  if (graph == -1) {
    ShaderSelection.stageTextures[slot] = 0;
    return 0;
  }
  if (graph <= 0 || GetHandleType(graph) != HANDLE_TYPE_GRAPH || IsHandleLoading(graph) != 0) return -1;
  ShaderSelection.stageTextures[slot] = graph;
  return 0;
}

// A handle of 0 or below deselects and succeeds. A handle that is not a loaded vertex shader
// returns -1 and leaves the current selection unchanged.
int SelectVertexShader(int handle) {
  if (handle <= 0) {
    ShaderSelection.vertexShader = 0;
    return 0;
  }
  if (LookupShader(handle, 1) == nullptr) return -1;
  ShaderSelection.vertexShader = handle;
  return 0;
}

int SelectPixelShader(int handle) {
  if (handle <= 0) {
    ShaderSelection.pixelShader = 0;
    return 0;
  }
  if (LookupShader(handle, 0) == nullptr) return -1;
  ShaderSelection.pixelShader = handle;
  return 0;
}

// Only the first count texture slots are saved, with count clamped to the range 0 to 8.
void SaveShaderSelection(SAVED_SHADER_SELECTION* record, int count) {
  if (count < 0) count = 0;
  if (count > 8) count = 8;
  record->vertexShader = ShaderSelection.vertexShader;
  record->pixelShader = ShaderSelection.pixelShader;
  for (int i = 0; i < count; i++) record->stageTextures[i] = ShaderSelection.stageTextures[i];
  record->count = count;
  SelectShaderConstantSets(&ShaderConstants, 3);
}

// A saved 0 is restored as -1, because SetShaderTextureSlot rejects 0. A saved shader that no
// longer resolves fails its lookup and leaves the current selection as it is.
void RestoreShaderSelection(const SAVED_SHADER_SELECTION* record) {
  int count = record->count < 0 ? 0 : record->count > 8 ? 8 : record->count;
  for (int i = 0; i < count; i++)
    SetShaderTextureSlot(i, record->stageTextures[i] == 0 ? -1 : record->stageTextures[i]);
  SelectVertexShader(record->vertexShader);
  SelectPixelShader(record->pixelShader);
}

// Nothing is bound for a handle that is still loading or of the wrong kind. The cache that
// BindShaderIfChanged consults is cleared of released objects by TerminateShaderHandle.
int BindVertexShaderHandle(int handle) {
  SHADER_HANDLE* record = LookupShader(handle, 1);
  if (record == nullptr) return -1;
  BindShaderIfChanged((IDirect3DVertexShader9*)record->object);
  return 0;
}

int BindPixelShaderHandle(int handle) {
  SHADER_HANDLE* record = LookupShader(handle, 0);
  if (record == nullptr) return -1;
  BindShaderIfChanged((IDirect3DPixelShader9*)record->object);
  return 0;
}
