#pragma once

// The best wall-clock and CPU time of repeated runs of one piece of work.

#include <chrono>
#include <ctime>

namespace vrk::bench {

struct TBestTime {
  double Seconds = 1e300;
  double CpuSeconds = 1e300;
};

// Runs ARun ARepeats times; the fastest wall-clock and CPU time of a run.
template <typename TRun>
TBestTime BestTime(int ARepeats, TRun&& ARun) {
  TBestTime best;
  for (int i = 0; i < ARepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    ARun();
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best.Seconds) best.Seconds = took.count();
    if (cpu < best.CpuSeconds) best.CpuSeconds = cpu;
  }
  return best;
}

}  // namespace vrk::bench
