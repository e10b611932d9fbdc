#pragma once

// The JSON meta document of version 5 files: reading it (any version may
// carry it) and building the compact, pure-ASCII document a writer produces.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format/channel.h"
#include "format/file.h"
#include "format/types.h"

namespace vrk {

// Parses ABytes (UTF-8) and fills the metadata from "vrk"."file" (or from
// "vrk" itself when "file" is missing), then appends the channels and info
// items. Unparsable text and a missing "vrk" member raise EVRKFormatError; a
// JSON value of the wrong kind raises EInvalidCast.
void ReadJsonMeta(std::string_view ABytes, TVRKFileMetadata& AMetadata,
                  std::vector<std::unique_ptr<TVRKChannelDef>>& AChannels, std::vector<TVRKMetaItem>& AInfoItems);

// The JSON meta document of a writer: no white space, every character
// outside printable ASCII escaped.
std::string BuildJsonMeta(const TVRKFileMetadata& AMetadata,
                          const std::vector<std::unique_ptr<TVRKChannelDef>>& AChannels,
                          const std::vector<TVRKMetaItem>& AInfoItems);

}  // namespace vrk
