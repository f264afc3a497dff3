#include "lock/StrongPayload.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Crypto.h"

namespace lock {

namespace {

constexpr size_t kHeaderSize = 115;
constexpr size_t kKeyAadSize = 67;  // the header up to the sealed key
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;
// Base64 characters per literal: long enough that the quotes and line breaks
// cost under 1%, short enough for any editor.
constexpr size_t kLineChars = 1024;
constexpr char kLineBreak[] = "\r\n";
constexpr char kTextOpening[] = " <html><body><pre>";
constexpr char kTextClosing[] = "</pre></body></html>";

// What an opener accepts in a header: generous enough for defaults raised
// for years, small enough that a forged header cannot ask for more memory
// than a browser's WebAssembly can have or for chunks that defeat the
// chunking.
constexpr uint32_t kMaxMemoryKiB = 4u * 1024 * 1024 - 64;
constexpr uint32_t kMaxPasses = 1024;
constexpr uint32_t kMaxLanes = 255;
constexpr uint32_t kMaxChunkSize = 64u << 20;

void PutBig(uint8_t* at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

uint64_t GetBig(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

struct Header {
  StrongParams params;
  uint64_t size = 0;
  const uint8_t* salt = nullptr;
  const uint8_t* chunkNoncePrefix = nullptr;
  const uint8_t* keyNonce = nullptr;
  const uint8_t* sealedKey = nullptr;
};

uint64_t ChunkCount(uint64_t size, uint32_t chunkSize) {
  return size == 0 ? 1 : (size + chunkSize - 1) / chunkSize;
}

bool ParamsInRange(const StrongParams& p) {
  return p.lanes >= 1 && p.lanes <= kMaxLanes && p.passes >= 1 && p.passes <= kMaxPasses &&
         p.memoryKiB >= 8 * p.lanes && p.memoryKiB <= kMaxMemoryKiB && p.chunkSize >= 1 &&
         p.chunkSize <= kMaxChunkSize;
}

bool ParseHeader(const uint8_t* h, Header& header) {
  if (std::memcmp(h, kStrongFormatName, 8) != 0) return false;
  header.params.memoryKiB = static_cast<uint32_t>(GetBig(h + 8, 4));
  header.params.passes = static_cast<uint32_t>(GetBig(h + 12, 4));
  header.params.lanes = static_cast<uint32_t>(GetBig(h + 16, 4));
  header.salt = h + 20;
  header.params.chunkSize = static_cast<uint32_t>(GetBig(h + 36, 4));
  header.size = GetBig(h + 40, 8);
  header.chunkNoncePrefix = h + 48;
  header.keyNonce = h + 55;
  header.sealedKey = h + 67;
  // Chunk indexes are 4 bytes wide; sizes stay below 2^53 so that a browser
  // counts them exactly.
  return ParamsInRange(header.params) && header.size < (uint64_t{1} << 53) &&
         ChunkCount(header.size, header.params.chunkSize) <= 0xFFFFFFFFu;
}

bool DeriveKey(const std::string& password, const uint8_t* salt, const StrongParams& p,
               uint8_t key[kKeySize], std::string& error) {
  std::string reason;
  if (!platform::Argon2id(password.data(), password.size(), salt, 16, p.passes, p.memoryKiB, p.lanes, key,
                          kKeySize, reason)) {
    error = "Cannot derive the key from the password: " + reason;
    return false;
  }
  return true;
}

// AES-256-GCM with a 12-byte nonce. Sealing writes n bytes and the tag after
// them; opening takes n + 16 bytes and is false unless the tag matches.
bool Gcm(bool seal, const uint8_t* key, const uint8_t nonce[12], const uint8_t* aad, size_t aadSize,
         const uint8_t* in, size_t n, uint8_t* out) {
  return seal ? platform::GcmSeal(key, nonce, aad, aadSize, in, n, out)
              : platform::GcmOpen(key, nonce, aad, aadSize, in, n, out);
}

void ChunkNonce(const uint8_t prefix[7], uint64_t index, bool last, uint8_t nonce[12]) {
  std::memcpy(nonce, prefix, 7);
  PutBig(nonce + 7, index, 4);
  nonce[11] = last ? 1 : 0;
}

// Standard base64 with padding; writes (n + 2) / 3 * 4 characters at `out`
// and returns their number.
size_t EncodeBase64(const uint8_t* bytes, size_t n, char* out) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char* start = out;
  for (size_t at = 0; at < n; at += 3) {
    uint32_t group = uint32_t{bytes[at]} << 16;
    if (at + 1 < n) group |= uint32_t{bytes[at + 1]} << 8;
    if (at + 2 < n) group |= bytes[at + 2];
    *out++ = kDigits[group >> 18 & 63];
    *out++ = kDigits[group >> 12 & 63];
    *out++ = at + 1 < n ? kDigits[group >> 6 & 63] : '=';
    *out++ = at + 2 < n ? kDigits[group & 63] : '=';
  }
  return static_cast<size_t>(out - start);
}

// Appends `n` bytes as base64 literals of kLineChars characters, each ending
// in "," and a line break.
void AppendLiterals(std::string& payload, const uint8_t* bytes, size_t n) {
  constexpr size_t kLineBytes = kLineChars / 4 * 3;
  char line[kLineChars + 1];
  do {
    size_t take = std::min(n, kLineBytes);
    size_t chars = EncodeBase64(bytes, take, line);
    payload += '\'';
    payload.append(line, chars);
    payload += "',";
    payload += kLineBreak;
    bytes += take;
    n -= take;
  } while (n > 0);
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

size_t Base64Size(uint64_t bytes) { return static_cast<size_t>((bytes + 2) / 3 * 4); }

// The literals of a payload text, in order. The text must be such a list
// and nothing else: literals separated by one comma, closed by ");", with
// only blanks and line breaks around them.
bool SplitLiterals(std::string_view text, std::vector<std::string_view>& literals) {
  auto skipBlank = [&](size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
      ++at;
    return at;
  };
  size_t at = skipBlank(0);
  for (;;) {
    if (at >= text.size() || text[at] != '\'') return false;
    size_t close = text.find('\'', at + 1);
    if (close == std::string_view::npos) return false;
    literals.push_back(text.substr(at + 1, close - at - 1));
    at = skipBlank(close + 1);
    if (at < text.size() && text[at] == ',') {
      at = skipBlank(at + 1);
      continue;
    }
    if (text.substr(at, 2) != ");") return false;
    return skipBlank(at + 2) == text.size();
  }
}

// Delivers the bytes to seal: the text wrapping around the page's own bytes.
class SourceReader {
 public:
  SourceReader(uint64_t size, bool wrapAsText,
               const std::function<size_t(size_t, const uint8_t*&)>& next)
      : left_(size), opening_(wrapAsText ? kTextOpening : ""), closing_(wrapAsText ? kTextClosing : ""),
        next_(next) {}

  // Fills `out` with exactly `n` bytes; false on a read error.
  bool Read(uint8_t* out, size_t n) {
    while (n > 0) {
      size_t take;
      if (!opening_.empty()) {
        take = std::min(n, opening_.size());
        std::memcpy(out, opening_.data(), take);
        opening_.remove_prefix(take);
      } else if (left_ > 0) {
        const uint8_t* bytes = nullptr;
        take = next_(static_cast<size_t>(std::min<uint64_t>(n, left_)), bytes);
        if (take == 0 || take > n || take > left_) return false;
        std::memcpy(out, bytes, take);
        left_ -= take;
      } else {
        take = std::min(n, closing_.size());
        if (take == 0) return false;
        std::memcpy(out, closing_.data(), take);
        closing_.remove_prefix(take);
      }
      out += take;
      n -= take;
    }
    return true;
  }

 private:
  uint64_t left_;
  std::string_view opening_, closing_;
  const std::function<size_t(size_t, const uint8_t*&)>& next_;
};

}  // namespace

bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out) {
  if (text.size() % 4 != 0) return false;
  out.clear();
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    bool final = at + 4 == text.size();
    int pad = final ? (text[at + 3] == '=') + (text[at + 2] == '=') : 0;
    if (pad == 1 && text[at + 2] == '=') return false;
    int v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 - pad; ++i)
      if ((v[i] = Base64Value(text[at + i])) < 0) return false;
    uint32_t group = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    if ((pad == 1 && (group & 0xFF)) || (pad == 2 && (group & 0xFFFF))) return false;
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(group));
  }
  return true;
}

