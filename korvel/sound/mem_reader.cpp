// The memory stream, the queued reads and their worker thread, the IAsyncReader output pin and
// the memory reader filter.
#include "sound/mem_reader.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/memory.h"
#include "core/winapi.h"

namespace Korvel {

// Class id the memory reader filter passes to its base filter.
const CLSID CLSID_KorvelAsyncSource = {0xC553F2C0, 0x1529, 0x11D0, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

namespace {
const LONGLONG kUnitsPerByte = 10000000;  // IAsyncReader: one second of stream time per byte

// Gives milliseconds from winmm's timeGetTime when the function table has it, else from
// GetTickCount. Both counters wrap, and callers only take unsigned differences from startTime.
DWORD Milliseconds() {
  auto now = TableFunction(WinApi.winmm.timeGetTime);
  return now != nullptr ? now() : GetTickCount();
}
}  // namespace

// Being noexcept, these overloads make a failed new yield null rather than throw, which is why the
// callers below check each new for nullptr.
void* K_CAsyncByteStream::operator new(size_t size) noexcept { return AllocTracked(size, "mem stream", __LINE__); }
void K_CAsyncByteStream::operator delete(void* pointer) noexcept { FreeTracked(pointer); }
void* K_CAsyncReadRequest::operator new(size_t size) noexcept { return AllocTracked(size, "read request", __LINE__); }
void K_CAsyncReadRequest::operator delete(void* pointer) noexcept { FreeTracked(pointer); }
void* K_CAsyncReadWorker::operator new(size_t size) noexcept { return AllocTracked(size, "read worker", __LINE__); }
void K_CAsyncReadWorker::operator delete(void* pointer) noexcept { FreeTracked(pointer); }

// ---- memory stream ----

K_CMemStream::K_CMemStream(const BYTE* data, LONGLONG length, DWORD limit)
    : data(data), length(length), limit(limit), startTime(Milliseconds()) {
  // The lock serializes Read. startTime is the origin of the rate limit that Read and Size apply.
  InitializeCriticalSection(&lock);
}

K_CMemStream::~K_CMemStream() { DeleteCriticalSection(&lock); }

// A position before the start or past the end is refused with S_FALSE and leaves the position
// unchanged. The end itself is allowed and then reads nothing.
HRESULT K_CMemStream::SetPointer(LONGLONG p) {
  if (p < 0 || p > length) return S_FALSE;
  position = p;
  return S_OK;
}

// Copies at most the bytes left from the position. With length 100, position 90 and 20 asked, 10
// are copied and read gets 10. The clamp to zero keeps the copy count from going negative.
HRESULT K_CMemStream::Read(BYTE* buffer, DWORD bytes, BOOL aligned, LPDWORD read) {
  (void)aligned;
  DShowAutoLock guard(&lock);
  DWORD now = Milliseconds();
  LONGLONG n = bytes;
  if (position + n > length) n = length - position;
  if (n < 0) n = 0;
  if (limit != MEM_STREAM_NO_LIMIT && limit != 0) {
    // Byte b is not delivered before b / limit milliseconds after creation.
    DWORD arrival = (DWORD)(position + n) / limit;
    // Example: with a limit of 4 bytes per ms, position+n = 400 gives an arrival of 100 ms. Thirty
    // ms after creation the read sleeps 70 ms, holding the lock, so other reads wait behind it.
    if (now - startTime < arrival) Sleep(startTime + arrival - now);
  }
  memcpy(buffer, data + position, (size_t)n);
  position += n;
  *read = (DWORD)n;
  return S_OK;
}

// Returns the whole length either way. available is what the rate limit has let through so far,
// capped at the length: with limit 4, after 50 ms that is 200 bytes. With no limit it is the whole
// length.
LONGLONG K_CMemStream::Size(LONGLONG* available) {
  if (limit == MEM_STREAM_NO_LIMIT || limit == 0) {
    *available = length;
  } else {
    LONGLONG arrived = (LONGLONG)(Milliseconds() - startTime) * limit;
    *available = arrived < length ? arrived : length;
  }
  return length;
}

// The stream keeps the data pointer, not a copy, so the bytes must outlive it.
K_CMemStream* CreateMemStream(const BYTE* data, LONGLONG length, DWORD limit) {
  return new K_CMemStream(data, length, limit);
}

// ---- read request ----

void K_CAsyncReadRequest::InitRead(K_CAsyncReadWorker* owner, K_CAsyncByteStream* byteStream, LONGLONG position,
                                   BOOL isAligned, LONG bytes, BYTE* target, IMediaSample* forSample,
                                   DWORD_PTR userValue) {
  // Stores the request's range and target. result starts as VFW_E_TIMEOUT and keeps that value if
  // a flush hands the request back without reading it.
  worker = owner;
  stream = byteStream;
  start = position;
  aligned = isAligned;
  length = bytes;
  buffer = target;
  sample = forSample;
  user = userValue;
  result = VFW_E_TIMEOUT;
  next = nullptr;
}

// The stream lock spans the seek and the read, so another request cannot move the position in
// between. A short read sets length to what was read and the result to S_FALSE: 100 asked and 60
// got gives length 60. OLE_S_FIRST marks the sample as a discontinuity and counts as success.
HRESULT K_CAsyncReadRequest::CompleteRead() {
  stream->Lock();
  result = stream->SetPointer(start);
  if (result == S_OK) {
    DWORD actual = 0;
    result = stream->Read(buffer, (DWORD)length, aligned, &actual);
    if (result == OLE_S_FIRST && sample != nullptr) {
      sample->SetDiscontinuity(TRUE);
      result = S_OK;
    }
    if (SUCCEEDED(result)) {
      if ((LONG)actual != length) {
        length = (LONG)actual;
        result = S_FALSE;
      } else {
        result = S_OK;
      }
    }
  }
  stream->Unlock();
  return result;
}

// ---- worker ----

void K_CAsyncReadWorker::LIST::Append(K_CAsyncReadRequest* request) {
  // FIFO list. head and tail are both null or both set, and a request leaves the list with next
  // cleared.
  request->next = nullptr;
  if (tail != nullptr) tail->next = request;
  else head = request;
  tail = request;
}

K_CAsyncReadRequest* K_CAsyncReadWorker::LIST::RemoveHead() {
  K_CAsyncReadRequest* request = head;
  if (request == nullptr) return nullptr;
  head = request->next;
  if (head == nullptr) tail = nullptr;
  request->next = nullptr;
  return request;
}

// The work, done and stop events are manual-reset and stay set while their condition holds.
// allDoneEvent is auto-reset, giving a single wake to a waiting flush. The thread is not made here
// but on the first queued read.
K_CAsyncReadWorker::K_CAsyncReadWorker(K_CAsyncByteStream* stream)
    : stream(stream),
      workEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      doneEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      allDoneEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      stopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  InitializeCriticalSection(&listLock);
}

// Order matters here. The flush hands back queued reads and waits for any in progress, then the
// thread is stopped. Only then are uncollected requests deleted and the events closed.
K_CAsyncReadWorker::~K_CAsyncReadWorker() {
  BeginWorkerFlush();
  StopWorkerThread();
  while (K_CAsyncReadRequest* request = done.RemoveHead()) delete request;
  for (HANDLE event : {workEvent, doneEvent, allDoneEvent, stopEvent})
    if (event != nullptr) CloseHandle(event);
  DeleteCriticalSection(&listLock);
}

// Aligned reads need position, length and buffer address all to be multiples of the stream's
// alignment. With alignment 4, position 6 is refused with VFW_E_BADALIGN before anything is
// queued.
HRESULT K_CAsyncReadWorker::QueueRead(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer,
                                      IMediaSample* sample, DWORD_PTR user) {
  if (aligned) {
    DWORD alignment = stream->Alignment();
    if (position % alignment != 0 || length % (LONG)alignment != 0 || (uintptr_t)buffer % alignment != 0)
      return VFW_E_BADALIGN;
  }
  K_CAsyncReadRequest* request = new K_CAsyncReadRequest;
  if (request == nullptr) return E_OUTOFMEMORY;
  request->InitRead(this, stream, position, aligned, length, buffer, sample, user);
  HRESULT hr = AddQueuedRead(request);
  if (FAILED(hr)) delete request;
  return hr;
}

// Refused with VFW_E_WRONG_STATE during a flush. Appending, signalling and starting the thread all
// happen under the list lock, so only one thread can be made.
HRESULT K_CAsyncReadWorker::AddQueuedRead(K_CAsyncReadRequest* request) {
  DShowAutoLock guard(&listLock);
  if (flushing) return VFW_E_WRONG_STATE;
  work.Append(request);
  SetEvent(workEvent);
  return StartWorkerThread();
}

// Called with the list lock held. Resetting workEvent when the queue empties makes the worker wait
// again.
K_CAsyncReadRequest* K_CAsyncReadWorker::TakeQueuedRead() {
  K_CAsyncReadRequest* request = work.RemoveHead();
  if (work.head == nullptr) ResetEvent(workEvent);
  return request;
}

HRESULT K_CAsyncReadWorker::AddDoneRead(K_CAsyncReadRequest* request) {
  done.Append(request);
  SetEvent(doneEvent);
  return S_OK;
}

K_CAsyncReadRequest* K_CAsyncReadWorker::TakeDoneRead() {
  K_CAsyncReadRequest* request = done.RemoveHead();
  // doneEvent stays set after the list empties while a flush is on and no longer waiting. Every
  // waiter therefore wakes and gets VFW_E_WRONG_STATE instead of blocking.
  if (done.head == nullptr && !(flushing && !waitingForFlush)) ResetEvent(doneEvent);
  return request;
}

// The loop covers a wake whose request another waiter took first, and each wait gets the full
// timeout again. The request is deleted here, once its sample, user value and length are handed
// out.
HRESULT K_CAsyncReadWorker::WaitForRead(DWORD timeout, IMediaSample** sample, DWORD_PTR* user, LONG* actual) {
  *sample = nullptr;
  *user = 0;
  *actual = 0;
  for (;;) {
    if (WaitForSingleObject(doneEvent, timeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
    DShowAutoLock guard(&listLock);
    K_CAsyncReadRequest* request = TakeDoneRead();
    if (request != nullptr) {
      HRESULT hr = request->result;
      if (hr == S_FALSE) {
        // A short read is fine only where the stream ends.
        LONGLONG total = 0, available = 0;
        total = stream->Size(&available);
        // With a total of 1000, a read from 960 that got 40 ends at the stream's end and becomes
        // S_OK; one that got 20 becomes E_FAIL.
        hr = request->start + request->length == total ? S_OK : E_FAIL;
      }
      *sample = request->sample;
      *user = request->user;
      *actual = request->length;
      delete request;
      return hr;
    }
    if (flushing && !waitingForFlush) return VFW_E_WRONG_STATE;
  }
}

// Reads on the caller's thread with a request on the stack, bypassing the queue and any flush.
// Alignment is checked as in QueueRead.
HRESULT K_CAsyncReadWorker::ReadAlignedNow(LONGLONG position, LONG length, BYTE* buffer, LONG* actual,
                                           IMediaSample* sample) {
  DWORD alignment = stream->Alignment();
  if (position % alignment != 0 || length % (LONG)alignment != 0 || (uintptr_t)buffer % alignment != 0)
    return VFW_E_BADALIGN;
  K_CAsyncReadRequest request;
  request.InitRead(this, stream, position, TRUE, length, buffer, sample, 0);
  HRESULT hr = request.CompleteRead();
  *actual = request.length;
  return hr;
}

// Takes the aligned path when all three values fit the alignment, otherwise reads unaligned. A
// short read returns S_FALSE here, without the end-of-stream check that WaitForRead makes.
HRESULT K_CAsyncReadWorker::ReadNow(LONGLONG position, LONG length, BYTE* buffer) {
  DWORD alignment = stream->Alignment();
  if (position % alignment == 0 && length % (LONG)alignment == 0 && (uintptr_t)buffer % alignment == 0) {
    LONG actual = 0;
    return ReadAlignedNow(position, length, buffer, &actual, nullptr);
  }
  K_CAsyncReadRequest request;
  request.InitRead(this, stream, position, FALSE, length, buffer, nullptr, 0);
  return request.CompleteRead();
}

HRESULT K_CAsyncReadWorker::StreamLength(LONGLONG* total, LONGLONG* available) {
  *total = stream->Size(available);
  return S_OK;
}

// Marks the flush so new reads are refused and moves every queued read, unread, to the done list,
// then waits for reads in progress. The list lock is let go during each wait because the worker
// needs it to post its read, and the count is rechecked after every wake. Setting doneEvent last
// wakes all waiters.
HRESULT K_CAsyncReadWorker::BeginWorkerFlush() {
  EnterCriticalSection(&listLock);
  flushing = true;
  while (K_CAsyncReadRequest* request = TakeQueuedRead()) AddDoneRead(request);
  if (inProgress > 0) {
    waitingForFlush = true;
    for (;;) {
      LeaveCriticalSection(&listLock);
      WaitForSingleObject(allDoneEvent, INFINITE);
      EnterCriticalSection(&listLock);
      if (inProgress == 0) break;
    }
    waitingForFlush = false;
  }
  SetEvent(doneEvent);
  LeaveCriticalSection(&listLock);
  return S_OK;
}

// Ends the flush. doneEvent is then left set only if reads are still waiting to be collected.
HRESULT K_CAsyncReadWorker::EndWorkerFlush() {
  DShowAutoLock guard(&listLock);
  flushing = false;
  if (done.head != nullptr) SetEvent(doneEvent);
  else ResetEvent(doneEvent);
  return S_OK;
}

// Called under the list lock from AddQueuedRead. stopEvent is reset so that a thread started after
// an earlier stop does not end at once.
HRESULT K_CAsyncReadWorker::StartWorkerThread() {
  if (thread != nullptr) return S_OK;
  ResetEvent(stopEvent);
  DWORD id = 0;
  thread = CreateThread(nullptr, 0, WorkerThreadEntry, this, 0, &id);
  return thread != nullptr ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

// stopEvent is set even when there is no thread. The handle is cleared after the thread ends, so a
// later queued read starts a fresh one.
void K_CAsyncReadWorker::StopWorkerThread() {
  if (stopEvent != nullptr) SetEvent(stopEvent);
  if (thread == nullptr) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  thread = nullptr;
}

DWORD WINAPI K_CAsyncReadWorker::WorkerThreadEntry(void* worker) {
  return static_cast<K_CAsyncReadWorker*>(worker)->WorkerThreadMain();
}

DWORD K_CAsyncReadWorker::WorkerThreadMain() {
  HANDLE events[2] = {stopEvent, workEvent};
  while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) ServeQueuedReads();
  return 0;
}

// The list lock is never held while reading.
void K_CAsyncReadWorker::ServeQueuedReads() {
  EnterCriticalSection(&listLock);
  while (K_CAsyncReadRequest* request = TakeQueuedRead()) {
    // inProgress counts reads running outside the lock, so a flush knows to wait for them. The
    // last one to finish during a flush wakes it.
    inProgress++;
    LeaveCriticalSection(&listLock);
    request->CompleteRead();
    EnterCriticalSection(&listLock);
    AddDoneRead(request);
    if (--inProgress == 0 && waitingForFlush) SetEvent(allDoneEvent);
  }
  LeaveCriticalSection(&listLock);
}

// ---- output pin ----

K_CAsyncSourcePin::K_CAsyncSourcePin(HRESULT* result, K_CAsyncSourceFilter* filter, K_CAsyncReadWorker* worker,
                                     CRITICAL_SECTION* lock)
    : K_CBasePin(nullptr, filter, lock, result, L"Output", PINDIR_OUTPUT), owner(filter), worker(worker) {}

// queried records that the peer asked this pin for IAsyncReader. CompleteConnect refuses a
// connection without it, and CheckConnect and BreakConnect clear it.
HRESULT STDMETHODCALLTYPE K_CAsyncSourcePin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IAsyncReader) {
    queried = true;
    return DShowGetInterface(static_cast<IAsyncReader*>(this), object);
  }
  return K_CBasePin::NonDelegatingQueryInterface(riid, object);
}

// Connection goes through the filter, which calls back ConnectAsBasePin on this pin.
HRESULT STDMETHODCALLTYPE K_CAsyncSourcePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  return owner->Connect(receivePin, type);
}

