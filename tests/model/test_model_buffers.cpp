// Model buffers on Wine's real device, seen through a recording layer over the device call
// table (which can also fail a chosen creation or lock): the stride and FVF table, the grouping
// of triangle lists, the bytes the vertex writer puts into each format, the set-up without
// shaders, failures that leave nothing behind, models' dynamic buffers, and buffers that come
// back after the device is re-created.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/memory.h"
#include "graphics/device/state_cache.h"
#include "graphics/lifecycle/device_restore.h"
#include "model/model_buffers.h"
#include "model/model_system.h"
#include "model/model_vertex_format.h"
#include "model_builders.h"
#include "real_device.h"

namespace {
// One record per buffer the device made successfully. A failed or forced-to-fail creation adds
// none, so the index of a record in created is also the order in which the buffers were made.
struct CREATED_BUFFER {
  void* buffer;
  UINT length;
  DWORD usage;
  // Index buffers record 0 here, and vertex buffers record D3DFMT_UNKNOWN in format, so each
  // record carries only the field that applies to its kind.
  DWORD fvf;  // vertex buffers
  D3DFORMAT format;  // index buffers
  D3DPOOL pool;
};

// What the library asked of the device, and what it wrote into each buffer (taken at unlock).
struct BUFFER_RECORDER {
  // The call table in force when the recorder was installed. Every hook forwards to it, and
  // TearDown puts it back into DeviceCalls.
  DEVICE_CALL_TABLE below;
  std::vector<CREATED_BUFFER> created;
  // The data pointer from the latest successful lock of each buffer. It is read at unlock time to
  // copy the contents out.
  std::map<void*, void*> lockedData;
  // Filled at unlock with length bytes from the locked pointer, so a later unlock of the same
  // buffer replaces the earlier copy.
  std::map<void*, std::vector<uint8_t>> written;
  std::map<void*, int> locks, unlocks, releases;
  // creations counts every vertex and index buffer attempt together, including the one that is
  // forced to fail. lockCalls counts every lock attempt the same way.
  int creations = 0, lockCalls = 0;
  int devicesMade = 0;  // devices made successfully (a new one may take the old one's address)
  // Each is compared with its counter after the increment. failCreation 3 fails the third creation
  // of either kind, and failLock 1 fails the first lock.
  int failCreation = 0, failLock = 0;  // 1-based; 0 fails none

  // The latest creation at that address (a released buffer's address may come back).
  const CREATED_BUFFER* Find(void* buffer) const {
    // Searches from the end, so a buffer address that was released and handed out again resolves
    // to its newest record.
    for (size_t i = created.size(); i-- > 0;)
      if (created[i].buffer == buffer) return &created[i];
    return nullptr;
  }
};
// Global because the hooks are captureless lambdas stored as plain function pointers, and such
// lambdas can reach no local state.
BUFFER_RECORDER rec;

// Resets all counts and saves whatever DeviceCalls holds at this moment as below. Calling it twice
// without restoring DeviceCalls in between would make the hooks forward into themselves.
void InstallRecorder() {
  rec = BUFFER_RECORDER();
  rec.below = DeviceCalls;
  // Device creations are only counted, never failed. The counts let a test tell that a re-creation
  // really produced a new device.
  DeviceCalls.Direct3DCreateDevice = [](UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                        D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** out) {
    HRESULT hr = rec.below.Direct3DCreateDevice(adapter, type, focus, flags, params, out);
    if (SUCCEEDED(hr)) rec.devicesMade++;
    return hr;
  };
  DeviceCalls.Direct3DCreateDeviceEx = [](UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                          D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* mode,
                                          IDirect3DDevice9Ex** out) {
    HRESULT hr = rec.below.Direct3DCreateDeviceEx(adapter, type, focus, flags, params, mode, out);
    if (SUCCEEDED(hr)) rec.devicesMade++;
    return hr;
  };
  DeviceCalls.DeviceCreateVertexBuffer = [](UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                            IDirect3DVertexBuffer9** out, HANDLE* shared) {
    // The forced failure sets *out to null and returns an out-of-memory code without calling down,
    // so no device object exists for the library to release.
    if (++rec.creations == rec.failCreation) {
      *out = nullptr;
      return (HRESULT)D3DERR_OUTOFVIDEOMEMORY;
    }
    HRESULT hr = rec.below.DeviceCreateVertexBuffer(length, usage, fvf, pool, out, shared);
    // Only successful creations are recorded. Vertex buffers store the requested fvf and
    // D3DFMT_UNKNOWN as their format.
    if (SUCCEEDED(hr)) rec.created.push_back({*out, length, usage, fvf, D3DFMT_UNKNOWN, pool});
    return hr;
  };
  DeviceCalls.DeviceCreateIndexBuffer = [](UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DIndexBuffer9** out, HANDLE* shared) {
    if (++rec.creations == rec.failCreation) {
      *out = nullptr;
      return (HRESULT)D3DERR_OUTOFVIDEOMEMORY;
    }
    HRESULT hr = rec.below.DeviceCreateIndexBuffer(length, usage, format, pool, out, shared);
    if (SUCCEEDED(hr)) rec.created.push_back({*out, length, usage, 0, format, pool});
    return hr;
  };
  DeviceCalls.BufferLock = [](IDirect3DResource9* b, UINT offset, UINT size, void** data, DWORD flags) {
    // A forced lock failure returns before the lower call. It therefore touches neither locks nor
    // lockedData, and an unlock that follows would copy nothing.
    if (++rec.lockCalls == rec.failLock) return (HRESULT)D3DERR_INVALIDCALL;
    HRESULT hr = rec.below.BufferLock(b, offset, size, data, flags);
    if (SUCCEEDED(hr)) {
      rec.locks[b]++;
      rec.lockedData[b] = *data;
    }
    return hr;
  };
  DeviceCalls.BufferUnlock = [](IDirect3DResource9* b) {
    // Unlocks are counted even for buffers the recorder never saw created, so the lock and unlock
    // totals can be compared directly.
    rec.unlocks[b]++;
    const CREATED_BUFFER* c = rec.Find(b);
    // operator[] inserts a null entry for a buffer that was never locked. The null check then
    // skips the copy, as it does for unknown buffers.
    if (c != nullptr && rec.lockedData[b] != nullptr) {
      const uint8_t* data = (const uint8_t*)rec.lockedData[b];
      rec.written[b].assign(data, data + c->length);
    }
    return rec.below.BufferUnlock(b);
  };
  // Releases are counted per object pointer. Tests compare these counts with 1 for every recorded
  // buffer to prove that each was released exactly once.
  DeviceCalls.ReleaseComObject = [](IUnknown* object) {
    rec.releases[object]++;
    return rec.below.ReleaseComObject(object);
  };
}

// The real device is started once for the whole suite. Each test gets a fresh recorder and a
// baseline of tracked blocks so it can check for leaks at the end.
class ModelBuffers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartRealDevice(); }
  static void TearDownTestSuite() { EndRealDevice(); }
  void SetUp() override {
    // The shader flag is saved because some tests turn shaders off. TearDown restores it so later
    // tests see the device's own setting.
    shaders = StateFlags.programmableShaders;
    InstallRecorder();
    // Taken after InstallRecorder, so the leak checks compare against the state at the start of
    // the test body.
    blocks = GetAllocBlockCount();
  }
  void TearDown() override {
    DeviceCalls = rec.below;
    SetProgrammableShaders(shaders);
  }
  int shaders = 0, blocks = 0;
};

