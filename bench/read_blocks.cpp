// Reads every block of a recording and reports the throughput.
// usage: read_blocks FILE [--skip-payload]

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "format/file.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_blocks FILE [--skip-payload]\n");
    return 1;
  }
  // The option counts only as the second argument; with any other word there, payloads are read as
  // usual.
  const bool skipPayload = argc > 2 && std::strcmp(argv[2], "--skip-payload") == 0;
  // The clock starts before the file is opened, so the cost of opening it lowers the reported
  // rate.
  const auto start = std::chrono::steady_clock::now();
  vrk::TVRKFile file;
  file.OpenForRead(argv[1]);
  vrk::TVRKDataBlock block;
  uint64_t blocks = 0;
  uint64_t payload = 0;
  while (file.ReadNextBlock(block, skipPayload)) {
    ++blocks;
    payload += block.PayloadSize;
  }
  // Taken before Close, while the file is still open. The rate below rests on this position, not
  // on the payload sum, and counts a megabyte as 1e6 bytes.
  const int64_t bytes = file.Position();
  file.Close();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu blocks, %llu payload bytes, %lld bytes read in %.3f s (%.0f MB/s)\n",
              static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(payload),
              static_cast<long long>(bytes), seconds, bytes / seconds / 1e6);
  return 0;
}