HRESULT STDMETHODCALLTYPE K_CAsyncSourcePin::BeginFlush() { return worker->BeginWorkerFlush(); }
HRESULT STDMETHODCALLTYPE K_CAsyncSourcePin::EndFlush() { return worker->EndWorkerFlush(); }

// An alignment is accepted when it is positive and a multiple of the stream's. With a stream
// alignment of 512, 1024 passes and 256 does not.
bool K_CAsyncSourcePin::AcceptableAlignment(LONG alignment) {
  LONG streamAlignment = (LONG)worker->StreamAlignment();
  return alignment > 0 && alignment % streamAlignment == 0;
}

// An unacceptable requested alignment is first raised to the stream's. The peer's allocator is
// kept if it grants an acceptable alignment, with a reference added for the caller. Otherwise a
// memory allocator of this library is made; the reference its query gives goes to the caller, or
// is released on failure.
HRESULT STDMETHODCALLTYPE K_CAsyncSourcePin::RequestAllocator(IMemAllocator* preferred,
                                                              ALLOCATOR_PROPERTIES* properties,
                                                              IMemAllocator** actual) {
  if (properties == nullptr || actual == nullptr) return E_POINTER;
  *actual = nullptr;
  if (!AcceptableAlignment(properties->cbAlign)) properties->cbAlign = (LONG)worker->StreamAlignment();
  ALLOCATOR_PROPERTIES granted;
  if (preferred != nullptr && SUCCEEDED(preferred->SetProperties(properties, &granted)) &&
      AcceptableAlignment(granted.cbAlign)) {
    preferred->AddRef();
    *actual = preferred;
    return S_OK;
  }
  IMemAllocator* allocator = nullptr;
  K_CMemAllocator* made = new K_CMemAllocator("Memory allocator", nullptr, nullptr);
  if (made == nullptr) return E_OUTOFMEMORY;
  if (FAILED(made->NonDelegatingQueryInterface(IID_IMemAllocator, (void**)&allocator))) {
    delete made;
    return E_NOINTERFACE;
  }
  HRESULT hr = allocator->SetProperties(properties, &granted);
  if (SUCCEEDED(hr) && AcceptableAlignment(granted.cbAlign)) {
    *actual = allocator;
    return S_OK;
  }
  allocator->Release();
  return FAILED(hr) ? hr : VFW_E_BADALIGN;
}