// The groups of a base in key order, each from its head.
std::vector<MODEL_BUFFER_GROUP*> GroupsOf(const MODEL_BASE_RECORD* base) {
  // Key order is vertex kind, then tangent flag 0 or 1, then the number of texture coordinate
  // sets. The group indices in the grouping rows refer to this order.
  std::vector<MODEL_BUFFER_GROUP*> groups;
  for (int k = 0; k < MODEL_VERTEX_KINDS; k++)
    for (int t = 0; t < 2; t++)
      for (int n = 0; n <= MODEL_TEXCOORD_SETS_MAX; n++)
        for (MODEL_BUFFER_GROUP* g = base->groupHeads[k][t][n]; g != nullptr; g = g->next) groups.push_back(g);
  return groups;
}

// The key lists are whole: counts, heads, tails and both links agree.
void ExpectGroupListsConsistent(const MODEL_BASE_RECORD* base, const std::string& name) {
  int total = 0;
  // Walks every key, not only the ones that are used. A stray tail or count left on an empty key
  // therefore fails as well.
  for (int k = 0; k < MODEL_VERTEX_KINDS; k++)
    for (int t = 0; t < 2; t++)
      for (int n = 0; n <= MODEL_TEXCOORD_SETS_MAX; n++) {
        int count = 0;
        MODEL_BUFFER_GROUP* last = nullptr;
        for (MODEL_BUFFER_GROUP* g = base->groupHeads[k][t][n]; g != nullptr; last = g, g = g->next) {
          // The previous link of each group must be the group visited just before it, so the
          // head's previous link must be null.
          EXPECT_EQ(g->previous, last) << name;
          count++;
        }
        EXPECT_EQ(base->groupTails[k][t][n], last) << name;
        EXPECT_EQ(base->groupCounts[k][t][n], count) << name;
        total += count;
      }
  EXPECT_EQ(base->groupTotal, total) << name;
}

// The state after a failed set-up or a release: no flag, no group on any key, and no triangle list
// still pointing at a group.
void ExpectNoGroups(const MODEL_BASE_RECORD* base, const std::string& name) {
  EXPECT_EQ(base->buffersSetUp, 0) << name;
  EXPECT_TRUE(GroupsOf(base).empty()) << name;
  ExpectGroupListsConsistent(base, name);
  for (int i = 0; i < base->triangleListCount; i++) EXPECT_EQ(base->triangleLists[i].group, nullptr) << name << " list " << i;
}

