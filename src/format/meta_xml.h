#pragma once

// The XML meta document of version 4 files: reading it (any version may
// carry it) and building the document a writer produces, line by line with
// LF line ends.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format/channel.h"
#include "format/file.h"
#include "format/types.h"

namespace vrk {

// Parses ABytes (UTF-8) and fills the metadata from the root element's
// attributes (missing text attributes leave their fields as they were) and
// appends the channels and info items in document order. Parser errors
// raise EVRKFormatError with the parser's message; a channel entry that
// fails stops the reading with what was appended so far kept.
void ReadXmlMeta(std::string_view ABytes, TVRKFileMetadata& AMetadata,
                 std::vector<std::unique_ptr<TVRKChannelDef>>& AChannels, std::vector<TVRKMetaItem>& AInfoItems);

// The XML meta document of a writer, UTF-8 without byte order mark.
std::string BuildXmlMeta(const TVRKFileMetadata& AMetadata,
                         const std::vector<std::unique_ptr<TVRKChannelDef>>& AChannels,
                         const std::vector<TVRKMetaItem>& AInfoItems);

}  // namespace vrk
