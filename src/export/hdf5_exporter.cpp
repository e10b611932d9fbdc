#include "export/hdf5_exporter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/date_time.h"
#include "data/channels.h"
#include "data/manager.h"
#include "format/channel.h"
#include "format/file.h"
#include "format/types.h"
#include "hdf5/api.h"
#include "hdf5/wrapper.h"
#include "platform/files.h"

namespace vrk {
namespace {

constexpr size_t kTimestampSize = 8;

// Bytes of the "value" member of a record; 0 for a type without a record.
size_t ValueSizeOf(TVRKDataType AType) {
  switch (AType) {
    case TVRKDataType::dtBool:
    case TVRKDataType::dtInt8:
    case TVRKDataType::dtUInt8: return 1;
    case TVRKDataType::dtInt16:
    case TVRKDataType::dtUInt16: return 2;
    case TVRKDataType::dtInt32:
    case TVRKDataType::dtUInt32:
    case TVRKDataType::dtFloat: return 4;
    case TVRKDataType::dtInt64:
    case TVRKDataType::dtUInt64:
    case TVRKDataType::dtDouble: return 8;
    case TVRKDataType::dtString: return sizeof(const char*);
    case TVRKDataType::dtGpsLocation: return 3 * sizeof(double);
    case TVRKDataType::dtBinary: break;
  }
  return 0;
}

// HDF5 type of the "value" member for the fixed-size number types.
THid NumberTypeOf(TVRKDataType AType) {
  const TH5Ids& ids = TH5Lib::Ids();
  switch (AType) {
    case TVRKDataType::dtBool: return ids.H5T_STD_U8LE;
    case TVRKDataType::dtInt8: return ids.H5T_STD_I8LE;
    case TVRKDataType::dtInt16: return ids.H5T_STD_I16LE;
    case TVRKDataType::dtInt32: return ids.H5T_STD_I32LE;
    case TVRKDataType::dtInt64: return ids.H5T_STD_I64LE;
    case TVRKDataType::dtUInt8: return ids.H5T_STD_U8LE;
    case TVRKDataType::dtUInt16: return ids.H5T_STD_U16LE;
    case TVRKDataType::dtUInt32: return ids.H5T_STD_U32LE;
    case TVRKDataType::dtUInt64: return ids.H5T_STD_U64LE;
    case TVRKDataType::dtFloat: return ids.H5T_IEEE_F32LE;
    case TVRKDataType::dtDouble: return ids.H5T_IEEE_F64LE;
    default: return -1;
  }
}

// The packed compound {timestamp_ns, value} of a data type. The same type
// describes the records in memory, which matches little-endian hosts.
THdf5Datatype BuildRecordType(TVRKDataType AType) {
  const size_t valueSize = ValueSizeOf(AType);
  if (valueSize == 0) {
    throw EVRKException(fmt::format("Unsupported HDF5 value type: {}", static_cast<int>(AType)));
  }
  const TH5Ids& ids = TH5Lib::Ids();
  THdf5Datatype record = THdf5Datatype::CreateCompound(kTimestampSize + valueSize);
  record.Insert("timestamp_ns", 0, ids.H5T_STD_I64LE);
  if (AType == TVRKDataType::dtString) {
    THdf5Datatype text = THdf5Datatype::CreateCopy(ids.H5T_C_S1);
    text.SetVariableLength();
    text.SetCharSet(H5T_CSET_UTF8);
    record.Insert("value", kTimestampSize, text.Handle());
  } else if (AType == TVRKDataType::dtGpsLocation) {
    THdf5Datatype gps = THdf5Datatype::CreateCompound(valueSize);
    gps.Insert("latitude", 0, ids.H5T_IEEE_F64LE);
    gps.Insert("longitude", 8, ids.H5T_IEEE_F64LE);
    gps.Insert("altitude", 16, ids.H5T_IEEE_F64LE);
    record.Insert("value", kTimestampSize, gps.Handle());
  } else {
    record.Insert("value", kTimestampSize, NumberTypeOf(AType));
  }
  return record;
}

// The value as ValueAsDouble gives it.
template <typename T>
double AsDouble(const T& AValue) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, TVRKBytes>) {
    return 0.0;
  } else {
    return ValueToDouble(AValue);
  }
}

// The value truncated toward zero as a 64-bit integer. Integers keep all
// their bits (so the low bits equal those of the double route); a double
// outside the range saturates and NaN gives 0 instead of undefined results.
template <typename T>
int64_t AsTruncatedInt(const T& AValue) {
  if constexpr (std::is_integral_v<T>) {
    return static_cast<int64_t>(AValue);
  } else {
    const double value = std::trunc(AsDouble(AValue));
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
  }
}