float FloatAt(const std::vector<uint8_t>& bytes, size_t offset) {
  // memcpy reads a value at any offset without depending on the alignment of the vertex bytes.
  float f;
  memcpy(&f, bytes.data() + offset, 4);
  return f;
}
uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t w;
  memcpy(&w, bytes.data() + offset, 4);
  return w;
}

// Expected floats and words of one vertex, field by field from its start.
struct FIELD {
  bool isFloat;
  float f;
  uint32_t w;
};
FIELD F(float f) { return {true, f, 0}; }
FIELD W(uint32_t w) { return {false, 0, w}; }
// Packs a as the lowest byte. On the little-endian x86 target the four arguments therefore match
// the bytes in memory order.
FIELD Bytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return W(a | b << 8 | c << 16 | (uint32_t)d << 24); }

void ExpectVertex(const std::vector<uint8_t>& bytes, size_t offset, const std::vector<FIELD>& fields,
                  const std::string& name) {
  // The ASSERT only leaves this helper, and the test goes on with the next row. Fields are
  // compared from the start of the vertex, and bytes past the listed fields are not checked.
  ASSERT_GE(bytes.size(), offset + fields.size() * 4) << name;
  for (size_t i = 0; i < fields.size(); i++) {
    if (fields[i].isFloat)
      EXPECT_EQ(FloatAt(bytes, offset + 4 * i), fields[i].f) << name << " field " << i;
    else
      EXPECT_EQ(WordAt(bytes, offset + 4 * i), fields[i].w) << name << " field " << i << std::hex;
  }
}

TEST(ModelVertexFormat, StrideAndFvfOfEveryKind) {
  struct Row {
    int kind, tangent, sets, stride;
    DWORD fvf;
  } rows[] = {
      {0, 0, 0, 64, 0xD2},       {0, 0, 1, 80, 0x201D2},     {0, 0, 2, 96, 0xA02D2},
      {0, 0, 8, 192, 0xAAAA08D2}, {0, 1, 0, 56, 0},           {0, 1, 3, 104, 0},
      {1, 0, 0, 52, 0},          {1, 1, 2, 108, 0},          {2, 0, 0, 72, 0},
      {2, 1, 8, 224, 0},
  };
  // Kind 0 without a tangent frame grows by 16 bytes per texture set, from 64 to 80 to 96 and up
  // to 192 for 8 sets. The tangent rows and kinds 1 and 2 all expect an fvf of 0.
  for (const Row& r : rows) {
    MODEL_VERTEX_FORMAT f = GetModelVertexFormat(r.kind, r.tangent, r.sets);
    std::string name = std::to_string(r.kind) + "/" + std::to_string(r.tangent) + "/" + std::to_string(r.sets);
    EXPECT_EQ(f.stride, r.stride) << name;
    EXPECT_EQ(f.fvf, r.fvf) << name << std::hex;
  }
}

