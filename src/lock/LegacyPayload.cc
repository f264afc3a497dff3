#include "lock/LegacyPayload.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "base/Paths.h"

namespace lock {

namespace {

constexpr char kTextOpening[] = " <html><body><pre>";
constexpr char kTextClosing[] = "</pre></body></html>";

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SEALDEX_FORMS_SSSE3 1

// For eight values, each written as a pair of characters (its own and a
// spare one, or its two digits): which pairs keep their second character.
// Bit i of the index is set when value i is written as itself; the shuffle
// gathers the characters that stay, and `length` says how many they are.
struct PairShuffles {
  uint8_t shuffle[256][16];
  uint8_t length[256];
};

constexpr PairShuffles MakePairShuffles() {
  PairShuffles t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned i = 0; i < 8; ++i) {
      t.shuffle[mask][n++] = static_cast<uint8_t>(2 * i);
      if (!(mask >> i & 1)) t.shuffle[mask][n++] = static_cast<uint8_t>(2 * i + 1);
    }
    t.length[mask] = static_cast<uint8_t>(n);
    for (; n < 16; ++n) t.shuffle[mask][n] = 0x80;
  }
  return t;
}

alignas(16) constexpr PairShuffles kPairShuffles = MakePairShuffles();

// By a value's low four bits: one bit for each high four bits 0 to 7 with
// which the value is written as itself (every value from 128 on is written
// in digits).
struct SelfByLow {
  uint8_t bits[16];
};

constexpr SelfByLow MakeSelfByLow() {
  SelfByLow t{};
  for (unsigned v = 0; v < 128; ++v)
    if (WrittenAsItself(v)) t.bits[v & 15] = static_cast<uint8_t>(t.bits[v & 15] | 1u << (v >> 4));
  return t;
}

alignas(16) constexpr SelfByLow kSelfByLow = MakeSelfByLow();

// Sixteen values at a time: each value's pair of characters is made for
// all of them at once, and the spare characters are then squeezed out, eight
// pairs at a time.
__attribute__((target("ssse3"))) char* EncipherFormsSsse3(const uint8_t* bytes, const uint8_t* key, size_t n,
                                                           char* out) {
  const __m128i selfByLow = _mm_load_si128(reinterpret_cast<const __m128i*>(kSelfByLow.bits));
  const __m128i highBit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPayloadHexDigits));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  while (n >= 16) {
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(key)));
    const __m128i low = _mm_and_si128(v, nibble);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
    const __m128i inDigits = _mm_cmpeq_epi8(
        _mm_and_si128(_mm_shuffle_epi8(selfByLow, low), _mm_shuffle_epi8(highBit, high)), _mm_setzero_si128());
    const __m128i first =
        _mm_or_si128(_mm_and_si128(inDigits, _mm_shuffle_epi8(digits, high)), _mm_andnot_si128(inDigits, v));
    const __m128i second = _mm_shuffle_epi8(digits, low);
    const unsigned self = ~static_cast<unsigned>(_mm_movemask_epi8(inDigits));
    const unsigned m0 = self & 0xFF, m1 = self >> 8 & 0xFF;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm_unpacklo_epi8(first, second),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(kPairShuffles.shuffle[m0]))));
    out += kPairShuffles.length[m0];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm_unpackhi_epi8(first, second),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(kPairShuffles.shuffle[m1]))));
    out += kPairShuffles.length[m1];
    bytes += 16;
    key += 16;
    n -= 16;
  }
  return WriteEncipheredForms(bytes, key, n, out);
}

#if defined(__x86_64__) && !defined(_WIN32)
// Not on Windows: GCC there does not align the stack for 64-byte vectors.
#define SEALDEX_FORMS_AVX512 1

// The tables of EncipherFormsSsse3, once for each of the four lanes that
// a byte shuffle of 64 bytes works in.
struct WideTables {
  alignas(64) uint8_t selfByLow[64];
  alignas(64) uint8_t highBit[64];
  alignas(64) uint8_t digits[64];
};

constexpr WideTables MakeWideTables() {
  WideTables t{};
  for (unsigned i = 0; i < 64; ++i) {
    t.selfByLow[i] = kSelfByLow.bits[i % 16];
    t.highBit[i] = i % 16 < 8 ? static_cast<uint8_t>(1u << (i % 16)) : 0;
    t.digits[i] = static_cast<uint8_t>(kPayloadHexDigits[i % 16]);
  }
  return t;
}

alignas(64) constexpr WideTables kWideTables = MakeWideTables();

