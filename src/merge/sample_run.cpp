#include "merge/sample_run.h"

#include <algorithm>
#include <vector>

namespace vrk {

namespace {

struct THead {
  int64_t Timestamp;
  size_t Run;
};

// Orders a max-heap so that its top is the smallest timestamp, and among
// equal timestamps the earliest run.
bool Later(const THead& A, const THead& B) {
  return A.Timestamp != B.Timestamp ? A.Timestamp > B.Timestamp : A.Run > B.Run;
}

}  // namespace

void MergeRuns(std::span<ISampleRun* const> ARuns, TOverlapStrategy AStrategy, const TSampleSink& ASink) {
  std::vector<THead> heap;
  for (size_t i = 0; i < ARuns.size(); ++i) {
    if (!ARuns[i]->AtEnd()) heap.push_back({ARuns[i]->Timestamp(), i});
  }
  std::make_heap(heap.begin(), heap.end(), Later);
  std::vector<size_t> ties;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), Later);
    const THead head = heap.back();
    heap.pop_back();
    // Runs holding the same timestamp come off the heap in run order.
    size_t chosen = head.Run;
    ties.clear();
    while (!heap.empty() && heap.front().Timestamp == head.Timestamp) {
      std::pop_heap(heap.begin(), heap.end(), Later);
      ties.push_back(heap.back().Run);
      heap.pop_back();
    }
    if (AStrategy == TOverlapStrategy::osOverwrite && !ties.empty()) chosen = ties.back();
    ISampleRun& run = *ARuns[head.Run];
    ASink(head.Timestamp, ARuns[chosen]->Value());
    for (const size_t tie : ties) {
      ISampleRun& other = *ARuns[tie];
      other.Next();
      if (!other.AtEnd()) {
        heap.push_back({other.Timestamp(), tie});
        std::push_heap(heap.begin(), heap.end(), Later);
      }
    }
    run.Next();
    // While this run stays below every other head, its samples pass straight on.
    while (!run.AtEnd() && (heap.empty() || run.Timestamp() < heap.front().Timestamp)) {
      ASink(run.Timestamp(), run.Value());
      run.Next();
    }
    if (!run.AtEnd()) {
      heap.push_back({run.Timestamp(), head.Run});
      std::push_heap(heap.begin(), heap.end(), Later);
    }
  }
}

}  // namespace vrk
