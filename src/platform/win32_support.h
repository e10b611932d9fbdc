#pragma once

// Shared pieces of the Windows implementations in this folder: the one
// place that includes <windows.h>, text conversion between UTF-8 and the
// system's UTF-16, paths for the wide file API, and the system's error
// texts. Only *_win32.cpp files include this header.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// <windows.h> maps these names to their -A/-W variants with macros, which
// would rename the platform functions of the same names.
#undef GetEnvironmentVariable

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vrk::win32 {

// Sharing of a file opened only to be read: nobody else is kept from
// reading, writing, renaming or deleting it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring WideFromUtf8(std::string_view AText);
std::string Utf8FromWide(std::wstring_view AText);

// The path as the wide file API takes it: absolute paths longer than the
// classic limit get the "\\?\" prefix (and backslashes), so they work
// without the system's long-path setting; short paths stay as they are.
std::wstring ApiPath(const std::filesystem::path& APath);

// UTF-8 text of a path for messages.
std::string DisplayPath(const std::filesystem::path& APath);

// The system's text for an error code, without the trailing line break.
std::string ErrorText(DWORD AError);

// True for the error codes that mean "no such file or folder".
bool IsNotFoundError(DWORD AError);

// Raises EFileNotFound for the not-found codes and EInOutError otherwise,
// with "<what> <path>: <system text>".
[[noreturn]] void ThrowError(std::string_view AWhat, const std::filesystem::path& APath, DWORD AError);

// Writes all ASize bytes to AHandle: at AOffset, or at the handle's
// position when AOffset is negative. False when a write fails, with the
// system's error left for GetLastError().
bool WriteAll(HANDLE AHandle, const char* AData, size_t ASize, int64_t AOffset = -1);

// The file's handle from the intptr_t the headers keep it in.
inline HANDLE ToHandle(intptr_t AValue) { return reinterpret_cast<HANDLE>(AValue); }
inline intptr_t FromHandle(HANDLE AHandle) { return reinterpret_cast<intptr_t>(AHandle); }

}  // namespace vrk::win32
