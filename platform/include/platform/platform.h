// The few operating-system functions the converter needs, with the semantics of the
// Windows functions it was designed around. Linux gets stand-ins that behave the
// same; Windows uses the real functions. Wide characters are UTF-16 code units on
// every platform, so lengths count the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using WideChar = char16_t;

// Sets the locale of all categories to "Japanese" (code page 932). The result is not
// reported: where no such locale exists, the conversions below still use code page 932.
void SetJapaneseLocale();

// Converts the zero-terminated code page 932 string `text` into `out`, which holds
// `outSize` wide characters, truncating to outSize - 1 characters and terminating.
// Text that is not valid code page 932 leaves `out` empty.
void Cp932ToWide(const char* text, WideChar* out, std::size_t outSize);

// GetFullPathNameW: resolves `path` against the current directory and removes "."
// and "..". Returns the full path's length without the terminator when it fits in
// `outSize` wide characters (terminator included); otherwise the size it needs,
// terminator included, leaving `out` unfilled; 0 when the path cannot be resolved.
std::uint32_t GetFullPath(const WideChar* path, std::uint32_t outSize, WideChar* out);

// WideCharToMultiByte with code page 65001 and a length of -1: converts the
// zero-terminated `text` to UTF-8 in `out` of `outSize` bytes. Returns the bytes
// written, terminator included, or 0 when the whole form does not fit.
int WideToUtf8(const WideChar* text, char* out, int outSize);

// Renames `from` over `to`, replacing an existing file in one step. Both are byte
// strings in the system's code page. False when the rename failed or `to` is a
// read-only file.
bool ReplaceFile(const char* from, const char* to);

// Removes the file `path` (a byte string in the system's code page), if it exists.
void RemoveFile(const char* path);

// A number that tells this process apart from others running at the same time,
// for naming temporary files.
unsigned long CurrentProcessId();

// Runs `body(context)` on a new thread with a stack of `stackBytes` (address space
// reserved up front, memory used only as deep calls touch it), and waits for it.
// False, with `body` not run, when no such thread can be had.
bool RunOnStack(std::size_t stackBytes, void (*body)(void*), void* context);

// Asks the system to map, in one call, the pages of a fresh buffer that is about to be
// written in full: much cheaper than one fault at the first write to each page. Only the
// pages wholly inside the buffer are touched, and its contents are left as they are.
// Does nothing for small buffers or where the system has no such request.
void MapForWriting(void* buffer, std::size_t size);

// A large zero-filled block for one buffer, mapped on its own so that freeing it gives
// the memory back at once. Null when the memory cannot be had. Free it with FreeLarge and
// the same size.
void* AllocateLarge(std::size_t size);
void FreeLarge(void* block, std::size_t size);

}  // namespace platform
