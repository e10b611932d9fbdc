#include "format/meta_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/date_time.h"
#include "base/json_writer.h"

namespace vrk {
namespace {

using nlohmann::json;

const json* Member(const json& AObject, const char* AKey) {
  const auto it = AObject.find(AKey);
  return it == AObject.end() ? nullptr : &*it;
}

const json& AsObject(const json& AValue) {
  if (!AValue.is_object()) throw EInvalidCast("Invalid class typecast");
  return AValue;
}

std::string Text(const json& AValue) { return AValue.is_string() ? AValue.get<std::string>() : AValue.dump(); }

std::string TextOr(const json& AObject, const char* AKey, std::string_view ADefault) {
  const json* value = Member(AObject, AKey);
  return value ? Text(*value) : std::string(ADefault);
}

// Numbers are taken as they are; any other value is read as text, which may
// use a decimal comma.
double CoordinateOrZero(const json& AObject, const char* AKey) {
  const json* value = Member(AObject, AKey);
  if (!value) return 0;
  if (value->is_number()) return value->get<double>();
  std::string text = Text(*value);
  std::replace(text.begin(), text.end(), ',', '.');
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  double result = 0;
  const auto [stop, ec] = std::from_chars(begin, end, result);
  return (begin != end && ec == std::errc() && stop == end) ? result : 0;
}

// The elements of an optional array member; nullptr when it is missing.
const json* ArrayMember(const json& AObject, const char* AKey) {
  const json* value = Member(AObject, AKey);
  if (value && !value->is_array()) throw EInvalidCast("Invalid class typecast");
  return value;
}

void ReadMetadata(const json& ASource, TVRKFileMetadata& AMetadata) {
  const json* created = Member(ASource, "created_utc");
  AMetadata.CreatedUtc = created ? ParseIsoUtc(Text(*created)) : 0;
  AMetadata.Creator = TextOr(ASource, "creator", "");
  AMetadata.Tag = TextOr(ASource, "tag", "");
  AMetadata.Reason = TextOr(ASource, "reason", "");
  AMetadata.Comment = TextOr(ASource, "comment", "");
  AMetadata.NamespaceSep = TextOr(ASource, "namespacesep", ".");
  AMetadata.Longitude = CoordinateOrZero(ASource, "created_at_longitude");
  AMetadata.Latitude = CoordinateOrZero(ASource, "created_at_latitude");
  AMetadata.Altitude = CoordinateOrZero(ASource, "created_at_altitude");
}

void WriteCoordinate(TJsonWriter& AWriter, const char* AKey, double AValue) {
  if (AValue != 0 && !std::isnan(AValue)) AWriter.Member(AKey, AValue);
}

}  // namespace

void ReadJsonMeta(std::string_view ABytes, TVRKFileMetadata& AMetadata,
                  std::vector<std::unique_ptr<TVRKChannelDef>>& AChannels, std::vector<TVRKMetaItem>& AInfoItems) {
  const json doc = json::parse(ABytes.begin(), ABytes.end(), nullptr, false);
  if (doc.is_discarded()) throw EVRKFormatError("Failed to parse VRK5 JSON meta block");
  const json* vrk = Member(AsObject(doc), "vrk");
  if (!vrk) throw EVRKFormatError("JSON meta block is missing the top-level \"vrk\" key");
  AsObject(*vrk);
  const json* file = Member(*vrk, "file");
  ReadMetadata(file ? AsObject(*file) : *vrk, AMetadata);

  if (const json* channels = ArrayMember(*vrk, "channels")) {
    for (const json& element : *channels) AChannels.push_back(TVRKChannelDef::FromJSONObject(element));
  }
  if (const json* infos = ArrayMember(*vrk, "info")) {
    for (const json& element : *infos) {
      AsObject(element);
      AInfoItems.push_back(TVRKMetaItem{TextOr(element, "name", ""), TextOr(element, "value", ""),
                                        TextOr(element, "datatype", "string"), TextOr(element, "unit", "")});
    }
  }
}

std::string BuildJsonMeta(const TVRKFileMetadata& AMetadata,
                          const std::vector<std::unique_ptr<TVRKChannelDef>>& AChannels,
                          const std::vector<TVRKMetaItem>& AInfoItems) {
  TJsonWriter w(TJsonLayout::jlCompactAscii);
  w.BeginObject().Key("vrk").BeginObject();
  w.Member("format", "vrk5").Member("version", 5);
  w.Key("file").BeginObject();
  w.Member("created_utc", FormatIsoUtc(AMetadata.CreatedUtc));
  const std::pair<const char*, const std::string*> texts[] = {
      {"creator", &AMetadata.Creator}, {"tag", &AMetadata.Tag},
      {"reason", &AMetadata.Reason},   {"comment", &AMetadata.Comment},
      {"namespacesep", &AMetadata.NamespaceSep}};
  for (const auto& [key, value] : texts) {
    if (!value->empty()) w.Member(key, *value);
  }
  WriteCoordinate(w, "created_at_longitude", AMetadata.Longitude);
  WriteCoordinate(w, "created_at_latitude", AMetadata.Latitude);
  WriteCoordinate(w, "created_at_altitude", AMetadata.Altitude);
  w.EndObject();
  w.Key("channels").BeginArray();
  for (const auto& channel : AChannels) channel->AppendJSON(w);
  w.EndArray();
  if (!AInfoItems.empty()) {
    w.Key("info").BeginArray();
    for (const TVRKMetaItem& item : AInfoItems) {
      w.BeginObject().Member("name", item.Name).Member("value", item.Value).Member("datatype", item.DataType);
      if (!item.UnitStr.empty()) w.Member("unit", item.UnitStr);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject().EndObject();
  return w.TakeText();
}

}  // namespace vrk
