// Times the CSV exports of one recording: the recording is loaded once,
// then exported several times; the best wall and processor times of the
// export alone are printed, to set against pandas writing the same table
// (bench/csv_peer.py). Two more modes time the whole per-channel export,
// reading the recording included: "csv-loaded" loads it first (as the
// command did before it streamed), "csv-streamed" reads it block by block
// (as the command does now).
//
//   csv_export_bench <recording> <out.csv> <csv|unified-csv|csv-loaded|csv-streamed> [repeats]

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "best_time.h"
#include "data/manager.h"
#include "export/csv.h"
#include "export/csv_unified.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <recording> <out.csv> <csv|unified-csv|csv-loaded|csv-streamed> [repeats]\n",
                 argv[0]);
    return 1;
  }
  const std::string format = argv[3];
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  try {
    if (format == "csv-loaded" || format == "csv-streamed") {
      const vrk::bench::TBestTime best = vrk::bench::BestTime(repeats, [&] {
        vrk::TVRKDataManager data;
        vrk::TVRKCSVExporter exporter(&data);
        if (format == "csv-loaded") {
          data.LoadFromFile(argv[1]);
        } else {
          exporter.SetStreamSource(&data, argv[1]);
        }
        exporter.Export(argv[2]);
      });
      std::printf("vrktool_export_seconds %.4f cpu %.4f\n", best.Seconds, best.CpuSeconds);
      return 0;
    }
    vrk::TVRKDataManager data;
    data.LoadFromFile(argv[1]);
    const vrk::bench::TBestTime best = vrk::bench::BestTime(repeats, [&] {
      std::unique_ptr<vrk::TVRKExporter> exporter;
      if (format == "unified-csv") {
        auto unified = std::make_unique<vrk::TVRKUnifiedCSVExporter>(&data);
        unified->SetTimestampFormat(vrk::TUnifiedCSVTimestampFormat::tfNanoseconds);
        exporter = std::move(unified);
      } else {
        exporter = std::make_unique<vrk::TVRKCSVExporter>(&data);
      }
      exporter->Export(argv[2]);
    });
    std::printf("vrktool_export_seconds %.4f cpu %.4f\n", best.Seconds, best.CpuSeconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "csv_export_bench: %s\n", e.what());
    return 3;
  }
  return 0;
}
