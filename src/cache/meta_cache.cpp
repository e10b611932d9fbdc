#include "cache/meta_cache.h"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii_case.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "base/ordered_jobs.h"
#include "format/channel.h"
#include "format/types.h"
#include "platform/files.h"

namespace vrk {
namespace {

constexpr int kCacheVersion = 1;
// Last-write times may drift by this much (file systems with coarse time
// stamps, copies) before a sidecar counts as stale.
constexpr double kModifiedToleranceDays = 1.5 / 86400.0;

using TJson = nlohmann::json;

[[noreturn]] void RaiseInvalidCast() { throw EInvalidCast("Invalid class typecast"); }

// Text of a JSON value as the loader sees it: strings as they are, numbers
// and literals as written, containers as nothing.
std::string ValueText(const TJson& AValue) {
  switch (AValue.type()) {
    case TJson::value_t::string:
      return AValue.get_ref<const std::string&>();
    case TJson::value_t::number_integer:
    case TJson::value_t::number_unsigned:
    case TJson::value_t::number_float:
    case TJson::value_t::boolean:
      return AValue.dump();
    default:
      return {};
  }
}

// Whole text as a signed decimal integer of the given type; ADefault when
// it is not one or does not fit.
template <typename TInt>
TInt ParseIntegerText(std::string_view AText, TInt ADefault) {
  if (AText.size() > 1 && AText[0] == '+' && AText[1] != '-') AText.remove_prefix(1);
  TInt value = 0;
  const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (AText.empty() || ec != std::errc() || end != AText.data() + AText.size()) return ADefault;
  return value;
}

// A number written with a fraction or an exponent is not an integer; the
// parser keeps such numbers as floating point, so only the integer kinds
// and strings are read through their text.
template <typename TInt>
TInt IntegerMember(const TJson& AObject, const char* AKey) {
  const auto it = AObject.find(AKey);
  if (it == AObject.end() || it->is_number_float()) return 0;
  return ParseIntegerText<TInt>(ValueText(*it), 0);
}

std::string StringMember(const TJson& AObject, const char* AKey) {
  const auto it = AObject.find(AKey);
  return it == AObject.end() ? std::string() : ValueText(*it);
}

TDateTime DateTimeMember(const TJson& AObject, const char* AKey) {
  return ParseIsoUtc(StringMember(AObject, AKey));
}

std::string DateTimeText(TDateTime AValue) { return AValue == 0 ? std::string() : FormatIsoUtc(AValue); }

TVRKCacheChannel ChannelFromJson(const TJson& AObject) {
  if (!AObject.is_object()) RaiseInvalidCast();
  TVRKCacheChannel channel;
  channel.Index = IntegerMember<int32_t>(AObject, "index");
  channel.Name = StringMember(AObject, "name");
  channel.DataType = StringMember(AObject, "datatype");
  channel.PhysicalUnit = StringMember(AObject, "physicalunit");
  channel.SampleCount = IntegerMember<int64_t>(AObject, "sample_count");
  channel.FirstTimestampNs = IntegerMember<int64_t>(AObject, "first_timestamp_ns");
  channel.LastTimestampNs = IntegerMember<int64_t>(AObject, "last_timestamp_ns");
  channel.FirstTimestampUtc = DateTimeMember(AObject, "first_timestamp_utc");
  channel.LastTimestampUtc = DateTimeMember(AObject, "last_timestamp_utc");
  return channel;
}

void WriteChannel(TJsonWriter& AWriter, const TVRKCacheChannel& AChannel) {
  AWriter.BeginObject();
  AWriter.Member("index", static_cast<int64_t>(AChannel.Index));
  AWriter.Member("name", AChannel.Name);
  AWriter.Member("datatype", AChannel.DataType);
  if (!AChannel.PhysicalUnit.empty()) AWriter.Member("physicalunit", AChannel.PhysicalUnit);
  AWriter.Member("sample_count", AChannel.SampleCount);
  AWriter.Member("first_timestamp_ns", AChannel.FirstTimestampNs);
  AWriter.Member("last_timestamp_ns", AChannel.LastTimestampNs);
  AWriter.Member("first_timestamp_utc", DateTimeText(AChannel.FirstTimestampUtc));
  AWriter.Member("last_timestamp_utc", DateTimeText(AChannel.LastTimestampUtc));
  AWriter.EndObject();
}

bool IsBlank(const std::string& AText) {
  return AText.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

}  // namespace

std::filesystem::path TVRKMetaCache::CachePathFor(const std::filesystem::path& AVrkFile) {
  const std::string text = AVrkFile.string();
  if (IsBlank(text) || text.find('\0') != std::string::npos) {
    throw EArgumentError(fmt::format("Invalid path: \"{}\"", text));
  }
  std::string name = AVrkFile.filename().string();
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  std::filesystem::path result = AVrkFile;
  result.replace_filename(name + ".json");
  return result;
}

bool TVRKMetaCache::IsValid(const std::filesystem::path& AVrkFile) {
  const std::filesystem::path cachePath = CachePathFor(AVrkFile);
  if (!FileExists(cachePath) || !FileExists(AVrkFile)) return false;
  try {
    const int64_t size = FileSizeOrMinusOne(AVrkFile);
    const TDateTime modified = LastWriteTimeLocal(AVrkFile);
    TVRKMetaCache cache;
    cache.LoadFromFile(cachePath);
    return cache.SourceSize() == size && std::fabs(cache.SourceModified() - modified) <= kModifiedToleranceDays;
  } catch (const std::exception&) {
    return false;
  }
}

void TVRKMetaCache::LoadFromFile(const std::filesystem::path& AJsonFile) {
  const TJson doc = TJson::parse(ReadWholeFile(AJsonFile), nullptr, false);
  if (doc.is_discarded()) throw EVRKFormatError("VRK meta cache: not a JSON object");
  if (!doc.is_object()) RaiseInvalidCast();

  const auto versionIt = doc.find("vrk_cache_version");
  const int version = versionIt == doc.end() ? 0 : ParseIntegerText<int>(ValueText(*versionIt), 0);
  if (version != kCacheVersion) {
    throw EVRKFormatError(
        fmt::format("VRK meta cache version mismatch: file has {}, expected {}", version, kCacheVersion));
  }

  FSourceFile = StringMember(doc, "source_file");
  FSourceSize = IntegerMember<int64_t>(doc, "source_size");
  FSourceModified = DateTimeMember(doc, "source_modified");
  FFirstTimestampNs = IntegerMember<int64_t>(doc, "first_timestamp_ns");
  FLastTimestampNs = IntegerMember<int64_t>(doc, "last_timestamp_ns");
  FFirstTimestampUtc = DateTimeMember(doc, "first_timestamp_utc");
  FLastTimestampUtc = DateTimeMember(doc, "last_timestamp_utc");
  const auto truncatedIt = doc.find("truncated");
  FTruncated = truncatedIt != doc.end() && truncatedIt->is_boolean() && truncatedIt->get<bool>();

  FChannels.clear();
  FPositionOfName.clear();
  const auto channelsIt = doc.find("channels");
  if (channelsIt == doc.end()) return;
  if (!channelsIt->is_array()) RaiseInvalidCast();
  FChannels.reserve(channelsIt->size());
  for (const TJson& element : *channelsIt) FChannels.push_back(ChannelFromJson(element));
  IndexChannels();
}

std::string TVRKMetaCache::ToJson() const {
  TJsonWriter writer(TJsonLayout::jlCompactAscii);
  writer.BeginObject();
  writer.Member("vrk_cache_version", static_cast<int64_t>(kCacheVersion));
  writer.Member("source_file", FSourceFile);
  writer.Member("source_size", FSourceSize);
  writer.Member("source_modified", DateTimeText(FSourceModified));
  writer.Member("first_timestamp_ns", FFirstTimestampNs);
  writer.Member("last_timestamp_ns", FLastTimestampNs);
  writer.Member("first_timestamp_utc", DateTimeText(FFirstTimestampUtc));
  writer.Member("last_timestamp_utc", DateTimeText(FLastTimestampUtc));
  if (FTruncated) writer.Member("truncated", true);
  writer.Key("channels").BeginArray();
  for (const TVRKCacheChannel& channel : FChannels) WriteChannel(writer, channel);
  writer.EndArray();
  writer.EndObject();
  return writer.Text();
}

bool TVRKMetaCache::IsReplaceable(const std::filesystem::path& AJsonFile) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(AJsonFile, ec);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  if (!FileExists(AJsonFile)) return false;
  try {
    const TJson doc = TJson::parse(ReadWholeFile(AJsonFile), nullptr, false);
    return doc.is_object() && doc.contains("vrk_cache_version") && doc.contains("source_file") &&
           doc.contains("channels");
  } catch (const std::exception&) {
    return false;
  }
}

void TVRKMetaCache::SaveToFile(const std::filesystem::path& AJsonFile) const {
  if (!IsReplaceable(AJsonFile)) {
    throw EVRKNotASidecar(fmt::format("{} is not a sidecar file and is left as it is", AJsonFile.string()));
  }
  WriteFileAtomic(AJsonFile, ToJson());
}

std::vector<std::string> TVRKMetaCache::ChannelNames() const {
  std::vector<std::string> names;
  names.reserve(FChannels.size());
  for (const TVRKCacheChannel& channel : FChannels) names.push_back(channel.Name);
  return names;
}

void TVRKMetaCache::SetChannels(std::vector<TVRKCacheChannel> AValue) {
  FChannels = std::move(AValue);
  IndexChannels();
}

void TVRKMetaCache::IndexChannels() {
  FPositionOfName.clear();
  FPositionOfName.reserve(FChannels.size());
  for (size_t i = 0; i < FChannels.size(); ++i) FPositionOfName.try_emplace(AsciiLower(FChannels[i].Name), i);
}

size_t TVRKMetaCache::PositionOfName(std::string_view AName) const {
  const auto it = FPositionOfName.find(AsciiLower(AName));
  return it == FPositionOfName.end() ? FChannels.size() : it->second;
}

TVRKCacheChannel TVRKMetaCache::ChannelByName(std::string_view AName) const {
  const size_t position = PositionOfName(AName);
  return position < FChannels.size() ? FChannels[position] : TVRKCacheChannel{};
}

bool TVRKMetaCache::HasChannel(std::string_view AName) const { return PositionOfName(AName) < FChannels.size(); }

std::vector<size_t> SidecarPredecessors(const std::vector<std::filesystem::path>& AVrkFiles) {
  std::vector<size_t> result(AVrkFiles.size(), kNoItem);
  std::unordered_map<std::string, size_t> lastBySidecar;
  for (size_t i = 0; i < AVrkFiles.size(); ++i) {
    std::string key;
    try {
      key = AsciiLower(TVRKMetaCache::CachePathFor(AVrkFiles[i]).string());
    } catch (const std::exception&) {
      continue;  // no sidecar at all; the build reports the path
    }
    const auto [it, inserted] = lastBySidecar.try_emplace(std::move(key), i);
    if (!inserted) {
      result[i] = it->second;
      it->second = i;
    }
  }
  return result;
}

}  // namespace vrk