HRESULT K_CAsyncSourcePin::SampleRange(IMediaSample* sample, LONGLONG* start, LONG* length, BYTE** buffer) {
  REFERENCE_TIME startTime = 0, stopTime = 0;
  HRESULT hr = sample->GetTime(&startTime, &stopTime);
  if (FAILED(hr)) return hr;
  hr = sample->GetPointer(buffer);
  if (FAILED(hr)) return hr;
  // Sample times count kUnitsPerByte per byte, so a start of 20000000 is byte 2.
  LONGLONG position = startTime / kUnitsPerByte;
  LONGLONG bytes = (stopTime - startTime) / kUnitsPerByte;
  LONGLONG total = 0, available = 0;
  worker->StreamLength(&total, &available);
  // A range past the end is cut at the end rounded up to the alignment, and the sample's stop time
  // is moved to match. With total 1000 and alignment 512, a sample from 512 of 1024 bytes becomes
  // 512 bytes ending at 1024.
  if (position + bytes > total) {
    LONGLONG alignment = worker->StreamAlignment();
    LONGLONG rounded = (total + alignment - 1) / alignment * alignment;
    if (position + bytes > rounded) {
      bytes = rounded - position;
      REFERENCE_TIME end = rounded * kUnitsPerByte;
      sample->SetTime(&startTime, &end);
    }
  }
  // Never more than the sample holds, never a negative count.
  if (bytes < 0) bytes = 0;
  if (bytes > sample->GetSize()) bytes = sample->GetSize();
  *start = position;
  *length = (LONG)bytes;
  return S_OK;
}

