#pragma once

// Filters chunk images the way HDF5's shuffle and deflate filters do, on a
// few worker threads, and hands the stored bytes back on the submitting
// thread in the order the chunks were submitted. Only that thread calls
// into HDF5, so the file is written in the same order on every run.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace vrk {

class TZlibStreamCompressor;

// The byte transposition of the shuffle filter: byte k of every element,
// then byte k+1 of every element, and so on; bytes after the last whole
// element stay where they are. Elements of one byte are copied unchanged.
void ShuffleBytes(const uint8_t* AIn, size_t ASize, size_t AElementSize, uint8_t* AOut);

class TChunkPipeline {
 public:
  // Receives the stored bytes of one chunk.
  using TDelivery = std::function<void(std::span<const uint8_t> AStored)>;

  // ADeflateLevel 0 leaves out deflate; AThreads 0 filters every chunk on
  // the submitting thread.
  TChunkPipeline(int ADeflateLevel, bool AShuffle, unsigned AThreads);
  // Stops the workers; chunks not yet delivered are dropped.
  ~TChunkPipeline();
  TChunkPipeline(const TChunkPipeline&) = delete;
  TChunkPipeline& operator=(const TChunkPipeline&) = delete;

  // An empty buffer for a chunk image (storage of earlier chunks reused).
  std::vector<uint8_t> TakeBuffer();
  // Queues the image of one chunk of AElementSize-byte elements. With too
  // many in flight, the oldest are delivered first (waiting for them, or
  // filtering them here). Whatever a delivery or the filtering raises
  // passes to the caller.
  void Submit(std::vector<uint8_t> AImage, size_t AElementSize, TDelivery ADelivery);
  // Delivers every queued chunk.
  void Finish();

 private:
  struct TJob;
  struct TWorkerState;
  void WorkerLoop();
  void RunJob(TJob& AJob, TWorkerState& AState);
  // Delivers the oldest jobs while too many are in flight, or all of them.
  void DeliverReady(bool AAll);

  const int FDeflateLevel;
  const bool FShuffle;
  size_t FBytesInFlight = 0;                   // submitting thread only
  std::mutex FMutex;
  std::condition_variable FWorkReady;
  std::condition_variable FJobDone;
  std::deque<std::unique_ptr<TJob>> FOrdered;  // every job not yet delivered, oldest first
  std::deque<TJob*> FWaiting;                  // jobs no thread has taken yet
  bool FStopping = false;
  std::vector<std::vector<uint8_t>> FSpare;    // submitting thread only
  std::unique_ptr<TWorkerState> FCallerState;  // submitting thread only
  std::vector<std::thread> FWorkers;
};

}  // namespace vrk
