/*
 * Supplies the IUnknown part of the library's COM objects, with support for aggregation. A nested
 * Inner object forwards its three methods to the NonDelegating ones, and owner is the outer
 * unknown when one is given, otherwise the inner one. Reference counts change through interlocked
 * calls. Objects are allocated through the tracked allocator. Task memory is allocated and freed
 * through the ole32 slots of the table.
 */
#include "dshow/dshow_unknown.h"
#include "core/memory.h"
#include "core/winapi.h"

namespace Korvel {

K_CUnknown::K_CUnknown(const char* objectName, IUnknown* outer)
    : owner(outer != nullptr ? outer : &inner), objectName(objectName) {
  // Inner reaches the object only through self, which must be set before any interface is handed
  // out.
  inner.self = this;
}

HRESULT STDMETHODCALLTYPE K_CUnknown::Inner::QueryInterface(REFIID riid, void** object) {
  return self->NonDelegatingQueryInterface(riid, object);
}
ULONG STDMETHODCALLTYPE K_CUnknown::Inner::AddRef() { return self->NonDelegatingAddRef(); }
ULONG STDMETHODCALLTYPE K_CUnknown::Inner::Release() { return self->NonDelegatingRelease(); }

K_CUnknown::~K_CUnknown() {}

HRESULT STDMETHODCALLTYPE K_CUnknown::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // The inner unknown answers IUnknown with itself, so that an outer object holds it.
  if (riid == IID_IUnknown) return DShowGetInterface(&inner, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE K_CUnknown::NonDelegatingAddRef() { return (ULONG)InterlockedIncrement(&referenceCount); }

ULONG STDMETHODCALLTYPE K_CUnknown::NonDelegatingRelease() {
  LONG count = InterlockedDecrement(&referenceCount);
  if (count == 0) {
    // A destructor that takes and drops a reference of its own must not delete twice.
    referenceCount = 1;
    // delete goes through the class operator delete below, so objects must come from its operator
    // new.
    delete this;
    return 0;
  }
  return (ULONG)count;
}

void* K_CUnknown::operator new(size_t size) noexcept { return AllocTracked(size, "dshow", __LINE__); }
void K_CUnknown::operator delete(void* pointer) noexcept { FreeTracked(pointer); }

HRESULT DShowGetInterface(IUnknown* unknown, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = unknown;
  unknown->AddRef();
  return S_OK;
}

void* DShowTaskAlloc(size_t size) {
  // The slot is read once: it is null when ole32 failed to load or the table was freed, and then
  // the result is null.
  auto alloc = TableFunction(WinApi.ole32.CoTaskMemAlloc);
  return alloc != nullptr ? alloc(size) : nullptr;
}

void DShowTaskFree(void* block) {
  auto release = TableFunction(WinApi.ole32.CoTaskMemFree);
  // Nothing happens for a null block or when ole32 is gone.
  if (block != nullptr && release != nullptr) release(block);
}

}  // namespace Korvel
