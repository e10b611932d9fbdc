#include "export/chunk_pipeline.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "export/zlib_stream.h"

namespace vrk {
namespace {

// Chunks queued before the oldest is written: enough to keep a few workers
// busy, few enough that memory stays a handful of chunks also when chunks
// are large.
constexpr size_t kMaxChunksInFlight = 24;
constexpr size_t kMaxBytesInFlight = size_t{16} << 20;

}  // namespace

void ShuffleBytes(const uint8_t* AIn, size_t ASize, size_t AElementSize, uint8_t* AOut) {
  const size_t elements = AElementSize > 1 ? ASize / AElementSize : 0;
  if (elements <= 1) {
    if (ASize > 0) std::memcpy(AOut, AIn, ASize);
    return;
  }
  for (size_t byte = 0; byte < AElementSize; ++byte) {
    const uint8_t* from = AIn + byte;
    uint8_t* to = AOut + byte * elements;
    for (size_t i = 0; i < elements; ++i, from += AElementSize) to[i] = *from;
  }
  const size_t whole = elements * AElementSize;
  std::memcpy(AOut + whole, AIn + whole, ASize - whole);
}

struct TChunkPipeline::TJob {
  std::vector<uint8_t> Image;
  std::vector<uint8_t> Stored;
  size_t ElementSize = 1;
  TDelivery Delivery;
  bool Done = false;
  std::exception_ptr Failure;
};

// What one thread needs to filter: its own compressor and shuffle buffer.
struct TChunkPipeline::TWorkerState {
  std::unique_ptr<TZlibStreamCompressor> Compressor;
  std::vector<uint8_t> Shuffled;
};

TChunkPipeline::TChunkPipeline(int ADeflateLevel, bool AShuffle, unsigned AThreads)
    : FDeflateLevel(ADeflateLevel), FShuffle(AShuffle), FCallerState(std::make_unique<TWorkerState>()) {
  FWorkers.reserve(AThreads);
  for (unsigned i = 0; i < AThreads; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
}

TChunkPipeline::~TChunkPipeline() {
  {
    const std::lock_guard lock(FMutex);
    FStopping = true;
    FWaiting.clear();
  }
  FWorkReady.notify_all();
  for (std::thread& worker : FWorkers) worker.join();
}

std::vector<uint8_t> TChunkPipeline::TakeBuffer() {
  if (FSpare.empty()) return {};
  std::vector<uint8_t> buffer = std::move(FSpare.back());
  FSpare.pop_back();
  buffer.clear();
  return buffer;
}

void TChunkPipeline::RunJob(TJob& AJob, TWorkerState& AState) {
  try {
    const uint8_t* data = AJob.Image.data();
    const size_t size = AJob.Image.size();
    if (FShuffle && AJob.ElementSize > 1) {
      AState.Shuffled.resize(size);
      ShuffleBytes(data, size, AJob.ElementSize, AState.Shuffled.data());
      data = AState.Shuffled.data();
    }
    if (FDeflateLevel > 0) {
      if (!AState.Compressor) AState.Compressor = std::make_unique<TZlibStreamCompressor>(FDeflateLevel);
      AState.Compressor->Compress(data, size, AJob.Stored);
    } else {
      AJob.Stored.assign(data, data + size);
    }
  } catch (...) {
    AJob.Failure = std::current_exception();
  }
}

void TChunkPipeline::WorkerLoop() {
  TWorkerState state;
  std::unique_lock lock(FMutex);
  while (true) {
    FWorkReady.wait(lock, [this] { return FStopping || !FWaiting.empty(); });
    if (FStopping) return;
    TJob* job = FWaiting.front();
    FWaiting.pop_front();
    lock.unlock();
    RunJob(*job, state);
    lock.lock();
    job->Done = true;
    FJobDone.notify_all();
  }
}

void TChunkPipeline::Submit(std::vector<uint8_t> AImage, size_t AElementSize, TDelivery ADelivery) {
  auto job = std::make_unique<TJob>();
  job->Image = std::move(AImage);
  job->Stored = TakeBuffer();
  job->ElementSize = AElementSize;
  job->Delivery = std::move(ADelivery);
  TJob* raw = job.get();
  FBytesInFlight += job->Image.size();
  {
    const std::lock_guard lock(FMutex);
    FOrdered.push_back(std::move(job));
    if (!FWorkers.empty()) FWaiting.push_back(raw);
  }
  if (FWorkers.empty()) {
    RunJob(*raw, *FCallerState);
    raw->Done = true;
  } else {
    FWorkReady.notify_one();
  }
  DeliverReady(false);
}

void TChunkPipeline::Finish() { DeliverReady(true); }

void TChunkPipeline::DeliverReady(bool AAll) {
  // Chunks are delivered only when the chunks in flight demand it, never
  // because a worker happened to be done early, and the limits do not
  // depend on the number of workers: the library sees the same sequence of
  // calls on every run and every machine.
  while (true) {
    std::unique_ptr<TJob> head;
    {
      std::unique_lock lock(FMutex);
      if (FOrdered.empty()) return;
      if (!AAll && FOrdered.size() <= kMaxChunksInFlight && FBytesInFlight <= kMaxBytesInFlight) return;
      TJob* oldest = FOrdered.front().get();
      if (!oldest->Done) {
        // Filter the oldest chunk here if no worker has taken it yet, else
        // wait for it.
        const auto waiting = std::find(FWaiting.begin(), FWaiting.end(), oldest);
        if (waiting != FWaiting.end()) {
          FWaiting.erase(waiting);
          lock.unlock();
          RunJob(*oldest, *FCallerState);
          lock.lock();
          oldest->Done = true;
        } else {
          FJobDone.wait(lock, [oldest] { return oldest->Done; });
        }
      }
      head = std::move(FOrdered.front());
      FOrdered.pop_front();
    }
    FBytesInFlight -= head->Image.size();
    if (head->Failure) std::rethrow_exception(head->Failure);
    head->Delivery(head->Stored);
    if (FSpare.size() < 2 * kMaxChunksInFlight) {
      FSpare.push_back(std::move(head->Image));
      FSpare.push_back(std::move(head->Stored));
    }
  }
}

}  // namespace vrk