const char kWeakStrongPasswordWarning[] =
    "Warning: the password is shorter than 12 characters. The Strong Password template makes "
    "every guess slow, but a short password is still found by trying them all; "
    "choose a longer one.";

StrongParams DefaultStrongParams() { return StrongParams{}; }

bool DrawStrongRandom(StrongRandom& random) {
  return platform::RandomBytes(&random, sizeof random);
}

bool WriteStrongPayload(uint64_t size, const std::string& password, bool wrapAsText,
                        std::string& payload,
                        const std::function<size_t(size_t, const uint8_t*&)>& next,
                        std::string& error) {
  StrongRandom random;
  if (!DrawStrongRandom(random)) {
    error = "The system's random number generator failed.";
    return false;
  }
  bool ok = WriteStrongPayloadWith(size, password, wrapAsText, DefaultStrongParams(), random, payload,
                                   next, error);
  platform::WipeMemory(&random, sizeof random);
  return ok;
}

bool WriteStrongPayloadWith(uint64_t size, const std::string& password, bool wrapAsText,
                            const StrongParams& params, const StrongRandom& random,
                            std::string& payload,
                            const std::function<size_t(size_t, const uint8_t*&)>& next,
                            std::string& error) {
  payload.clear();
  if (password.empty()) {
    error = "The password is empty.";
    return false;
  }
  if (!ParamsInRange(params)) {
    error = "The strong format's parameters are out of range.";
    return false;
  }
  const uint64_t total = size + (wrapAsText ? sizeof kTextOpening + sizeof kTextClosing - 2 : 0);
  const uint64_t chunks = ChunkCount(total, params.chunkSize);
  if (total >= (uint64_t{1} << 53) || chunks > 0xFFFFFFFFu) {
    error = "The page is too large for the strong format.";
    return false;
  }

  uint8_t header[kHeaderSize];
  std::memcpy(header, kStrongFormatName, 8);
  PutBig(header + 8, params.memoryKiB, 4);
  PutBig(header + 12, params.passes, 4);
  PutBig(header + 16, params.lanes, 4);
  std::memcpy(header + 20, random.salt, 16);
  PutBig(header + 36, params.chunkSize, 4);
  PutBig(header + 40, total, 8);
  std::memcpy(header + 48, random.chunkNoncePrefix, 7);
  std::memcpy(header + 55, random.keyNonce, 12);

  // The password key lives only as long as it takes to seal the content key,
  // and Argon2's memory is given back before the page's chunks are read.
  uint8_t passwordKey[kKeySize];
  if (!DeriveKey(password, random.salt, params, passwordKey, error)) return false;
  bool sealed = Gcm(true, passwordKey, random.keyNonce, header, kKeyAadSize, random.contentKey, kKeySize,
                    header + kKeyAadSize);
  platform::WipeMemory(passwordKey, sizeof passwordKey);
  if (!sealed) {
    error = "Cannot seal the page's key.";
    return false;
  }

  const uint64_t sealedBytes = total + chunks * kTagSize;
  const uint64_t chars = Base64Size(kHeaderSize) + chunks * 4 + sealedBytes / 3 * 4;
  payload.reserve(static_cast<size_t>(chars + (chars / kLineChars + chunks + 2) * 5 + 4));
  AppendLiterals(payload, header, kHeaderSize);

  SourceReader source(size, wrapAsText, next);
  const size_t chunkBytes = static_cast<size_t>(std::min<uint64_t>(params.chunkSize, std::max<uint64_t>(total, 1)));
  std::vector<uint8_t> plain(chunkBytes), sealedChunk(chunkBytes + kTagSize);
  uint64_t left = total;
  for (uint64_t i = 0; i < chunks; ++i) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, params.chunkSize));
    if (!source.Read(plain.data(), n)) {
      error = "Cannot read the page.";
      payload.clear();
      return false;
    }
    left -= n;
    uint8_t nonce[12];
    ChunkNonce(random.chunkNoncePrefix, i, i + 1 == chunks, nonce);
    if (!Gcm(true, random.contentKey, nonce, header, kHeaderSize, plain.data(), n, sealedChunk.data())) {
      error = "Cannot seal the page.";
      payload.clear();
      return false;
    }
    AppendLiterals(payload, sealedChunk.data(), n + kTagSize);
  }
  platform::WipeMemory(plain.data(), plain.size());

  // The last literal closes the list.
  payload.resize(payload.size() - (sizeof kLineBreak - 1 + 1));
  payload += ");";
  payload += kLineBreak;
  return true;
}