// The grouping alone, from the counts of the lists (no device, no data).
TEST(ModelGrouping, ListsFillGroupsWithinTheLimitsAndNoGroupIsLeftEmpty) {
  // The rows below show that lists are added to a group while its running totals stay under the
  // limits. Vertex counts of 0x50000 plus 0x10000 start a new group, while 0x50000 plus 0xFFFF do
  // not.
  const int V = MODEL_GROUP_VERTEX_LIMIT;
  struct Expect {
    int group;  // index in key order, -1 none
    // firstVertex and firstIndex are the list's offsets within its group. firstIndex counts both
    // index lists of every earlier list: in the first row, 6 + 3 = 9.
    int firstVertex, firstIndex;
  };
  struct Row {
    const char* name;
    std::vector<TEST_LIST_SPEC> specs;
    std::vector<Expect> lists;
    int groups;
  } rows[] = {
      {"two rigid lists share a group", {{0, 0, 2, 10, 6, 3}, {0, 0, 2, 20, 9, 0}}, {{0, 0, 0}, {0, 10, 9}}, 1},
      {"reaching the vertex limit starts a group", {{0, 0, 0, 0x50000, 3, 0}, {0, 0, 0, 0x10000, 3, 0}},
       {{0, 0, 0}, {1, 0, 0}}, 2},
      {"one below the vertex limit stays", {{0, 0, 0, 0x50000, 3, 0}, {0, 0, 0, 0xFFFF, 3, 0}},
       {{0, 0, 0}, {0, 0x50000, 3}}, 1},
      {"reaching the index limit starts a group",
       {{0, 0, 0, 3, 0xFFFF, 0xFFFF}, {0, 0, 0, 3, 0xFFFF, 0xFFFF}, {0, 0, 0, 3, 0xFFFF, 0xFFFF},
        {0, 0, 0, 3, 0xFFFF, 0xFFFF}, {0, 0, 0, 3, 0xFFFF, 0xFFFF}, {0, 0, 0, 3, 0xFFFF, 0xFFFF}, {0, 0, 0, 3, 6, 6}},
       {{0, 0, 0}, {0, 3, 131070}, {0, 6, 262140}, {0, 9, 393210}, {0, 12, 524280}, {0, 15, 655350}, {1, 0, 0}}, 2},
      {"one below the index limit stays",
       {{0, 0, 0, 3, 0xFFFF, 0xFFFF}, {0, 0, 0, 3, 0xFFFF, 0xFFFF}, {0, 0, 0, 3, 0xFFFF, 0xFFFF},
        {0, 0, 0, 3, 0xFFFF, 0xFFFF}, {0, 0, 0, 3, 0xFFFF, 0xFFFF}, {0, 0, 0, 3, 0xFFFF, 0xFFFF}, {0, 0, 0, 3, 6, 5}},
       {{0, 0, 0}, {0, 3, 131070}, {0, 6, 262140}, {0, 9, 393210}, {0, 12, 524280}, {0, 15, 655350}, {0, 18, 786420}},
       1},
      // The list alone passes the limit: it keeps the group it started, none is left empty.
      {"an oversized first list keeps its own group", {{0, 0, 0, V + 0x10000, 3, 0}, {0, 0, 0, 10, 3, 0}},
       {{0, 0, 0}, {1, 0, 0}}, 2},
      {"an oversized list after others gets one group", {{0, 0, 0, 10, 3, 0}, {0, 0, 0, V * 2, 3, 0}, {0, 0, 0, 5, 3, 0}},
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 3},
      {"a last group without indices is dropped", {{0, 0, 0, V - 1, 3, 0}, {0, 0, 0, 10, 0, 0}}, {{0, 0, 0}, {-1, 0, 0}}, 1},
      {"a middle group without indices is dropped",
       {{0, 0, 0, V - 1, 3, 0}, {0, 0, 0, 10, 0, 0}, {0, 0, 0, V, 3, 0}}, {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}}, 2},
      {"a group without vertices is dropped", {{0, 0, 1, 0, 3, 0}}, {{-1, 0, 0}}, 0},
      {"kind 3 is ignored", {{3, 0, 0, 10, 3, 0}, {0, 0, 0, 4, 3, 0}}, {{-1, 0, 0}, {0, 0, 0}}, 1},
      {"keys apart, in key order", {{1, 1, 3, 10, 3, 0}, {0, 0, 3, 10, 3, 0}, {1, 1, 3, 5, 3, 0}},
       {{1, 0, 0}, {0, 0, 0}, {1, 10, 3}}, 2},
  };
  for (Row& row : rows) {
    MODEL_BASE_RECORD base = {};
    TEST_BASE_DATA data;
    data.specs = row.specs;
    // With data 0 only the counts are filled, so the grouping can be checked without vertex bytes
    // and without a device.
    FillTestBase(&base, &data, 0);
    // Taken after filling the base, since FillTestBase uses vectors and no tracked blocks. Any
    // block added from here on is a group.
    int blocks = GetAllocBlockCount();
    ASSERT_EQ(SortModelTriangleLists(&base), 0) << row.name;
    std::vector<MODEL_BUFFER_GROUP*> groups = GroupsOf(&base);
    EXPECT_EQ((int)groups.size(), row.groups) << row.name;
    ExpectGroupListsConsistent(&base, row.name);
    for (size_t i = 0; i < row.lists.size(); i++) {
      const MODEL_TRIANGLE_LIST& list = data.lists[i];
      const Expect& e = row.lists[i];
      std::string name = std::string(row.name) + ", list " + std::to_string(i);
      if (e.group < 0) {
        EXPECT_EQ(list.group, nullptr) << name;
        continue;
      }
      ASSERT_LT(e.group, (int)groups.size()) << name;
      EXPECT_EQ(list.group, groups[e.group]) << name;
      EXPECT_EQ(list.firstVertex, e.firstVertex) << name;
      EXPECT_EQ(list.firstIndex, e.firstIndex) << name;
    }
    for (MODEL_BUFFER_GROUP* g : groups) {
      EXPECT_GT(g->vertexCount, 0) << row.name;
      EXPECT_GT(g->indexCount, 0) << row.name;
      // No release function runs in this test, so each kept group is freed here. The block count
      // can only return to its baseline if every dropped group was already freed.
      FreeTracked(g);
    }
    EXPECT_EQ(GetAllocBlockCount(), blocks) << row.name;  // dropped groups were freed
  }
}

