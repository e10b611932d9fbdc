#pragma once

// HDF5 export: one dataset per channel in one HDF5 file.
//
// Layout of the file:
//   /                      attributes of the recording (vrk_version,
//                          namespace_separator, generator, created_utc,
//                          creator, reason, tag, source_file, geo_*)
//   /<group>/.../<name>    one dataset per channel; the channel name split
//                          at the namespace separator gives the groups
// Each dataset is an extendible one-dimensional table of packed records
// {timestamp_ns: int64, value: <type of the channel>}, chunked by ChunkSize
// rows and filtered by shuffle and deflate, with the channel's metadata as
// attributes. Binary channels have no record type and are skipped.

#include <cstdint>
#include <string>
#include <utility>

#include "export/exporter.h"

namespace vrk {

class THdf5File;
class THdf5PropertyList;

class TVRKHDF5Exporter : public TVRKExporter {
 public:
  // Defaults: chunks of 8192 rows, deflate level 4, shuffle on, no library
  // directory, namespace separator ".".
  explicit TVRKHDF5Exporter(const TVRKDataManager* ADataManager);

  // Rows per chunk; values of 0 or less are stored as 1.
  int32_t ChunkSize() const { return FChunkSize; }
  void SetChunkSize(int32_t AValue);
  // Deflate level, clamped to 0..9; 0 writes no deflate filter.
  int32_t DeflateLevel() const { return FDeflateLevel; }
  void SetDeflateLevel(int32_t AValue);
  bool UseShuffle() const { return FUseShuffle; }
  void SetUseShuffle(bool AValue) { FUseShuffle = AValue; }
  // First directory searched for the HDF5 library; empty for none.
  const std::string& LibraryDir() const { return FLibraryDir; }
  void SetLibraryDir(std::string AValue) { FLibraryDir = std::move(AValue); }
  // Separator in channel names that becomes the group separator; empty or
  // "/" leaves names unchanged.
  const std::string& NamespaceSep() const { return FNamespaceSep; }
  void SetNamespaceSep(std::string AValue) { FNamespaceSep = std::move(AValue); }

 protected:
  // Loads the HDF5 library if needed, then creates or replaces AFileName.
  // A channel that cannot be written is skipped with a warning; other
  // failures (library missing, file not creatable) raise the binding's
  // EHdf5Exception family.
  void DoExport(const std::string& AFileName) override;

 private:
  void WriteFileAttributes(const THdf5File& AFile) const;
  void WriteChannel(const TVRKDataChannel& AChannel, const THdf5File& AFile,
                    const THdf5PropertyList& ADcpl, const THdf5PropertyList& ALcpl);
  std::string DatasetPath(const std::string& AChannelName) const;

  int32_t FChunkSize = 8192;
  int32_t FDeflateLevel = 4;
  bool FUseShuffle = true;
  std::string FLibraryDir;
  std::string FNamespaceSep = ".";
  int32_t FChannelsWritten = 0;
};

}  // namespace vrk
