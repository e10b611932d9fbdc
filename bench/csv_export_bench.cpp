// Times the CSV exports of one recording: the recording is loaded once,
// then exported several times; the best wall and processor times of the
// export alone are printed, to set against pandas writing the same table
// (bench/csv_peer.py).
//
//   csv_export_bench <recording> <out.csv> <csv|unified-csv> [repeats]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

#include "data/manager.h"
#include "export/csv.h"
#include "export/csv_unified.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <recording> <out.csv> <csv|unified-csv> [repeats]\n", argv[0]);
    return 1;
  }
  const std::string format = argv[3];
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  try {
    vrk::TVRKDataManager data;
    data.LoadFromFile(argv[1]);
    double best = 1e300;
    double bestCpu = 1e300;
    for (int i = 0; i < repeats; ++i) {
      std::unique_ptr<vrk::TVRKExporter> exporter;
      if (format == "unified-csv") {
        auto unified = std::make_unique<vrk::TVRKUnifiedCSVExporter>(&data);
        unified->SetTimestampFormat(vrk::TUnifiedCSVTimestampFormat::tfNanoseconds);
        exporter = std::move(unified);
      } else {
        exporter = std::make_unique<vrk::TVRKCSVExporter>(&data);
      }
      const auto start = std::chrono::steady_clock::now();
      const std::clock_t cpuStart = std::clock();
      exporter->Export(argv[2]);
      const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (took.count() < best) best = took.count();
      if (cpu < bestCpu) bestCpu = cpu;
    }
    std::printf("vrktool_export_seconds %.4f cpu %.4f\n", best, bestCpu);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "csv_export_bench: %s\n", e.what());
    return 3;
  }
  return 0;
}