template <typename TOut, typename T, typename TConvert>
void FillColumn(std::span<const T> AValues, uint8_t* AOut, size_t AStride, TConvert AConvert) {
  for (const T& value : AValues) {
    const TOut converted = AConvert(value);
    std::memcpy(AOut, &converted, sizeof(TOut));
    AOut += AStride;
  }
}

// Writes the "value" members of consecutive records (AOut points at the
// first record's value, AStride is the record size). String records point
// into the channel's own texts, or into ATexts for texts made on the way;
// both outlive the append of the chunk.
template <typename T>
void FillValues(TVRKDataType AType, std::span<const T> AValues, uint8_t* AOut, size_t AStride,
                std::vector<std::string>& ATexts) {
  const auto lowBits = [&](auto AZero) {
    using TOut = decltype(AZero);
    FillColumn<TOut>(AValues, AOut, AStride,
                     [](const T& v) { return static_cast<TOut>(AsTruncatedInt(v)); });
  };
  switch (AType) {
    case TVRKDataType::dtBool:
    case TVRKDataType::dtInt8:
    case TVRKDataType::dtUInt8: return lowBits(uint8_t{});
    case TVRKDataType::dtInt16:
    case TVRKDataType::dtUInt16: return lowBits(uint16_t{});
    case TVRKDataType::dtInt32:
    case TVRKDataType::dtUInt32: return lowBits(uint32_t{});
    case TVRKDataType::dtInt64:
    case TVRKDataType::dtUInt64: return lowBits(uint64_t{});
    case TVRKDataType::dtFloat:
      return FillColumn<float>(AValues, AOut, AStride,
                               [](const T& v) { return static_cast<float>(AsDouble(v)); });
    case TVRKDataType::dtDouble:
      return FillColumn<double>(AValues, AOut, AStride, [](const T& v) { return AsDouble(v); });
    case TVRKDataType::dtString:
      if constexpr (std::is_same_v<T, std::string>) {
        return FillColumn<const char*>(AValues, AOut, AStride,
                                       [](const std::string& v) { return v.c_str(); });
      } else {
        ATexts.clear();
        for (const T& value : AValues) ATexts.push_back(ValueToString(value));
        return FillColumn<const char*>(std::span<const std::string>(ATexts), AOut, AStride,
                                       [](const std::string& v) { return v.c_str(); });
      }
    case TVRKDataType::dtGpsLocation:
      if constexpr (std::is_same_v<T, TVRKGpsLocation>) {
        return FillColumn<TVRKGpsLocation>(AValues, AOut, AStride,
                                           [](const TVRKGpsLocation& v) { return v; });
      } else {
        return FillColumn<TVRKGpsLocation>(AValues, AOut, AStride, [](const T& v) {
          return TVRKGpsLocation{AsDouble(v), 0.0, 0.0};
        });
      }
    case TVRKDataType::dtBinary: break;
  }
}

// Writes the timestamps of consecutive samples into the first bytes of
// consecutive records, in ascending order of index. For an equidistant
// channel with segments a cursor walks forward through the segments and
// each run inside one segment is a plain progression, so no search is
// needed per sample; the values equal TimestampNsAt.
class TTimestampCursor {
 public:
  explicit TTimestampCursor(const TVRKDataChannel& AChannel) : FChannel(AChannel) {
    const auto* equidistant = dynamic_cast<const TVRKEquidistantDataChannel*>(&AChannel);
    if (equidistant != nullptr && !equidistant->Segments().empty()) {
      FSegments = equidistant->Segments();
      FIncrement = static_cast<uint64_t>(equidistant->TimeIncrementNs());
    }
    if (const auto* stamped = dynamic_cast<const TVRKTimestampedDataChannel*>(&AChannel)) {
      FStored = stamped->Timestamps();
    }
  }

  void Fill(int32_t AStart, int32_t ACount, uint8_t* AOut, size_t AStride) {
    const int64_t end = int64_t{AStart} + ACount;
    if (!FSegments.empty()) {
      for (int64_t i = AStart; i < end;) {
        while (FSegment + 1 < FSegments.size() && i >= ReachOf(FSegments[FSegment])) ++FSegment;
        const TVRKChannelSegment& segment = FSegments[FSegment];
        const int64_t runEnd = FSegment + 1 < FSegments.size() ? std::min(end, ReachOf(segment)) : end;
        // Unsigned steps wrap like the channel's own arithmetic instead of overflowing.
        uint64_t ts = static_cast<uint64_t>(segment.StartTimestampNs) +
                      FIncrement * static_cast<uint64_t>(i - segment.StartIndex);
        for (; i < runEnd; ++i, ts += FIncrement, AOut += AStride) std::memcpy(AOut, &ts, sizeof ts);
      }
      return;
    }
    for (int64_t i = AStart; i < end; ++i, AOut += AStride) {
      const int64_t ts = static_cast<size_t>(i) < FStored.size() ? FStored[static_cast<size_t>(i)]
                                                                  : FChannel.TimestampNsAt(static_cast<int32_t>(i));
      std::memcpy(AOut, &ts, sizeof ts);
    }
  }