TEST_F(ModelBuffers, TwoRigidListsShareOneBufferPairInTheFixedFunctionFormat) {
  HANDLE_VALUE base = NewTestBase();
  TEST_BASE_DATA data;
  // Three plus two vertices fill a 5 x 96 vertex buffer. The index counts are 3 + 3 and 3, which
  // gives 9 sixteen-bit indices, or 18 bytes.
  data.specs = {{0, 0, 2, 3, 3, 3}, {0, 0, 2, 2, 3, 0}};
  FillTestBase(BaseRecord(base), &data);
  ASSERT_EQ(SetupModelBaseVertexBuffers(base, 5, 0), 0);
  MODEL_BASE_RECORD* b = BaseRecord(base);
  EXPECT_EQ(b->buffersSetUp, 1);
  // The flag value passed to set-up is stored as given. The second call at the end passes 1 and
  // leaves it at 5.
  EXPECT_EQ(b->setupFlag, 5);
  ASSERT_EQ(GroupsOf(b).size(), 1u);
  MODEL_BUFFER_GROUP* g = GroupsOf(b)[0];
  EXPECT_EQ(g->stride, 96);
  EXPECT_EQ(g->fvf, 0xA02D2u);
  EXPECT_EQ(data.lists[1].group, g);
  EXPECT_EQ(data.lists[1].firstVertex, 3);
  EXPECT_EQ(data.lists[1].firstIndex, 6);
  EXPECT_EQ(g->lockedVertices, nullptr);
  ASSERT_EQ(rec.created.size(), 2u);
  const CREATED_BUFFER* vb = rec.Find(g->vertexBuffer);
  const CREATED_BUFFER* ib = rec.Find(g->indexBuffer);
  ASSERT_NE(vb, nullptr);
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(vb->length, 5u * 96);
  EXPECT_EQ(vb->usage, (DWORD)D3DUSAGE_WRITEONLY);
  EXPECT_EQ(vb->fvf, 0xA02D2u);
  EXPECT_EQ(vb->pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(ib->length, 9u * 2);
  EXPECT_EQ(ib->usage, (DWORD)D3DUSAGE_WRITEONLY);
  EXPECT_EQ(ib->format, D3DFMT_INDEX16);
  EXPECT_EQ(ib->pool, D3DPOOL_DEFAULT);
  // One unlock per buffer shows that each buffer is filled in a single lock.
  EXPECT_EQ(rec.unlocks[g->vertexBuffer], 1);
  EXPECT_EQ(rec.unlocks[g->indexBuffer], 1);

  // The second list's first vertex, at vertex 3 of the group: position, normal, diffuse,
  // specular, then (u, v, 1, 1) per set.
  const std::vector<uint8_t>& v = rec.written[g->vertexBuffer];
  // Position (v, l, 7) comes from the skin data, normal v from the frame's normals, and set i is
  // (l + i, v + 0.5, 1, 1). List 1 vertex 0 sits at group vertex 3 because its firstVertex is 3.
  ExpectVertex(v, 3 * 96,
               {F(0), F(1), F(7), F(0), F(1), F(2), W(0xFF010000), W(0x00110000), F(1), F(0.5f), F(1), F(1), F(2),
                F(0.5f), F(1), F(1)},
               "list 1 vertex 0");
  // Vertex 2 of list 0 is stored at source slot 0 because the source vertices are reversed. A
  // writer that ignored sourceIndices would produce vertex 0's values here.
  ExpectVertex(v, 2 * 96, {F(2), F(0), F(7), F(2), F(1), F(2), W(0xFF000002), W(0x00110002), F(0), F(2.5f)},
               "list 0 vertex 2");
  std::vector<uint8_t> indexBytes = rec.written[g->indexBuffer];
  std::vector<uint16_t> indices(indexBytes.size() / 2);
  memcpy(indices.data(), indexBytes.data(), indexBytes.size());
  // Each list writes its A indices and then its B indices. List 1's indices stay 0, 1, 2 and are
  // not shifted by its firstVertex of 3.
  EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 100, 101, 102, 0, 1, 2}));

  // Set up already: nothing more is made.
  EXPECT_EQ(SetupModelBaseVertexBuffers(base, 1, 0), 0);
  EXPECT_EQ(rec.created.size(), 2u);
  EXPECT_EQ(b->setupFlag, 5);
  DeleteHandle(base);
  // Deleting the base releases both buffers exactly once. The block check then covers the group
  // and any other set-up allocations.
  EXPECT_EQ(rec.releases[vb->buffer], 1);
  EXPECT_EQ(rec.releases[ib->buffer], 1);
  EXPECT_EQ(GetAllocBlockCount(), blocks);
}