// Queues an aligned read of the sample's range. The sample and user value come back through
// WaitForNext.
HRESULT STDMETHODCALLTYPE K_CAsyncSourcePin::Request(IMediaSample* sample, DWORD_PTR user) {
  if (sample == nullptr) return E_POINTER;
  LONGLONG start = 0;
  LONG length = 0;
  BYTE* buffer = nullptr;
  HRESULT hr = SampleRange(sample, &start, &length, &buffer);
  if (FAILED(hr)) return hr;
  return worker->QueueRead(start, length, TRUE, buffer, sample, user);
}

// The sample's actual length is set only on success. The user value is written only when a pointer
// is given.
HRESULT STDMETHODCALLTYPE K_CAsyncSourcePin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
  if (sample == nullptr) return E_POINTER;
  DWORD_PTR value = 0;
  LONG actual = 0;
  HRESULT hr = worker->WaitForRead(timeout, sample, &value, &actual);
  if (user != nullptr) *user = value;
  if (SUCCEEDED(hr) && *sample != nullptr) (*sample)->SetActualDataLength(actual);
  return hr;
}

// Reads the sample's range now, on this thread. The actual length is set even when the read failed
// or was short.
HRESULT STDMETHODCALLTYPE K_CAsyncSourcePin::SyncReadAligned(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  LONGLONG start = 0;
  LONG length = 0;
  BYTE* buffer = nullptr;
  HRESULT hr = SampleRange(sample, &start, &length, &buffer);
  if (FAILED(hr)) return hr;
  LONG actual = 0;
  hr = worker->ReadAlignedNow(start, length, buffer, &actual, sample);
  sample->SetActualDataLength(actual);
  return hr;
}