// Sixty-four values at a time, as EncipherFormsSsse3 makes them; the spare
// characters are squeezed out by the processor's compress instruction, into
// a register (its form that stores to memory is slow on some processors)
// that is then stored whole: what lies beyond the kept characters is
// overwritten by the next store, and the room of two characters per byte
// is never passed.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"))) char* EncipherFormsAvx512(const uint8_t* bytes,
                                                                                             const uint8_t* key,
                                                                                             size_t n, char* out) {
  const __m512i selfByLow = _mm512_load_si512(kWideTables.selfByLow);
  const __m512i highBit = _mm512_load_si512(kWideTables.highBit);
  const __m512i digits = _mm512_load_si512(kWideTables.digits);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  // The pairs of values 0 to 31, then 32 to 63, from the lanes the
  // unpacking leaves them in.
  const __m512i firstHalf = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i secondHalf = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  constexpr uint64_t kFirsts = 0x5555555555555555u, kSeconds = 0xAAAAAAAAAAAAAAAAu;
  // A payload line is 100 bytes: its last values, fewer than 64, are taken
  // the same way, read and stored under a mask that leaves the rest alone.
  while (n > 0) {
    const bool whole = n >= 64;
    const uint64_t present = whole ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    const __m512i v = _mm512_xor_si512(_mm512_maskz_loadu_epi8(present, bytes), _mm512_maskz_loadu_epi8(present, key));
    const __m512i low = _mm512_and_si512(v, nibble);
    const __m512i high = _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble);
    const __mmask64 self =
        _mm512_test_epi8_mask(_mm512_shuffle_epi8(selfByLow, low), _mm512_shuffle_epi8(highBit, high));
    const __m512i first = _mm512_mask_blend_epi8(self, _mm512_shuffle_epi8(digits, high), v);
    const __m512i second = _mm512_shuffle_epi8(digits, low);
    const __m512i lo = _mm512_unpacklo_epi8(first, second), hi = _mm512_unpackhi_epi8(first, second);
    const uint64_t digitsAt = present & ~static_cast<uint64_t>(self);
    const uint64_t keep0 = _pdep_u64(present & 0xFFFFFFFFu, kFirsts) | _pdep_u64(digitsAt & 0xFFFFFFFFu, kSeconds);
    const uint64_t keep1 = _pdep_u64(present >> 32, kFirsts) | _pdep_u64(digitsAt >> 32, kSeconds);
    const __m512i part0 = _mm512_maskz_compress_epi8(keep0, _mm512_permutex2var_epi64(lo, firstHalf, hi));
    const __m512i part1 = _mm512_maskz_compress_epi8(keep1, _mm512_permutex2var_epi64(lo, secondHalf, hi));
    const unsigned length0 = static_cast<unsigned>(_mm_popcnt_u64(keep0));
    const unsigned length1 = static_cast<unsigned>(_mm_popcnt_u64(keep1));
    if (whole) {
      _mm512_storeu_si512(out, part0);
      _mm512_storeu_si512(out + length0, part1);
    } else {
      auto first = [](unsigned count) { return count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; };
      _mm512_mask_storeu_epi8(out, first(length0), part0);
      _mm512_mask_storeu_epi8(out + length0, first(length1), part1);
    }
    out += length0 + length1;
    if (!whole) break;
    bytes += 64;
    key += 64;
    n -= 64;
  }
  return out;
}
#endif
#endif

// Room for the whole payload of `sourceBytes` page bytes.
uint64_t PayloadCapacity(uint64_t sourceBytes) {
  uint64_t lines = sourceBytes / static_cast<uint64_t>(base::LineLength) + 4;
  return (2 * sourceBytes + lines * (3 + base::LineBreak.size()) + 8);
}

// Writes the payload line by line into a buffer of kPayloadPartSize
// characters, handed to the sink whenever a line might not fit. The key
// position runs on across all lines. It is as wide as the password, so that
// every byte of a password of any length takes its turn. Each literal is
// closed by its quote alone: the "," and line break before the next one, or
// the ");" and line break after the last, follow once it is known which.
class PayloadWriter {
  static constexpr size_t kMinKeyRun = 256;
  // A literal of LineLength bytes (or one of the text lines) with its
  // separator and quotes.
  static constexpr size_t kLongestLine = 2 * static_cast<size_t>(std::max(base::LineLength, 32)) + 16;
  static_assert(kLongestLine + 8 <= kPayloadPartSize);

 public:
  // `room`: the buffer's size, at least one line's.
  PayloadWriter(const std::string& password, const PayloadSink& sink, size_t room)
      : sink_(sink), buffer_(std::max(room, kLongestLine + 8)) {
    uint8_t check = 0;
    for (char c : password) check ^= static_cast<uint8_t>(c);
    // The key stream (each password byte XOR the mask) repeats with the
    // password's length; it is laid out several times over so that the
    // inner loop runs long stretches without wrapping.
    size_t copies = (kMinKeyRun + password.size() - 1) / password.size();
    for (size_t i = 0; i < copies; ++i)
      for (char c : password) key_.push_back(static_cast<uint8_t>(c) ^ kPayloadMask);
    Put('\'');
    Put(kPayloadHexDigits[check >> 4]);
    Put(kPayloadHexDigits[check & 15]);
    Put('\'');
  }

