// Times the HDF5 export of one recording: the recording is loaded once,
// then exported several times; the best wall time and the best processor
// time of the export alone are printed, so they can be set against another
// writer of the same tables (bench/hdf5_peer.py). Processor time stays
// meaningful on a busy machine.
//
//   hdf5_export_bench <recording> <out.h5> [repeats] [chunk] [deflate] [shuffle 0|1] [filtered chunks 0|1]

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "best_time.h"
#include "data/manager.h"
#include "export/hdf5_exporter.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <recording> <out.h5> [repeats] [chunk] [deflate] [shuffle]\n", argv[0]);
    return 1;
  }
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  try {
    vrk::TVRKDataManager data;
    data.LoadFromFile(argv[1]);
    const vrk::bench::TBestTime best = vrk::bench::BestTime(repeats, [&] {
      vrk::TVRKHDF5Exporter exporter(&data);
      if (argc > 4) exporter.SetChunkSize(std::atoi(argv[4]));
      if (argc > 5) exporter.SetDeflateLevel(std::atoi(argv[5]));
      if (argc > 6) exporter.SetUseShuffle(std::atoi(argv[6]) != 0);
      if (argc > 7) exporter.SetStoreFilteredChunks(std::atoi(argv[7]) != 0);
      exporter.Export(argv[2]);
    });
    std::printf("vrktool_export_seconds %.4f cpu %.4f\n", best.Seconds, best.CpuSeconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hdf5_export_bench: %s\n", e.what());
    return 3;
  }
  return 0;
}
