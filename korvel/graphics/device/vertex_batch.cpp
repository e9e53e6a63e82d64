/*
 * Collects immediate-mode vertices in static buffers, one per format, and draws them with a single
 * DrawPrimitiveUP call. The slot dimension * 3 + vertexType picks both the buffer start and the
 * VertexFormats entry, which gives stride, FVF and capacity. Draw code calls ReserveBatchVertices,
 * writes the vertices, then calls CommitBatchVertices. A change of dimension or primitive, or a
 * full buffer, flushes the batch first. DrawIndexedGrid flushes the batch and then draws from the
 * caller's own vertex array.
 */
#include "graphics/device/device_resources.h"
#include "graphics/device/vertex_batch.h"

#include <d3d9.h>

#include <cstring>

#include "file/async_load.h"
#include "graphics/device/camera.h"
#include "graphics/device/d3d_calls.h"
#include "graphics/device/draw_settings.h"
#include "graphics/device/present.h"
#include "graphics/device/state_cache.h"
#include "korvel.h"

VERTEX_BATCH VertexBatch;

// Each capacity keeps its buffer within 64 KiB. For example, 3225 * 20 = 64500, 2340 * 28 = 65520
// and 4096 * 16 = 65536. Entry 5 is unused because 3D has no two-texture format.
const VERTEX_FORMAT VertexFormats[6] = {
    {20, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 3225},
    {28, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 2340},
    {40, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, 1638},
    {16, D3DFVF_XYZ | D3DFVF_DIFFUSE, 4096},
    {24, D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, 2730},
    {0, 0, 0},
};

namespace {
VERTEX_2D buffer2D[3225];
VERTEX_2D_TEX buffer2DTex[2340];
VERTEX_2D_TEX2 buffer2DTex2[1638];
// Both 3D formats fit here: 4096 * 16 = 65536 and 2730 * 24 = 65520.
char buffer3D[65536];  // shared by both 3D vertex types

// For example, 3D with one texture gives 1 * 3 + 1 = 4.
int Slot() { return VertexBatch.dimension * 3 + VertexBatch.vertexType; }

void ResetWritePosition() {
  VertexBatch.count = 0;
  VertexBatch.writePosition = VertexBatch.starts[Slot()];
}
}  // namespace

void PrepareVertexBatchBuffers() {
  VertexBatch.starts[0] = (char*)buffer2D;
  VertexBatch.starts[1] = (char*)buffer2DTex;
  VertexBatch.starts[2] = (char*)buffer2DTex2;
  VertexBatch.starts[3] = buffer3D;
  VertexBatch.starts[4] = buffer3D;
  VertexBatch.starts[5] = nullptr;
  // Pretransformed 2D vertices all sit at depth 0 with rhw 1.
  for (VERTEX_2D& v : buffer2D) v.z = 0.0f, v.rhw = 1.0f;
  for (VERTEX_2D_TEX& v : buffer2DTex) v.z = 0.0f, v.rhw = 1.0f;
  for (VERTEX_2D_TEX2& v : buffer2DTex2) v.z = 0.0f, v.rhw = 1.0f, v.specular = 0xFFFFFFFF;
  // Moves 3D off slot 5, which has a null start and a zero format.
  if (VertexBatch.dimension == 1 && VertexBatch.vertexType == 2) VertexBatch.vertexType = 0;
  ResetWritePosition();
}

int FlushVertexBatchOnMainThread(MAIN_THREAD_REQUEST*) { return FlushVertexBatch(0); }

int FlushVertexBatch(int fromWorker) {
  // The batch and the device belong to the main thread: a loader thread hands the flush over
  // and waits for its result.
  if (fromWorker) {
    MAIN_THREAD_REQUEST request = {};
    request.function = FlushVertexBatchOnMainThread;
    return RequestMainThreadCall(&request);
  }
  if (!HasDirect3DDevice()) return -1;
  // With nothing pending, a quit request or no buffer, nothing is drawn, but the write position is
  // still reset below. The scene is opened lazily by the first draw.
  if (VertexBatch.count != 0 && !IsQuitRequested() && VertexBatch.writePosition != nullptr) {
    if (!StateFlags.sceneOpen) BeginDeviceScene();
    if (!StateFlags.skipDraw) {
      const VERTEX_FORMAT& format = VertexFormats[Slot()];
      SendFVFIfChanged(format.fvf);
      // 3D batches hold world-space vertices: they are drawn under an identity world transform.
      MAT44F identity;
      SetIdentityMat44(&identity);
      if (VertexBatch.dimension == 1) SetDeviceWorldTransform(identity);
      FlushDepthClearForDraw();
      DeviceCalls.DeviceDrawPrimitiveUP((D3DPRIMITIVETYPE)VertexBatch.primitive,
                                        CountPrimitives(VertexBatch.primitive, VertexBatch.count),
                                        VertexBatch.starts[Slot()], format.stride);
      // Puts the camera's world transform back after the identity draw.
      if (VertexBatch.dimension == 1) SetDeviceWorldTransform(DrawSettings.camera.world);
    }
  }
  ResetWritePosition();
  return 0;
}

