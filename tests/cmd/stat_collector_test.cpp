/*
 * Checks that channel statistics computed while a recording is streamed, and those computed from a
 * fully loaded one, match a plain one-value-at-a-time calculation bit for bit. Two builders supply
 * the recordings, which are saved to a temporary folder and read back by path. For each interval
 * and group width a new collector takes samples from the stream's callback, and its rows are read
 * once streaming has ended. Sequential supplies the expected values from the loaded channels.
 */
#include "cmd/stat_collector.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data/manager.h"
#include "support/recording_builder.h"
#include "support/temp_dir.h"

namespace vrk {
namespace {

using test::TRecordingBuilder;

constexpr int64_t kT0 = 1'700'000'000'000'000'000;
// One grid step is 1 ms in nanoseconds, so the rate 1e9 / kStep passed to the start blocks is 1000
// samples per second.
constexpr int64_t kStep = 1'000'000;

// The statistics of one channel the plain way: every value through one
// accumulator, in index order.
TStatAccumulator Sequential(const TVRKDataChannel& AChannel, int64_t AStartNs, int64_t AEndNs) {
  TStatAccumulator accumulator;
  for (int32_t i = 0; i < AChannel.SampleCount(); ++i) {
    const int64_t t = AChannel.TimestampNsAt(i);
    // A bound of zero or less leaves that side open, and both bounds are inclusive. With a start
    // of kT0 + 1401 * kStep, a sample at step 1400 is left out and one at step 1401 is counted.
    if ((AStartNs <= 0 || t >= AStartNs) && (AEndNs <= 0 || t <= AEndNs)) accumulator.Add(AChannel.ValueAsDouble(i));
  }
  return accumulator;
}

void ExpectSameBits(double AActual, double AExpected, const std::string& AWhat) {
  EXPECT_EQ(std::bit_cast<uint64_t>(AActual), std::bit_cast<uint64_t>(AExpected))
      << AWhat << ": " << AActual << " vs " << AExpected;
}

// Many channels of unequal length, written in blocks of unequal size and
// interleaved as a logger writes them, with values that stress the update
// (NaN, infinities, huge and tiny magnitudes, 64-bit integers, booleans).
TRecordingBuilder ManyChannels() {
  TRecordingBuilder b;
  // A fixed seed makes the block sizes and values repeat from run to run, so a failure can be
  // reproduced.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> uniform(-1e3, 1e3);
  // An odd number of channels can't be split evenly into groups of two, four or eight, so some are
  // left over.
  constexpr int kDoubles = 23;
  for (int c = 0; c < kDoubles; ++c) b.AddChannel(c + 1, "D" + std::to_string(c), "double", 4, kStep);
  b.AddChannel(40, "Float", "float", 4, kStep);
  b.AddChannel(41, "Big", "int64", 4);
  b.AddChannel(42, "Flag", "bool", 4);
  std::vector<int> written(kDoubles, 0);
  for (int round = 0; round < 30; ++round) {
    for (int c = 0; c < kDoubles; ++c) {
      // Every third channel gets 1 to 4000 values per block, the others 1 to 900, so channels run
      // out of samples at different times.
      const int count = 1 + static_cast<int>(random() % (c % 3 == 0 ? 4000 : 900));
      std::vector<double> values;
      for (int k = 0; k < count; ++k) {
        // Every fifth channel reaches magnitudes near 1e15. The random value is drawn before the
        // special cases replace it, so they don't shift the sequence for later values.
        double v = uniform(random) * (c % 5 == 0 ? 1e12 : 1.0);
        if (c == 4 && round == 3 && k == 0) v = std::numeric_limits<double>::quiet_NaN();
        if (c == 7 && round == 5 && k == 1) v = std::numeric_limits<double>::infinity();
        // Here NaN is the very first value of the channel, so minimum and maximum have to start
        // from it; channel 4 meets its NaN only after three rounds of ordinary numbers.
        if (c == 8 && round == 0 && k == 0) v = std::numeric_limits<double>::quiet_NaN();
        values.push_back(v);
      }
      // The first block sets the start time, and the later ones continue from it without a time of
      // their own.
      if (round == 0) {
        b.StartBlock(c + 1, kT0, 1e9 / kStep, values);
      } else {
        b.ContinuedBlock(c + 1, values);
      }
      written[static_cast<size_t>(c)] += count;
    }
    b.StartBlock(40, kT0 + round * 1000 * kStep, 1e9 / kStep, {1.5f * round, -2.25, 3e30});
    // These integers lie so close to the int64_t limits that doubles, 1024 apart there, can't hold
    // them exactly. The two timestamps differ by 1 ns.
    b.AbsInt64Block(41, {kT0 + round * kStep, kT0 + round * kStep + 1},
                    {INT64_MAX - round, INT64_MIN + 3 * round});
    b.AbsBlock(42, {kT0 + round * 7 * kStep}, {static_cast<double>(round % 3 == 0)});
  }
  return b;
}

// Grid channels whose samples take their timestamps from runs announced
// later or from a run longer than its payload, beside a plain one.
TRecordingBuilder OddRuns() {
  TRecordingBuilder b;
  b.AddChannel(1, "Mixed", "double", 4, kStep);
  b.AddChannel(2, "Short", "int32", 4, kStep);
  b.AbsBlock(1, {kT0 + 100 * kStep, kT0 + 900 * kStep}, {1, 2});
  b.ContinuedBlock(1, {3, 4});
  test::TBlockOptions announceMore;
  // The block announces 2000 samples but carries three. From step 500 that run would reach step
  // 2499, past the channel's next start block at step 1600.
  announceMore.CountField = 2000;
  b.StartBlock(2, kT0 + 500 * kStep, 1e9 / kStep, {5, 6, 7}, announceMore);
  b.StartBlock(1, kT0 + 1400 * kStep, 1e9 / kStep, {8, 9, 10});
  b.StartBlock(2, kT0 + 1600 * kStep, 1e9 / kStep, {11, 12});
  b.RelBlock(1, {5 * kStep}, {13});
  return b;
}

// Streaming with several channels side by side gives, to the last bit, the
// statistics of one value after the other, for both group widths and with
// and without an interval.
void ExpectStreamedEqualsSequential(const std::string& APath) {
  // The loaded recording serves twice: as the source of the expected values and as the input of
  // ComputeStats.
  TVRKDataManager full;
  full.LoadFromFile(APath);
  struct TInterval {
    const char* Name;
    int64_t Start;
    int64_t End;
  };
  // The bounds are counted in grid steps from kT0. The start of 1401 falls one step after the
  // start block that OddRuns writes at 1400, so the interval begins inside that run.
  const TInterval intervals[] = {
      {"no interval", 0, 0},
      {"both ends", kT0 + 1500 * kStep, kT0 + 40000 * kStep},
      {"end only", 0, kT0 + 777 * kStep},
      {"start only", kT0 + 1401 * kStep, 0},
  };
  // Narrow groups are tested on every machine, wide ones only where the collector reports them as
  // available.
  std::vector<bool> widths = {false};
  if (TStatCollector::WideLanesAvailable()) widths.push_back(true);
  for (const TInterval& interval : intervals) {
    for (const bool wide : widths) {
      SCOPED_TRACE(std::string(interval.Name) + (wide ? ", wide groups" : ", narrow groups"));
      // Manager and collector are new for each combination, since the collector gathers state
      // during the stream. It is captured by reference and must outlive the StreamFromFile call.
      TVRKDataManager streamed;
      TStatCollector collector(interval.Start, interval.End, wide);
      streamed.StreamFromFile(APath, {}, [&](TVRKDataChannel& AChannel) { return collector.TakeHeld(AChannel); });
      const std::vector<TChannelStat> rows = collector.Rows(streamed);
      const std::vector<TChannelStat> loaded = ComputeStats(full, interval.Start, interval.End);
      // These checks must stop the function on failure, because the loop below uses one index for
      // rows, loaded and the channels of full.
      ASSERT_EQ(rows.size(), full.Channels().size());
      ASSERT_EQ(loaded.size(), rows.size());
      for (size_t c = 0; c < rows.size(); ++c) {
        const TStatAccumulator expected = Sequential(*full.Channels()[c], interval.Start, interval.End);
        // Both results are held against the same expected values; comparing the row's address
        // tells which one to name in the message.
        for (const TChannelStat* row : {&rows[c], &loaded[c]}) {
          const std::string what = row->Name + (row == &rows[c] ? " streamed" : " loaded");
          EXPECT_EQ(row->SampleCount, expected.Count) << what;
          ExpectSameBits(row->Min, expected.Min, what + " min");
          ExpectSameBits(row->Max, expected.Max, what + " max");
          ExpectSameBits(row->Mean, expected.Mean, what + " mean");
          ExpectSameBits(row->StdDev, expected.StdDev(), what + " stddev");
        }
      }
    }
  }
}

TEST(StatCollector, StreamedStatisticsEqualTheSequentialUpdate) {
  test::TTempDir dir;
  const std::pair<const char*, TRecordingBuilder> recordings[] = {{"many channels", ManyChannels()},
                                                                   {"odd runs", OddRuns()}};
  for (const auto& [name, recording] : recordings) {
    SCOPED_TRACE(name);
    // The case name doubles as the file name, so the two recordings don't overwrite each other in
    // the shared folder.
    const std::string path = (dir / (std::string(name) + ".vrk")).string();
    recording.SaveTo(path);
    ExpectStreamedEqualsSequential(path);
  }
}

}  // namespace
}  // namespace vrk
