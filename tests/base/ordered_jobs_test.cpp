// Items worked on several threads and emitted in their order: the order the
// emitting side sees, the bound on work done ahead of it, and how failures
// on either side end the run.

#include "base/ordered_jobs.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vrk {
namespace {

class RunInOrderJobs : public ::testing::TestWithParam<int> {};

// Early items take longest, so with several threads later ones finish first.
TEST_P(RunInOrderJobs, EmitsEveryItemOnceInIndexOrderOnTheCallingThread) {
  constexpr size_t kCount = 40;
  std::vector<int> results(kCount, -1);
  std::vector<size_t> emitted;
  const std::thread::id caller = std::this_thread::get_id();
  bool emittedElsewhere = false;
  RunInOrder(
      kCount, GetParam(),
      [&](size_t AIndex) {
        std::this_thread::sleep_for(std::chrono::microseconds(AIndex < 4 ? 3000 : 10));
        results[AIndex] = static_cast<int>(AIndex * 3);
      },
      [&](size_t AIndex) {
        if (std::this_thread::get_id() != caller) emittedElsewhere = true;
        EXPECT_EQ(results[AIndex], static_cast<int>(AIndex * 3)) << "item " << AIndex << " emitted before done";
        emitted.push_back(AIndex);
      },
      /*AAfter=*/{}, /*AWindow=*/8);
  ASSERT_EQ(emitted.size(), kCount);
  for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(emitted[i], i);
  EXPECT_FALSE(emittedElsewhere);
}

TEST_P(RunInOrderJobs, NeverWorksMoreThanTheWindowAheadOfTheEmitter) {
  constexpr size_t kWindow = 3;
  std::atomic<size_t> emittedCount{0};
  std::atomic<size_t> worstLead{0};
  RunInOrder(
      30, GetParam(),
      [&](size_t AIndex) {
        const size_t lead = AIndex - emittedCount.load();
        size_t seen = worstLead.load();
        while (lead > seen && !worstLead.compare_exchange_weak(seen, lead)) {
        }
      },
      [&](size_t AIndex) {
        if (AIndex == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        emittedCount = AIndex + 1;
      },
      /*AAfter=*/{}, kWindow);
  EXPECT_LT(worstLead.load(), kWindow);
}

TEST_P(RunInOrderJobs, AFailingItemStopsTheRunAtItsTurn) {
  std::vector<size_t> emitted;
  EXPECT_THROW(RunInOrder(
                   50, GetParam(),
                   [](size_t AIndex) {
                     if (AIndex == 7) throw std::runtime_error("item 7");
                   },
                   [&](size_t AIndex) { emitted.push_back(AIndex); }),
               std::runtime_error);
  EXPECT_EQ(emitted, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_P(RunInOrderJobs, AFailingEmitStopsTheWorkers) {
  std::atomic<size_t> worked{0};
  EXPECT_THROW(RunInOrder(
                   10'000, GetParam(), [&](size_t) { ++worked; },
                   [](size_t AIndex) {
                     if (AIndex == 2) throw std::runtime_error("console closed");
                   },
                   /*AAfter=*/{}, /*AWindow=*/4),
               std::runtime_error);
  EXPECT_LE(worked.load(), 2u + 4u);
}

// Items 2, 5 and 9 share something: each may begin only once the one
// before it in that chain has ended, however slow that one is.
TEST_P(RunInOrderJobs, AnItemWaitsForTheEarlierItemItNames) {
  constexpr size_t kCount = 12;
  std::vector<size_t> after(kCount, kNoItem);
  after[5] = 2;
  after[9] = 5;
  std::vector<std::atomic<bool>> ended(kCount);
  std::vector<std::atomic<bool>> begunTooEarly(kCount);
  RunInOrder(
      kCount, GetParam(),
      [&](size_t AIndex) {
        if (after[AIndex] != kNoItem && !ended[after[AIndex]]) begunTooEarly[AIndex] = true;
        if (AIndex == 2 || AIndex == 5) std::this_thread::sleep_for(std::chrono::milliseconds(15));
        ended[AIndex] = true;
      },
      [](size_t) {}, after);
  for (size_t i = 0; i < kCount; ++i) EXPECT_FALSE(begunTooEarly[i]) << "item " << i;
}

INSTANTIATE_TEST_SUITE_P(Threads, RunInOrderJobs, ::testing::Values(1, 2, 4, 64));

TEST(RunInOrder, NothingToDoIsNoWork) {
  bool called = false;
  RunInOrder(0, 4, [&](size_t) { called = true; }, [&](size_t) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vrk