TEST_F(ModelBuffers, SkinnedAndTangentFrameFormatsAreWrittenFieldByField) {
  // The test needs a device with programmable shaders, since the kinds below only get buffers when
  // shaders are on.
  ASSERT_TRUE(StateFlags.programmableShaders);
  HANDLE_VALUE base = NewTestBase();
  TEST_BASE_DATA data;
  // Three different keys put each list in its own group, so six buffers are made and released.
  data.specs = {{1, 1, 1, 2, 3, 0}, {2, 0, 0, 2, 3, 0}, {0, 1, 0, 2, 3, 0}};
  FillTestBase(BaseRecord(base), &data);
  ASSERT_EQ(SetupModelBaseVertexBuffers(base, 1, 0), 0);
  struct Row {
    int list, stride;
    std::vector<FIELD> vertex1;
  } rows[] = {
      // Position, bones x 3, weights, tangent, binormal, normal, diffuse, specular, set.
      {0, 92,
       {F(1), F(0), F(7), Bytes(3, 6, 9, 44), F(0.1f), F(0.2f), F(0.3f), F(0.4f), F(3), F(1), F(4), F(5), F(6), F(1),
        F(1), F(1), F(2), W(0xFF000001), W(0x00110001), F(0), F(1.5f), F(1), F(1)}},
      // Position, bones, more bones, eight weights, normal, diffuse, specular.
      {1, 72,
       {F(1), F(1), F(7), Bytes(3, 6, 9, 44), Bytes(12, 15, 18, 14), F(0.1f), F(0.2f), F(0.3f), F(0.4f), F(0.5f),
        F(0.6f), F(0.7f), F(0.8f), F(1), F(1), F(2), W(0xFF010001), W(0x00110001)}},
      // Position, tangent, binormal, normal, diffuse, specular.
      {2, 56, {F(1), F(2), F(7), F(3), F(1), F(4), F(5), F(6), F(1), F(1), F(1), F(2), W(0xFF020001), W(0x00110001)}},
  };
  for (const Row& row : rows) {
    std::string name = "list " + std::to_string(row.list);
    MODEL_BUFFER_GROUP* g = data.lists[row.list].group;
    ASSERT_NE(g, nullptr) << name;
    EXPECT_EQ(g->stride, row.stride) << name;
    EXPECT_EQ(g->fvf, 0u) << name;
    // Every list has two vertices, so each vertex buffer is exactly two strides long. The vertex
    // checked is the second one, at offset stride.
    EXPECT_EQ(rec.Find(g->vertexBuffer)->length, (UINT)(2 * row.stride)) << name;
    ExpectVertex(rec.written[g->vertexBuffer], row.stride, row.vertex1, name);
  }
  DeleteHandle(base);
  EXPECT_GE(rec.releases.size(), 6u);
  EXPECT_EQ(GetAllocBlockCount(), blocks);
}

TEST_F(ModelBuffers, WithoutShadersOnlyRigidListsWithoutTangentFrameGetBuffers) {
  // Lists 1 to 3 have a tangent frame or a skinned kind. Only lists 0 and 4 share a key that is
  // kept without shaders, so one group and two buffers are made.
  SetProgrammableShaders(0);
  HANDLE_VALUE base = NewTestBase();
  TEST_BASE_DATA data;
  data.specs = {{0, 0, 1, 3, 3, 0}, {0, 1, 1, 3, 3, 0}, {1, 0, 0, 3, 3, 0}, {2, 1, 2, 3, 3, 0}, {0, 0, 1, 2, 3, 0}};
  FillTestBase(BaseRecord(base), &data);
  ASSERT_EQ(SetupModelBaseVertexBuffers(base, 1, 0), 0);
  MODEL_BASE_RECORD* b = BaseRecord(base);
  ExpectGroupListsConsistent(b, "without shaders");
  ASSERT_EQ(GroupsOf(b).size(), 1u);
  EXPECT_EQ(data.lists[0].group, GroupsOf(b)[0]);
  EXPECT_EQ(data.lists[4].group, GroupsOf(b)[0]);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(data.lists[i].group, nullptr) << i;
  EXPECT_EQ(rec.created.size(), 2u);
  EXPECT_EQ(b->buffersSetUp, 1);
  DeleteHandle(base);
  EXPECT_EQ(GetAllocBlockCount(), blocks);
}

// A creation or lock that fails anywhere: -1, no group, no reference, every buffer made is
// released once and every buffer locked is unlocked once, and no tracked block stays.
TEST_F(ModelBuffers, AFailedCreationOrLockLeavesNothingBehind) {
  struct Row {
    const char* name;
    int failCreation, failLock;
  } rows[] = {
      {"first vertex buffer", 1, 0}, {"first index buffer", 2, 0}, {"second group's vertex buffer", 3, 0},
      {"second group's index buffer", 4, 0}, {"first vertex lock", 0, 1}, {"second group's index lock", 0, 4},
  };
  for (const Row& row : rows) {
    // The previous recorder's table is restored first, so the new recorder saves the real calls
    // and not the old hooks.
    DeviceCalls = rec.below;
    InstallRecorder();
    rec.failCreation = row.failCreation;
    rec.failLock = row.failLock;
    HANDLE_VALUE base = NewTestBase();
    TEST_BASE_DATA data;
    data.specs = {{0, 0, 0, 3, 3, 0}, {1, 0, 0, 3, 3, 0}};
    FillTestBase(BaseRecord(base), &data);
    // The baseline is taken after the base is filled. Every block made by the failed set-up must
    // be gone again when it returns.
    int before = GetAllocBlockCount();
    EXPECT_EQ(SetupModelBaseVertexBuffers(base, 1, 0), -1) << row.name;
    ExpectNoGroups(BaseRecord(base), row.name);
    EXPECT_EQ(GetAllocBlockCount(), before) << row.name;
    // Buffers made before the failure must each be released once. A buffer that failed to be made
    // never appears in created.
    for (const CREATED_BUFFER& c : rec.created) EXPECT_EQ(rec.releases[c.buffer], 1) << row.name;
    for (const auto& lock : rec.locks) EXPECT_EQ(rec.unlocks[lock.first], lock.second) << row.name;
    // Nothing fails any more: the next set-up builds the base.
    rec.failCreation = rec.failLock = 0;
    // The same base can still be set up once the failures stop, so a failed attempt leaves no
    // partial state behind.
    EXPECT_EQ(SetupModelBaseVertexBuffers(base, 1, 0), 0) << row.name;
    EXPECT_EQ(GroupsOf(BaseRecord(base)).size(), 2u) << row.name;
    DeleteHandle(base);
  }
  EXPECT_EQ(GetAllocBlockCount(), blocks);
}