 private:
  static int64_t ReachOf(const TVRKChannelSegment& ASegment) {
    return int64_t{ASegment.StartIndex} + ASegment.SampleCount;
  }

  const TVRKDataChannel& FChannel;
  std::span<const TVRKChannelSegment> FSegments;
  std::span<const int64_t> FStored;
  uint64_t FIncrement = 0;
  size_t FSegment = 0;
};

void WriteStringIfSet(THid ALoc, const char* AName, const std::string& AValue) {
  if (!AValue.empty()) THdf5Attribute::WriteUtf8String(ALoc, AName, AValue);
}

void WriteDatasetAttributes(THid ADataset, const TVRKDataChannel& AChannel) {
  THdf5Attribute::WriteUtf8String(ADataset, "vrk_datatype", DataTypeToStr(AChannel.OriginalDataType()));
  THdf5Attribute::WriteBoolean(ADataset, "vrk_was_equidistant", AChannel.IsEquidistant());
  THdf5Attribute::WriteInt64(ADataset, "sample_count", AChannel.SampleCount());
  WriteStringIfSet(ADataset, "units", AChannel.PhysicalUnit());
  WriteStringIfSet(ADataset, "comment", AChannel.Comment());
  WriteStringIfSet(ADataset, "mime_type", AChannel.MimeType());
  const TVRKChannelDef* def = AChannel.ChannelDef();
  if (def == nullptr) return;
  THdf5Attribute::WriteUInt16(ADataset, "vrk_channel_index", static_cast<uint16_t>(def->Index()));
  THdf5Attribute::WriteUtf8String(ADataset, "vrk_channel_type", ChannelTypeToStr(def->ChannelType()));
  THdf5Attribute::WriteInt64(ADataset, "sample_period_ns", def->TimeIncrement());
  if (def->SampleRate() > 0) THdf5Attribute::WriteDouble(ADataset, "sample_rate_hz", def->SampleRate());
  WriteStringIfSet(ADataset, "physical_dimension", def->PhysicalDimension());
  WriteStringIfSet(ADataset, "long_name", def->DisplayName());
  WriteStringIfSet(ADataset, "reference_uuid", def->Reference());
}

}  // namespace

TVRKHDF5Exporter::TVRKHDF5Exporter(const TVRKDataManager* ADataManager)
    : TVRKExporter(ADataManager) {}

void TVRKHDF5Exporter::SetChunkSize(int32_t AValue) { FChunkSize = AValue <= 0 ? 1 : AValue; }

void TVRKHDF5Exporter::SetDeflateLevel(int32_t AValue) { FDeflateLevel = std::clamp(AValue, 0, 9); }

std::string TVRKHDF5Exporter::DatasetPath(const std::string& AChannelName) const {
  if (FNamespaceSep.empty() || FNamespaceSep == "/") return AChannelName;
  std::string path;
  size_t from = 0;
  for (size_t at = AChannelName.find(FNamespaceSep); at != std::string::npos;
       at = AChannelName.find(FNamespaceSep, from)) {
    path.append(AChannelName, from, at - from).push_back('/');
    from = at + FNamespaceSep.size();
  }
  return path.append(AChannelName, from, std::string::npos);
}