int FlushVertexBatchNow() { return FlushVertexBatch(0); }

void* ReserveBatchVertices(int dimension, int primitive, int count) {
  // Capacity is checked against the requested dimension with the current vertex type. For example,
  // 2D untextured with 3220 vertices pending and 5 requested gives 3225 >= 3225, so the batch
  // flushes first.
  const VERTEX_FORMAT& format = VertexFormats[dimension * 3 + VertexBatch.vertexType];
  if (VertexBatch.dimension != dimension || VertexBatch.primitive != primitive ||
      VertexBatch.count + count >= format.capacity || VertexBatch.writePosition == nullptr) {
    FlushVertexBatch(0);
    VertexBatch.dimension = dimension;
    VertexBatch.primitive = primitive;
    ResetWritePosition();
  }
  return VertexBatch.writePosition;
}

// count must not exceed what was reserved, because no capacity check is made here.
void CommitBatchVertices(int count) {
  VertexBatch.writePosition += count * VertexFormats[Slot()].stride;
  VertexBatch.count += count;
}

// ResetWritePosition sets the count to zero, so vertices already written are not drawn by a later
// flush.
void SelectBatchVertexType(int type) {
  VertexBatch.vertexType = type;
  if (VertexBatch.dimension == 1 && type == 2) VertexBatch.vertexType = 1;
  ResetWritePosition();
}

// Vertices form a row-major grid, and each pair of rows becomes one strip. Strips are joined by
// repeating indices, which gives degenerate triangles. For example, a 3 x 3 grid gives
// 3,0,4,1,5,2,2,6,6,3,7,4,8,5, which is 14 indices and 12 triangles, 4 of them degenerate.
int DrawIndexedGrid(int columns, const VERTEX_2D_TEX* vertices, int rows) {
  if (columns < 2 || rows < 2) return -1;
  if (!HasDirect3DDevice()) return 0;
  FlushVertexBatch(0);
  WORD indices[1000];
  int n = 0;
  auto draw = [&]() {
    SendFVFIfChanged(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    FlushDepthClearForDraw();
    DeviceCalls.DeviceDrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, columns * rows, n - 2, indices, D3DFMT_INDEX16,
                                             vertices, sizeof(VERTEX_2D_TEX));
  };
  // A strip needs 2W + 2 entries; wider grids than the list can hold are drawn strip by strip
  // in pieces that fit.
  if (2 * columns + 2 > 1000) return -1;
  for (int r = 0; r <= rows - 2; r++) {
    int base = r * columns;
    // When the next row would not fit, the collected list is drawn and a new list starts with no
    // bridging index.
    if (n + 2 * columns + 2 > 1000) {
      draw();
      n = 0;
    } else if (n > 0) {
      indices[n++] = (WORD)(base + columns);
    }
    for (int c = 0; c < columns; c++) {
      indices[n++] = (WORD)(base + c + columns);
      indices[n++] = (WORD)(base + c);
    }
    if (r != rows - 2) {
      indices[n] = indices[n - 1];
      n++;
    }
  }
  if (n > 0) draw();
  return 0;
}

// List counts drop leftover vertices, so 7 vertices in a triangle list make 2 triangles.
int CountPrimitives(int primitive, int n) {
  switch (primitive) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n / 2;
    case D3DPT_LINESTRIP: return n - 1;
    case D3DPT_TRIANGLELIST: return n / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n - 2;
  }
  return 0;
}

void DiscardBatchVertices() {
  VertexBatch.count = 0;
  VertexBatch.writePosition = VertexBatch.starts[Slot()];
}

// Pending vertices are dropped without a flush.
void* RestartBatch(int dimension, int vertexType, int primitive) {
  VertexBatch.dimension = dimension;
  VertexBatch.vertexType = vertexType;
  VertexBatch.primitive = primitive;
  DiscardBatchVertices();
  return VertexBatch.writePosition;
}