// A model of a base with per-model meshes: the fixed-function list and the skinned one get
// buffers of their own, the plain mesh none; the base's release takes them.
TEST_F(ModelBuffers, ModelsGetDynamicBuffersForTheirOwnMeshes) {
  HANDLE_VALUE base = NewTestBase();
  TEST_BASE_DATA data;
  // The seventh field marks lists 0 and 1 as dynamic. List 2 shares a key with list 0 but has no
  // per-model buffer.
  data.specs = {{0, 0, 1, 4, 3, 0, 1}, {1, 0, 0, 5, 3, 0, 1}, {0, 0, 1, 3, 3, 0, 0}};
  FillTestBase(BaseRecord(base), &data);
  HANDLE_VALUE model = NewTestModel(base);
  TEST_MODEL_STATE state;
  WireModelState(ModelRecord(model), 3, &state);
  ASSERT_EQ(SetupModelBaseVertexBuffers(base, 1, 0), 0);
  MODEL_RECORD* m = ModelRecord(model);
  EXPECT_EQ(m->dynamicBuffers, 1);
  ASSERT_NE(state.entries[0].buffer, nullptr);
  ASSERT_NE(state.entries[1].buffer, nullptr);
  EXPECT_EQ(state.entries[2].buffer, nullptr);
  const CREATED_BUFFER* fixed = rec.Find(state.entries[0].buffer);
  const CREATED_BUFFER* skinned = rec.Find(state.entries[1].buffer);
  // The fixed-function dynamic buffer uses the kind 0, one-set stride of 80 for 4 vertices. The
  // skinned one uses stride 52 for 5 vertices and has no fvf.
  EXPECT_EQ(fixed->length, 4u * 80);
  EXPECT_EQ(fixed->usage, (DWORD)(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
  EXPECT_EQ(fixed->fvf, 0x201D2u);
  EXPECT_EQ(fixed->pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(skinned->length, 5u * 52);
  EXPECT_EQ(skinned->fvf, 0u);
  // Only a mesh that received a buffer has its draw state marked for refresh.
  EXPECT_EQ(state.drawStates[0].refresh, 1);
  EXPECT_EQ(state.drawStates[2].refresh, 0);

  // A second call keeps the buffers there.
  size_t made = rec.created.size();
  EXPECT_EQ(CreateModelDynamicVertexBuffers(model, 0), 0);
  EXPECT_EQ(rec.created.size(), made);
  // A base handle is refused by the per-model call.
  EXPECT_EQ(CreateModelDynamicVertexBuffers(base, 0), -1);

  // The base's release takes the models' buffers with its own.
  IDirect3DVertexBuffer9* first = state.entries[0].buffer;
  EXPECT_EQ(ReleaseModelBaseVertexBuffers(base), 0);
  EXPECT_EQ(state.entries[0].buffer, nullptr);
  EXPECT_EQ(state.entries[1].buffer, nullptr);
  EXPECT_EQ(rec.releases[first], 1);
  ExpectNoGroups(BaseRecord(base), "released");
  // Releasing the base resets every list's offsets to zero along with its group link.
  for (const MODEL_TRIANGLE_LIST& list : data.lists) EXPECT_EQ(list.firstVertex + list.firstIndex, 0);

  // A base not set up leaves its models' buffers alone.
  state.entries[2].buffer = (IDirect3DVertexBuffer9*)&state;  // a marker, never released
  EXPECT_EQ(ReleaseModelBaseVertexBuffers(base), 0);
  EXPECT_EQ(state.entries[2].buffer, (IDirect3DVertexBuffer9*)&state);
  state.entries[2].buffer = nullptr;

  // Frames not flagged get none.
  data.frame.dynamicFlag = 0;
  ASSERT_EQ(SetupModelBaseVertexBuffers(base, 1, 0), 0);
  EXPECT_EQ(state.entries[0].buffer, nullptr);
  data.frame.dynamicFlag = 1;
  EXPECT_EQ(CreateModelDynamicVertexBuffers(model, 0), 0);
  EXPECT_NE(state.entries[0].buffer, nullptr);
  DeleteHandle(model);
  EXPECT_EQ(state.entries[0].buffer, nullptr);
  DeleteHandle(base);
  EXPECT_EQ(GetAllocBlockCount(), blocks);
}

// A device thrown away and made again: every base is set up anew on the new device with the
// same contents, and its models get new dynamic buffers.
TEST_F(ModelBuffers, BuffersComeBackAfterTheDeviceIsRecreated) {
  HANDLE_VALUE base = NewTestBase();
  TEST_BASE_DATA data;
  // A dynamic fixed-function list and a skinned tangent list give two groups, and so four buffers
  // whose contents are captured before the device goes.
  data.specs = {{0, 0, 2, 3, 3, 3, 1}, {2, 1, 1, 4, 6, 0}};
  FillTestBase(BaseRecord(base), &data);
  HANDLE_VALUE model = NewTestModel(base);
  TEST_MODEL_STATE state;
  WireModelState(ModelRecord(model), 2, &state);
  ASSERT_EQ(SetupModelBaseVertexBuffers(base, 1, 0), 0);
  std::vector<std::vector<uint8_t>> before;
  for (MODEL_BUFFER_GROUP* g : GroupsOf(BaseRecord(base))) {
    before.push_back(rec.written[g->vertexBuffer]);
    before.push_back(rec.written[g->indexBuffer]);
  }
  ASSERT_EQ(before.size(), 4u);
  size_t made = rec.created.size();
  // The device count shows that the re-creation really produced a new device, even if it came back
  // at the old address.
  int devicesMade = rec.devicesMade;

  ASSERT_EQ(RecreateGraphicsDevice(), 0);
  ASSERT_TRUE(HasDirect3DDevice());
  EXPECT_EQ(rec.devicesMade, devicesMade + 1);
  MODEL_BASE_RECORD* b = BaseRecord(base);
  EXPECT_EQ(b->buffersSetUp, 1);
  std::vector<std::vector<uint8_t>> after;
  for (MODEL_BUFFER_GROUP* g : GroupsOf(b)) {
    ASSERT_NE(g->vertexBuffer, nullptr);
    ASSERT_NE(g->indexBuffer, nullptr);
    // Find returns the newest record at this address. An index at or past made means the buffer
    // was created after the re-creation, even if it reuses an old address.
    EXPECT_EQ(rec.Find(g->vertexBuffer) - rec.created.data() >= (long)made, true);
    after.push_back(rec.written[g->vertexBuffer]);
    after.push_back(rec.written[g->indexBuffer]);
  }
  // Byte-equal contents show that the rebuilt buffers were written from the same source data with
  // the same grouping.
  EXPECT_EQ(after, before);
  EXPECT_NE(state.entries[0].buffer, nullptr);
  EXPECT_GT(rec.created.size(), made + 4);  // both groups' buffers and the model's
  // Every buffer of the old device was released before it went.
  for (size_t i = 0; i < made; i++) EXPECT_EQ(rec.releases[rec.created[i].buffer], 1) << i;
  DeleteHandle(model);
  DeleteHandle(base);
  EXPECT_EQ(GetAllocBlockCount(), blocks);
}

TEST_F(ModelBuffers, InvalidHandlesAndAMissingTypeAreRefused) {
  // -1 is not a handle of any type, and a model handle is refused where a base is required.
  EXPECT_EQ(SetupModelBaseVertexBuffers(-1, 1, 0), -1);
  HANDLE_VALUE base = NewTestBase();
  HANDLE_VALUE model = NewTestModel(base);
  EXPECT_EQ(SetupModelBaseVertexBuffers(model, 1, 0), -1);
  EXPECT_EQ(ReleaseModelBaseVertexBuffers(model), -1);
  EXPECT_EQ(ReleaseModelDynamicVertexBuffers(base), -1);
  // While a handle is marked as loading, set-up and release refuse it.
  BeginHandleAsyncLoad(base, 0);
  EXPECT_EQ(SetupModelBaseVertexBuffers(base, 1, 0), -1);
  EXPECT_EQ(ReleaseModelBaseVertexBuffers(base), -1);
  EndHandleAsyncLoad(base);
  BeginHandleAsyncLoad(model, 0);
  EXPECT_EQ(CreateModelDynamicVertexBuffers(model, 0), -1);
  // The second argument lets the call go through for a handle that is still loading. Here it
  // succeeds with the model's frame states left unset.
  EXPECT_EQ(CreateModelDynamicVertexBuffers(model, 1), 0);  // a worker's own load
  EndHandleAsyncLoad(model);
  DeleteHandle(model);
  DeleteHandle(base);
  // With every handle deleted, both calls over all models have nothing to do and return 0.
  EXPECT_EQ(ReleaseAllModelVertexBuffers(), 0);
  EXPECT_EQ(SetupAllModelBaseVertexBuffers(0), 0);
}
}  // namespace