void TVRKHDF5Exporter::DoExport(const std::string& AFileName) {
  const std::vector<const TVRKDataChannel*> channels = SelectChannels();
  FChannelsWritten = 0;
  LogFmt(TVRKLogLevel::llInfo, "HDF5 export started: {}  channels={}", AFileName, channels.size());
  std::filesystem::path tempPath;
  try {
    TH5Lib::EnsureLoaded(FLibraryDir);
    // The file is built beside its target and renamed into place once
    // complete, so a failed export never leaves a damaged file behind nor
    // destroys an earlier one.
    tempPath = TempPathBeside(AFileName);
    THdf5File file = THdf5File::Create(tempPath.string(), H5F_ACC_TRUNC);
    WriteFileAttributes(file);
    {
      THdf5PropertyList lcpl = THdf5PropertyList::Create(TH5Lib::Ids().H5P_CLS_LINK_CREATE_ID);
      lcpl.SetCharEncoding(H5T_CSET_UTF8);
      lcpl.SetCreateIntermediateGroup(true);
      THdf5PropertyList dcpl = THdf5PropertyList::Create(TH5Lib::Ids().H5P_CLS_DATASET_CREATE_ID);
      dcpl.SetChunk(static_cast<THsize>(FChunkSize));
      if (FUseShuffle) dcpl.SetShuffle();
      if (FDeflateLevel > 0) dcpl.SetDeflate(static_cast<unsigned>(FDeflateLevel));
      for (const TVRKDataChannel* channel : channels) {
        try {
          WriteChannel(*channel, file, dcpl, lcpl);
        } catch (const std::exception& e) {
          LogFmt(TVRKLogLevel::llWarning, "Skipping channel [{}]: {}", channel->Name(), e.what());
        }
      }
    }
    LogFmt(TVRKLogLevel::llInfo, "HDF5 export finished: {}  channels_written={}", AFileName,
           FChannelsWritten);
    // Closing writes the rest of the file, so its failure is the export's.
    file.Close();
    RenameReplace(tempPath, AFileName);
  } catch (const std::exception& e) {
    if (!tempPath.empty()) DeleteFileIfExists(tempPath);
    LogFmt(TVRKLogLevel::llError, "HDF5 export failed: {}", e.what());
    throw;
  }
}

void TVRKHDF5Exporter::WriteFileAttributes(const THdf5File& AFile) const {
  const TVRKDataManager* manager = DataManager();
  const THid root = AFile.Handle();
  const TVRKVersion version = manager != nullptr ? manager->Version() : TVRKVersion::osvUnknown;
  THdf5Attribute::WriteUtf8String(root, "vrk_version", VersionToStr(version));
  THdf5Attribute::WriteUtf8String(root, "namespace_separator", FNamespaceSep);
  THdf5Attribute::WriteUtf8String(root, "generator", "vrktool / TVRKHDF5Exporter");
  if (manager == nullptr) return;
  const TVRKDataManager& data = *manager;
  if (data.CreatedUtc() != 0) {
    THdf5Attribute::WriteUtf8String(root, "created_utc", FormatIsoUtc(data.CreatedUtc()));
  }
  WriteStringIfSet(root, "creator", data.Creator());
  WriteStringIfSet(root, "reason", data.Reason());
  WriteStringIfSet(root, "tag", data.Tag());
  WriteStringIfSet(root, "source_file",
                   std::filesystem::path(data.SourceFileName()).filename().string());
  if (data.Latitude() != 0 || data.Longitude() != 0 || data.Altitude() != 0) {
    THdf5Attribute::WriteDouble(root, "geo_lat", data.Latitude());
    THdf5Attribute::WriteDouble(root, "geo_lon", data.Longitude());
    THdf5Attribute::WriteDouble(root, "geo_alt", data.Altitude());
  }
}

void TVRKHDF5Exporter::WriteChannel(const TVRKDataChannel& AChannel, const THdf5File& AFile,
                                    const THdf5PropertyList& ADcpl,
                                    const THdf5PropertyList& ALcpl) {
  const TVRKDataType type = AChannel.OriginalDataType();
  if (type == TVRKDataType::dtBinary) {
    LogFmt(TVRKLogLevel::llWarning,
           "Skipping channel [{}]: data type \"{}\" is not supported by the HDF5 export",
           AChannel.Name(), DataTypeToStr(type));
    return;
  }
  const THdf5Datatype record = BuildRecordType(type);
  const size_t recordSize = kTimestampSize + ValueSizeOf(type);
  const THdf5Dataspace space = THdf5Dataspace::CreateUnlimited1D(0);
  THdf5Dataset dataset = THdf5Dataset::Create(AFile.Handle(), DatasetPath(AChannel.Name()),
                                              record.Handle(), space.Handle(), ADcpl.Handle(),
                                              ALcpl.Handle());
  WriteDatasetAttributes(dataset.Handle(), AChannel);

  const int32_t total = AChannel.SampleCount();
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(FChunkSize, std::max(total, 1))) *
                              recordSize);
  std::vector<std::string> texts;
  TTimestampCursor timestamps(AChannel);
  for (int32_t start = 0; start < total;) {
    const int32_t count = std::min(FChunkSize, total - start);
    timestamps.Fill(start, count, buffer.data(), recordSize);
    AChannel.VisitValues([&](auto AValues) {
      FillValues(type, AValues.subspan(static_cast<size_t>(start), static_cast<size_t>(count)),
                 buffer.data() + kTimestampSize, recordSize, texts);
    });
    dataset.AppendChunk(buffer.data(), count, record.Handle());
    start += count;
  }
  ++FChannelsWritten;
}

}  // namespace vrk