HRESULT STDMETHODCALLTYPE K_CAsyncSourcePin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (buffer == nullptr) return E_POINTER;
  return worker->ReadNow(position, length, buffer);
}

HRESULT STDMETHODCALLTYPE K_CAsyncSourcePin::Length(LONGLONG* total, LONGLONG* available) {
  if (total == nullptr || available == nullptr) return E_POINTER;
  return worker->StreamLength(total, available);
}

// Accepts the offered major type, and its subtype unless the offered subtype is GUID_NULL, which
// takes any. S_FALSE rejects.
HRESULT K_CAsyncSourcePin::CheckMediaType(const K_CMediaType* type) {
  DShowAutoLock guard(lock);
  const K_CMediaType& offered = owner->OfferedType();
  if (type->majortype == offered.majortype && (offered.subtype == GUID_NULL || type->subtype == offered.subtype))
    return S_OK;
  return S_FALSE;
}

// Only position 0 exists, holding the filter's offered type. Later positions give
// VFW_S_NO_MORE_ITEMS.
HRESULT K_CAsyncSourcePin::GetMediaType(int position, K_CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (type == nullptr) return E_POINTER;
  if (owner == nullptr) return E_UNEXPECTED;
  return type->Set(owner->OfferedType());
}

HRESULT K_CAsyncSourcePin::CheckConnect(IPin* pin) {
  queried = false;
  return K_CBasePin::CheckConnect(pin);
}

