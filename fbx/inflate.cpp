/*
 * Inflates zlib-wrapped data in one of two ways. inflate writes into a caller's buffer of a known
 * size, using libdeflate when KORVEX_USE_LIBDEFLATE is set and otherwise zlib, which is fed in
 * pieces no larger than its 32-bit counters. stream always uses zlib: it inflates into a reused
 * piece buffer and hands each filled piece to a Take callback. Both return kExact when the output
 * fills outSize exactly, kShort when the stream ends sooner, kTooLong when it would produce more,
 * and kBadData on a broken or truncated stream. stream also returns kStopped when take declines a
 * piece, and both report a lack of memory as std::bad_alloc.
 */
#include "inflate.h"

#include <limits>
#include <new>

#if KORVEX_USE_LIBDEFLATE
#include <libdeflate.h>
#endif
#include <zlib.h>

namespace fbx::detail {

#if KORVEX_USE_LIBDEFLATE

Inflater::Inflater() {
  state_ = libdeflate_alloc_decompressor();
  // The decompressor is allocated once per Inflater and reused by every inflate call.
  if (!state_) throw std::bad_alloc();
}

Inflater::~Inflater() {
  libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(state_));
}

InflateResult Inflater::inflate(const void* in, std::size_t inSize, void* out, std::size_t outSize,
                                std::size_t& produced) {
  produced = 0;
  std::size_t actual = 0;
  libdeflate_result result = libdeflate_zlib_decompress(
      static_cast<libdeflate_decompressor*>(state_), in, inSize, out, outSize, &actual);
  // Output that would exceed outSize counts as too long; on every failure produced stays 0.
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return InflateResult::kTooLong;
  if (result != LIBDEFLATE_SUCCESS) return InflateResult::kBadData;
  produced = actual;
  // Passing a pointer for the actual size allows a stream to end before outSize, which is reported
  // as kShort.
  return actual == outSize ? InflateResult::kExact : InflateResult::kShort;
}

#else

Inflater::Inflater() = default;
Inflater::~Inflater() = default;

// zlib counts in 32-bit units, so large buffers are fed in pieces.
InflateResult Inflater::inflate(const void* in, std::size_t inSize, void* out, std::size_t outSize,
                                std::size_t& produced) {
  produced = 0;
  z_stream stream{};
  // A failed init is treated as a lack of memory.
  if (inflateInit(&stream) != Z_OK) throw std::bad_alloc();
  constexpr std::size_t kPiece = std::numeric_limits<uInt>::max();
  auto* next_in = static_cast<const Bytef*>(in);
  auto* next_out = static_cast<Bytef*>(out);
  std::size_t inLeft = inSize;
  std::size_t outLeft = outSize;
  int status = Z_OK;
  unsigned char probe = 0;  // one spare byte to learn whether more data follows
  bool probing = false;
  while (status == Z_OK) {
    if (stream.avail_in == 0 && inLeft > 0) {
      stream.next_in = const_cast<Bytef*>(next_in);
      stream.avail_in = static_cast<uInt>(inLeft < kPiece ? inLeft : kPiece);
      next_in += stream.avail_in;
      inLeft -= stream.avail_in;
    }
    if (stream.avail_out == 0) {
      if (outLeft == 0) {
        if (probing) break;
        // Once the output is full but the stream has not ended, zlib gets one spare byte. With an
        // outSize of 100 and a stream of 101 bytes, the probe takes the 101st byte and total
        // becomes 101, giving kTooLong. A stream of exactly 100 bytes ends with the probe unused,
        // giving kExact.
        probing = true;
        stream.next_out = &probe;
        stream.avail_out = 1;
      } else {
        stream.next_out = next_out;
        stream.avail_out = static_cast<uInt>(outLeft < kPiece ? outLeft : kPiece);
        next_out += stream.avail_out;
        outLeft -= stream.avail_out;
      }
    }
    status = ::inflate(&stream, Z_NO_FLUSH);
    // All input is used up, yet zlib wants more: the stream is truncated. The loop leaves with
    // status not Z_STREAM_END, which gives kBadData.
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && inLeft == 0) break;  // input ran out
  }
  // Counted from the pointers: zlib's own total is 32-bit on some systems.
  std::size_t total = probing ? outSize + (1 - stream.avail_out)
                              : std::size_t(next_out - static_cast<Bytef*>(out)) - stream.avail_out;
  inflateEnd(&stream);
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  if (probing && total > outSize) return InflateResult::kTooLong;
  if (status != Z_STREAM_END) return InflateResult::kBadData;
  produced = total;
  return total == outSize ? InflateResult::kExact : InflateResult::kShort;
}

#endif

// zlib streams on every platform: libdeflate has no streaming interface.
InflateResult Inflater::stream(const void* in, std::size_t inSize, std::size_t outSize,
                               const Take& take, std::size_t& produced) {
  produced = 0;
  // Allocated on the first call and kept for later ones.
  if (!piece_) piece_.reset(new unsigned char[kStreamPiece]);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw std::bad_alloc();
  // `take` may throw (an index out of range): the stream is ended on every way out.
  struct End {
    z_stream& stream;
    ~End() { inflateEnd(&stream); }
  } end{stream};
  constexpr std::size_t kFeed = std::numeric_limits<uInt>::max();  // zlib counts in 32 bits
  auto* next_in = static_cast<const Bytef*>(in);
  std::size_t inLeft = inSize;
  std::size_t filled = 0;
  bool tooLong = false;
  bool stopped = false;
  int status = Z_OK;
  while (status == Z_OK) {
    if (stream.avail_in == 0 && inLeft > 0) {
      stream.next_in = const_cast<Bytef*>(next_in);
      stream.avail_in = static_cast<uInt>(inLeft < kFeed ? inLeft : kFeed);
      next_in += stream.avail_in;
      inLeft -= stream.avail_in;
    }
    // A partly filled piece keeps collecting output across inflate calls until it is full or the
    // stream stops.
    stream.next_out = piece_.get() + filled;
    stream.avail_out = static_cast<uInt>(kStreamPiece - filled);
    status = ::inflate(&stream, Z_NO_FLUSH);
    filled = kStreamPiece - stream.avail_out;
    // A piece is handed on when full, or when the stream stops for any reason.
    if (filled == kStreamPiece || status != Z_OK) {
      // Checked before take, so take never sees bytes beyond outSize, and produced never exceeds
      // outSize, so the subtraction cannot wrap.
      if (filled > outSize - produced) {
        tooLong = true;
        break;
      }
      // An empty final piece is not passed to take; take returning false ends the stream early.
      stopped = filled > 0 && !take(piece_.get(), filled);
      produced += filled;
      filled = 0;
      if (stopped) break;
    }
  }
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  if (tooLong) return InflateResult::kTooLong;
  if (stopped) return InflateResult::kStopped;
  // This covers Z_BUF_ERROR as well: when input runs out, the loop ends with that status.
  if (status != Z_STREAM_END) return InflateResult::kBadData;
  // produced counts only bytes handed to take, including the last partial piece.
  return produced == outSize ? InflateResult::kExact : InflateResult::kShort;
}

}  // namespace fbx::detail