bool OpenStrongPayload(std::string_view payload, const std::string& password, std::string& page,
                       std::string& error) {
  page.clear();
  bool ok = OpenStrongPayloadInChunks(
      payload, password,
      [&page](const char* data, size_t size) {
        page.append(data, size);
        return true;
      },
      error);
  if (!ok) page.clear();
  return ok;
}

bool OpenStrongPayloadInChunks(std::string_view payload, const std::string& password,
                               const std::function<bool(const char* data, size_t size)>& sink, std::string& error) {
  std::vector<std::string_view> literals;
  std::vector<uint8_t> headerBytes, bytes;
  Header header;
  if (!SplitLiterals(payload, literals) || !DecodeBase64(literals[0], headerBytes) ||
      headerBytes.size() != kHeaderSize || !ParseHeader(headerBytes.data(), header)) {
    error = "The page is damaged: its header is not a strong-1 header.";
    return false;
  }

  uint8_t passwordKey[kKeySize], contentKey[kKeySize];
  if (!DeriveKey(password, header.salt, header.params, passwordKey, error)) return false;
  bool unsealed = Gcm(false, passwordKey, header.keyNonce, headerBytes.data(), kKeyAadSize, header.sealedKey,
                      kKeySize, contentKey);
  platform::WipeMemory(passwordKey, sizeof passwordKey);
  if (!unsealed) {
    // A changed header fails here too: it is bound into the key's seal.
    error = "Wrong password.";
    return false;
  }

  const uint64_t chunks = ChunkCount(header.size, header.params.chunkSize);
  std::vector<uint8_t> plain;
  std::string text;
  size_t next = 1;
  bool ok = true, stopped = false;
  for (uint64_t i = 0; i < chunks && ok; ++i) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(header.size - i * header.params.chunkSize,
                                                            header.params.chunkSize));
    // A chunk's literals, joined, are exactly its base64 text.
    const size_t want = Base64Size(n + kTagSize);
    text.clear();
    while (text.size() < want && next < literals.size()) text += literals[next++];
    uint8_t nonce[12];
    ChunkNonce(header.chunkNoncePrefix, i, i + 1 == chunks, nonce);
    plain.resize(n);
    ok = text.size() == want && DecodeBase64(text, bytes) && bytes.size() == n + kTagSize &&
         Gcm(false, contentKey, nonce, headerBytes.data(), kHeaderSize, bytes.data(), n, plain.data());
    if (ok && !sink(reinterpret_cast<const char*>(plain.data()), n)) ok = !(stopped = true);
  }
  platform::WipeMemory(contentKey, sizeof contentKey);
  platform::WipeMemory(plain.data(), plain.size());
  if (stopped) return false;
  if (!ok || next != literals.size()) {
    error = "The page is damaged: a part of it was changed, moved or cut off.";
    return false;
  }
  return true;
}

bool IsWeakStrongPassword(const std::string& password) {
  size_t characters = 0;
  for (char c : password)
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++characters;
  return characters < 12;
}

}  // namespace lock