HRESULT K_CAsyncSourcePin::BreakConnect() {
  queried = false;
  return S_OK;
}

HRESULT K_CAsyncSourcePin::CompleteConnect(IPin* receivePin) {
  if (!queried) return E_FAIL;
  return K_CBasePin::CompleteConnect(receivePin);
}

// ---- filters ----

K_CAsyncSourceFilter::K_CAsyncSourceFilter(const char* objectName, IUnknown* outer, K_CAsyncByteStream* stream,
                                           HRESULT* result)
    : K_CBaseFilter(objectName, outer, &filterLock, CLSID_KorvelAsyncSource) {
  // The base filter is given this section's address before it is initialized here. The pin made
  // below shares it.
  InitializeCriticalSection(&filterLock);
  worker = new K_CAsyncReadWorker(stream);
  // A worker that cannot be made or is not ready is reported as E_OUTOFMEMORY, and no pin is made.
  if (worker == nullptr || !worker->IsReady()) {
    if (result != nullptr) *result = E_OUTOFMEMORY;
    return;
  }
  pin = new K_CAsyncSourcePin(result, this, worker, &filterLock);
  if (pin == nullptr && result != nullptr) *result = E_OUTOFMEMORY;
}

K_CAsyncSourceFilter::~K_CAsyncSourceFilter() {
  delete pin;
  delete worker;
  DeleteCriticalSection(&filterLock);
}

// The filter has a single pin, at index 0.
K_CBasePin* K_CAsyncSourceFilter::GetPin(int index) { return index == 0 ? pin : nullptr; }

HRESULT K_CAsyncSourceFilter::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  return pin->ConnectAsBasePin(receivePin, type);
}

K_CMemReader::K_CMemReader(K_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result)
    : K_CAsyncSourceFilter("Mem Reader", nullptr, stream, result) {
  // Without a type the offered type is left as constructed. A failed copy is reported as
  // E_OUTOFMEMORY.
  if (type != nullptr && FAILED(offeredType.Set(*type)) && result != nullptr) *result = E_OUTOFMEMORY;
}

K_CMemReader::~K_CMemReader() {
  // The worker reads the stream: it ends before the stream goes.
  delete pin;
  pin = nullptr;
  delete worker;
  worker = nullptr;
  // Stream and bytes handed over through AdoptStream are freed last, after the worker that reads
  // them is gone.
  delete ownedStream;
  FreeTracked(ownedBytes);
}

// Hands the stream and its bytes to the reader, which frees them in its destructor.
void K_CMemReader::AdoptStream(K_CMemStream* stream, void* bytes) {
  ownedStream = stream;
  ownedBytes = bytes;
}

// A reader whose construction failed is deleted and null is returned. result, when given, always
// receives the outcome, including E_OUTOFMEMORY when new itself gave null.
K_CMemReader* CreateMemReader(K_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result) {
  HRESULT hr = S_OK;
  K_CMemReader* reader = new K_CMemReader(stream, type, &hr);
  if (reader != nullptr && FAILED(hr)) {
    delete reader;
    reader = nullptr;
  }
  if (reader == nullptr) hr = E_OUTOFMEMORY;
  if (result != nullptr) *result = hr;
  return reader;
}

}  // namespace Korvel
