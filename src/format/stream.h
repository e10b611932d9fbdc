#pragma once

// Byte streams that recordings are read from and written to: an abstract
// seekable stream, a buffered file stream and a growable memory stream. The
// decompressing stream of .vrkz containers lives in format/vrkz_stream.h.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/uninitialized_allocator.h"

namespace vrk {

class TFileHandle;

// Fewer bytes were left in a stream than a read required.
class EReadError : public EInOutError {
 public:
  using EInOutError::EInOutError;
  const char* ClassName() const noexcept override { return "EReadError"; }
};

// A seekable stream of bytes. Positions and sizes are in bytes from the
// start of the stream (decompressed bytes for a decompressing stream).
class TByteStream {
 public:
  virtual ~TByteStream() = default;

  // Reads up to ACount bytes and returns how many were read; fewer than
  // ACount only at the end of the stream. Raises on a failing medium.
  virtual size_t Read(void* ABuffer, size_t ACount) = 0;
  // Writes all ACount bytes or raises (EInOutError for read-only streams).
  virtual void Write(const void* AData, size_t ACount) = 0;
  virtual int64_t Position() const = 0;
  // Moves to an absolute position; raises EInOutError when that is impossible.
  virtual void Seek(int64_t APosition) = 0;
  // Total size in bytes, or -1 when it is not known in advance.
  virtual int64_t Size() const = 0;
  // Moves forward by up to ACount bytes and returns how many were passed;
  // fewer than ACount only at the end of the stream.
  virtual uint64_t Skip(uint64_t ACount);
  // Overwrites ACount bytes written before at APosition and leaves the
  // position where it was; raises EInOutError where that is impossible.
  virtual void WriteAt(int64_t APosition, const void* AData, size_t ACount);
  // Completes a stream that was written: flushes it and, for an output file
  // written beside its target, puts it into place. Nothing for other streams.
  virtual void Finish() {}

  // Whether ReadAt works: reads at any position that leave the stream's own
  // position alone and may run on another thread while the stream is read.
  virtual bool CanReadAt() const { return false; }
  // Reads up to ACount bytes at APosition; fewer only at the end. Raises
  // EInOutError where CanReadAt is false.
  virtual size_t ReadAt(int64_t APosition, void* ABuffer, size_t ACount);

  // Reads exactly ACount bytes or raises EReadError "Stream read error".
  void ReadExact(void* ABuffer, size_t ACount);
  // Bytes left after the position, or -1 when the size is not known.
  int64_t Remaining() const;
};

// Reads ACount bytes into AOut (resized to what was read) without ever
// allocating more than the stream can still deliver: the count is checked
// against the remaining size when it is known, otherwise the bytes are read
// in bounded pieces. Returns true when all ACount bytes were read.
bool ReadBounded(TByteStream& AStream, uint64_t ACount, TByteBuffer& AOut);
bool ReadBounded(TByteStream& AStream, uint64_t ACount, std::string& AOut);

// Bytes read from files opened with TFileStream::OpenRead so far, summed
// over every stream and thread of the process: how far a long job has read
// its input, for the progress line.
int64_t FileBytesRead();

// A file read through a large buffer (read-only), or written unbuffered.
class TFileStream : public TByteStream {
 public:
  // Opens an existing file for reading; raises EFileNotFound or EInOutError.
  static std::unique_ptr<TFileStream> OpenRead(const std::filesystem::path& APath);
  // Creates (or replaces) a file for writing, unbuffered, in place.
  static std::unique_ptr<TFileStream> Create(const std::filesystem::path& APath);
  ~TFileStream() override;

  size_t Read(void* ABuffer, size_t ACount) override;
  void Write(const void* AData, size_t ACount) override;
  int64_t Position() const override { return FPosition; }
  void Seek(int64_t APosition) override;
  int64_t Size() const override;
  uint64_t Skip(uint64_t ACount) override;
  bool CanReadAt() const override { return !FWritable; }
  size_t ReadAt(int64_t APosition, void* ABuffer, size_t ACount) override;

 private:
  TFileStream(std::unique_ptr<TFileHandle> AHandle, bool AWritable);
  void Refill();
  // Bytes a refill asks for: the whole buffer when reading on from the
  // last read, a little after a jump.
  size_t RefillSize() const;
  // Reads ACount bytes at the position straight into AOut, and the bytes
  // after them into the buffer; returns the bytes put into AOut.
  size_t ReadDirect(uint8_t* AOut, size_t ACount);

  std::unique_ptr<TFileHandle> FHandle;
  bool FWritable;
  int64_t FSize = 0;       // size when opened for reading
  int64_t FPosition = 0;   // logical position
  std::vector<uint8_t> FBuffer;
  int64_t FBufferStart = 0;  // file position of FBuffer[0]
  size_t FBufferLength = 0;  // valid bytes in FBuffer
  int64_t FReadEnd = 0;      // file position where the last physical read ended
};

// A new output file written through a buffer into a temporary file beside
// APath; Finish renames it into place. A stream destroyed without Finish
// leaves no file behind. Write-only and not seekable; bytes already written
// can be overwritten with WriteAt.
std::unique_ptr<TByteStream> CreateOutputFileStream(const std::filesystem::path& APath);

// Bytes held in memory; writes at the position grow the stream.
class TMemoryStream : public TByteStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string_view ABytes) : FData(ABytes) {}

  size_t Read(void* ABuffer, size_t ACount) override;
  void Write(const void* AData, size_t ACount) override;
  int64_t Position() const override { return static_cast<int64_t>(FPosition); }
  void Seek(int64_t APosition) override;
  int64_t Size() const override { return static_cast<int64_t>(FData.size()); }
  uint64_t Skip(uint64_t ACount) override;

  const std::string& Bytes() const { return FData; }

 private:
  std::string FData;
  size_t FPosition = 0;
};

}  // namespace vrk