  // Opens the next literal; false when the sink fails.
  bool BeginLine() {
    if (used_ + kLongestLine > buffer_.size() && !Flush()) return false;
    Put(',');
    Put(base::LineBreak);
    Put('\'');
    return true;
  }

  // Enciphers `n` bytes (a line's at most) into the current literal:
  // v = P[k] ^ b ^ M, written in its form.
  void Encipher(const uint8_t* bytes, size_t n) {
    char* out = buffer_.data() + used_;
    while (n > 0) {
      size_t run = std::min(n, key_.size() - k_);
      out = EncipherForms(bytes, key_.data() + k_, run, out);
      bytes += run;
      n -= run;
      k_ += run;
      if (k_ == key_.size()) k_ = 0;
    }
    used_ = static_cast<size_t>(out - buffer_.data());
  }

  void EndLine() { Put('\''); }

  bool EncipherLine(const char* text) {
    if (!BeginLine()) return false;
    Encipher(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    EndLine();
    return true;
  }

  // Ends the list with ");" and a line break, and hands over the rest.
  bool Finish() {
    if (used_ + 8 > buffer_.size() && !Flush()) return false;
    Put(");");
    Put(base::LineBreak);
    return Flush();
  }

 private:
  void Put(char c) { buffer_[used_++] = c; }
  void Put(std::string_view text) {
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }
  bool Flush() {
    bool ok = used_ == 0 || sink_(buffer_.data(), used_);
    used_ = 0;
    return ok;
  }

  const PayloadSink& sink_;
  std::vector<uint8_t> key_;  // the password's bytes, each XOR the mask, repeated
  size_t k_ = 0;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

}  // namespace

std::vector<FormsEncoder> FormsEncodersOfThisProcessor() {
  std::vector<FormsEncoder> encoders = {WriteEncipheredForms};
#ifdef SEALDEX_FORMS_SSSE3
  if (__builtin_cpu_supports("ssse3")) encoders.push_back(EncipherFormsSsse3);
#endif
#ifdef SEALDEX_FORMS_AVX512
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
      __builtin_cpu_supports("popcnt"))
    encoders.push_back(EncipherFormsAvx512);
#endif
  return encoders;
}

char* EncipherForms(const uint8_t* bytes, const uint8_t* key, size_t n, char* out) {
  static const FormsEncoder fastest = FormsEncodersOfThisProcessor().back();
  return fastest(bytes, key, n, out);
}

bool StreamLegacyPayload(uint64_t size, const std::string& password, bool wrapAsText, const PayloadSource& next,
                         const PayloadSink& sink) {
  constexpr size_t kLine = static_cast<size_t>(base::LineLength);
  // A small page's payload is written whole: its room is not worth more.
  PayloadWriter writer(password, sink,
                       static_cast<size_t>(std::min<uint64_t>(kPayloadPartSize, PayloadCapacity(size + 38))));
  if (wrapAsText && !writer.EncipherLine(kTextOpening)) return false;
  size_t inLine = 0;  // bytes of the open literal
  for (uint64_t at = 0; at < size;) {
    const uint8_t* bytes = nullptr;
    size_t n = next(static_cast<size_t>(std::min<uint64_t>(size - at, kPayloadPartSize)), bytes);
    if (n == 0) return false;
    at += n;
    while (n > 0) {
      if (inLine == 0 && !writer.BeginLine()) return false;
      size_t run = std::min(n, kLine - inLine);
      writer.Encipher(bytes, run);
      bytes += run;
      n -= run;
      inLine += run;
      if (inLine == kLine) {
        writer.EndLine();
        inLine = 0;
      }
    }
  }
  if (inLine > 0) writer.EndLine();
  if (wrapAsText && !writer.EncipherLine(kTextClosing)) return false;
  return writer.Finish();
}

bool WriteLegacyPayload(uint64_t size, const std::string& password, bool wrapAsText, std::string& payload,
                        const PayloadSource& next) {
  payload.clear();
  payload.reserve(static_cast<size_t>(PayloadCapacity(size + (wrapAsText ? 38 : 0))));
  return StreamLegacyPayload(size, password, wrapAsText, next, [&payload](const char* text, size_t n) {
    payload.append(text, n);
    return true;
  });
}

std::string EncodePayloadByte(uint8_t v) {
  uint32_t form = kWrittenForms[v];
  const char chars[2] = {static_cast<char>(form & 0xFF), static_cast<char>(form >> 8 & 0xFF)};
  return std::string(chars, form >> 16);
}

std::string BuildPayload(const std::string& source, const std::string& password, bool wrapAsText) {
  std::string payload;
  size_t at = 0;
  WriteLegacyPayload(source.size(), password, wrapAsText, payload, [&](size_t max, const uint8_t*& bytes) {
    bytes = reinterpret_cast<const uint8_t*>(source.data()) + at;
    at += max;
    return max;
  });
  return payload;
}

}  // namespace lock
