#include "export/exporter.h"

#include <exception>

#include "data/channels.h"
#include "data/manager.h"

namespace vrk {

bool IsNumericDataType(TVRKDataType ADataType) {
  return static_cast<uint8_t>(ADataType) <= static_cast<uint8_t>(TVRKDataType::dtDouble);
}

TVRKExporter::TVRKExporter(const TVRKDataManager* ADataManager) : FDataManager(ADataManager) {}

TVRKExporter::~TVRKExporter() = default;

void TVRKExporter::Export(const std::string& AFileName) {
  LogFmt(TVRKLogLevel::llInfo, "Export started: {}", AFileName);
  try {
    DoExport(AFileName);
  } catch (const std::exception& e) {
    LogFmt(TVRKLogLevel::llError, "Export failed: {} - {}", AFileName, e.what());
    throw;
  }
  LogFmt(TVRKLogLevel::llInfo, "Export finished: {}", AFileName);
}

std::vector<const TVRKDataChannel*> TVRKExporter::SelectChannels() const {
  std::vector<const TVRKDataChannel*> result;
  if (FDataManager == nullptr) return result;
  for (const auto& channel : FDataManager->Channels()) {
    if (FExcludeEmptyChannels && channel->SampleCount() <= 0) continue;
    result.push_back(channel.get());
  }
  return result;
}

}  // namespace vrk
