#pragma once

// Collects the lines a log callback receives.

#include <string>
#include <utility>
#include <vector>

#include "format/log.h"

namespace vrk::test {

struct TLogLines {
  std::vector<std::pair<TVRKLogLevel, std::string>> Lines;

  TVRKLogEvent Handler() {
    return [this](TVRKLogLevel ALevel, const std::string& AText) { Lines.emplace_back(ALevel, AText); };
  }
  // The texts logged at ALevel, in order.
  std::vector<std::string> At(TVRKLogLevel ALevel) const {
    std::vector<std::string> out;
    for (const auto& [level, text] : Lines) {
      if (level == ALevel) out.push_back(text);
    }
    return out;
  }
  std::vector<std::string> Warnings() const { return At(TVRKLogLevel::llWarning); }
};

}  // namespace vrk::test
