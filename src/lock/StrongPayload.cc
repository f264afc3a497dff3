#include "lock/StrongPayload.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Crypto.h"

namespace lock {

namespace {

constexpr size_t kV1HeaderSize = 115;
constexpr size_t kV1KeyAadSize = 67;  // the header up to the sealed key
constexpr size_t kV2FixedSize = 76;   // the header up to the slots, their associated data
constexpr size_t kSlotSize = 12 + 48;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;
// Base64 characters per literal: long enough that the quotes and line breaks
// cost under 1%, short enough for any editor.
constexpr size_t kLineChars = 1024;
constexpr char kLineBreak[] = "\r\n";
constexpr char kTextOpening[] = " <html><body><pre>";
constexpr char kTextClosing[] = "</pre></body></html>";

// What an opener accepts in a header: what a lock writes, with room for
// defaults raised for years, so that a forged header cannot keep a program
// or a tab busy for long. Two passes over 256 MiB is about 1 s here.
constexpr uint32_t kMaxMemoryKiB = 256u * 1024;
constexpr uint32_t kMaxPasses = 64;
constexpr uint64_t kMaxMemoryPasses = uint64_t{1024} * 1024;  // KiB times passes: 1 GiB
constexpr uint32_t kMaxLanes = 16;
constexpr uint32_t kMaxChunkSize = 16u << 20;

void PutBig(uint8_t* at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

uint64_t GetBig(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

// A header of either version, read.
struct Header {
  int version = 0;
  StrongParams params;
  uint64_t size = 0;
  uint32_t rememberDays = 0;
  const uint8_t* salt = nullptr;
  const uint8_t* identity = nullptr;  // second version only
  const uint8_t* chunkNoncePrefix = nullptr;
  size_t slots = 0;                   // second version: number of key slots
  const uint8_t* firstSlot = nullptr; // second version: nonce + sealed key, kSlotSize apart
  const uint8_t* keyNonce = nullptr;  // first version
  const uint8_t* sealedKey = nullptr; // first version
  size_t keyAadSize = 0;              // bytes of the header under each key's seal
};

uint64_t ChunkCount(uint64_t size, uint32_t chunkSize) {
  return size == 0 ? 1 : (size + chunkSize - 1) / chunkSize;
}

bool ParamsInRange(const StrongParams& p) {
  return p.lanes >= 1 && p.lanes <= kMaxLanes && p.passes >= 1 && p.passes <= kMaxPasses &&
         p.memoryKiB >= 8 * p.lanes && p.memoryKiB <= kMaxMemoryKiB &&
         uint64_t{p.memoryKiB} * p.passes <= kMaxMemoryPasses && p.chunkSize >= 1 && p.chunkSize <= kMaxChunkSize;
}

// The size a header of the version its first bytes name must have; 0 when
// they name none, or a second-version header has no valid password count.
size_t ExpectedHeaderSize(const std::vector<uint8_t>& h) {
  if (h.size() >= 8 && std::memcmp(h.data(), kStrongFormatV1Name, 8) == 0) return kV1HeaderSize;
  if (h.size() >= kV2FixedSize && std::memcmp(h.data(), kStrongFormatName, 8) == 0) {
    size_t n = h[75];
    return n >= 1 && n <= kMaxStrongPasswords ? kV2FixedSize + n * kSlotSize : 0;
  }
  return 0;
}

enum class HeaderCheck { kOk, kMalformed, kRefused };

HeaderCheck ParseHeader(const std::vector<uint8_t>& bytes, Header& header) {
  const size_t expected = ExpectedHeaderSize(bytes);
  if (expected == 0 || bytes.size() != expected) return HeaderCheck::kMalformed;
  const uint8_t* h = bytes.data();
  header.params.memoryKiB = static_cast<uint32_t>(GetBig(h + 8, 4));
  header.params.passes = static_cast<uint32_t>(GetBig(h + 12, 4));
  header.params.lanes = static_cast<uint32_t>(GetBig(h + 16, 4));
  header.salt = h + 20;
  if (expected == kV1HeaderSize) {
    header.version = 1;
    header.params.chunkSize = static_cast<uint32_t>(GetBig(h + 36, 4));
    header.size = GetBig(h + 40, 8);
    header.chunkNoncePrefix = h + 48;
    header.keyNonce = h + 55;
    header.sealedKey = h + 67;
    header.keyAadSize = kV1KeyAadSize;
  } else {
    header.version = 2;
    header.identity = h + 36;
    header.rememberDays = static_cast<uint32_t>(GetBig(h + 52, 4));
    header.params.chunkSize = static_cast<uint32_t>(GetBig(h + 56, 4));
    header.size = GetBig(h + 60, 8);
    header.chunkNoncePrefix = h + 68;
    header.slots = h[75];
    header.firstSlot = h + kV2FixedSize;
    header.keyAadSize = kV2FixedSize;
  }
  // Chunk indexes are 4 bytes wide; sizes stay below 2^53 so that a browser
  // counts them exactly.
  if (!ParamsInRange(header.params) || header.size >= (uint64_t{1} << 53) ||
      ChunkCount(header.size, header.params.chunkSize) > 0xFFFFFFFFu)
    return HeaderCheck::kRefused;
  return HeaderCheck::kOk;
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

bool SameParams(const StrongParams& a, const StrongParams& b) {
  return a.memoryKiB == b.memoryKiB && a.passes == b.passes && a.lanes == b.lanes;
}

// The content key of a header from a password key: the first-version key,
// or the first second-version slot that opens. False when none does (a
// wrong password, or a header changed under the seal).
bool UnsealContentKey(const Header& header, const std::vector<uint8_t>& headerBytes, const uint8_t* passwordKey,
                      uint8_t contentKey[kKeySize]) {
  if (header.version == 1)
    return platform::GcmOpen(passwordKey, header.keyNonce, headerBytes.data(), header.keyAadSize, header.sealedKey,
                             kKeySize, contentKey);
  for (size_t i = 0; i < header.slots; ++i) {
    const uint8_t* slot = header.firstSlot + i * kSlotSize;
    if (platform::GcmOpen(passwordKey, slot, headerBytes.data(), header.keyAadSize, slot + 12, kKeySize, contentKey))
      return true;
  }
  return false;
}

// The sites in effect, the last one made first; and the one the writer seals
// for. Changed only while no lock runs on another thread.
std::vector<const StrongSite*> gSites;
const StrongSite* gSealingSite = nullptr;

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

// Appends `n` bytes as base64 literals of at most `lineChars` characters,
// each ending in "," and a line break.
void AppendLiterals(std::string& payload, const uint8_t* bytes, size_t n, size_t lineChars = kLineChars) {
  const size_t kLineBytes = lineChars / 4 * 3;
  std::vector<char> lineBuffer(lineChars + 4);
  char* line = lineBuffer.data();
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

constexpr int Base64Value(char c) {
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


// Seals the page's chunks under `contentKey` after the header's literal.
bool AppendChunks(std::string& payload, const uint8_t* header, size_t headerSize, const uint8_t* contentKey,
                  const uint8_t prefix[7], uint64_t total, uint32_t chunkSize, SourceReader& source,
                  std::string& error) {
  const uint64_t chunks = ChunkCount(total, chunkSize);
  const size_t chunkBytes = static_cast<size_t>(std::min<uint64_t>(chunkSize, std::max<uint64_t>(total, 1)));
  std::vector<uint8_t> plain(chunkBytes), sealedChunk(chunkBytes + kTagSize);
  uint64_t left = total;
  bool ok = true;
  for (uint64_t i = 0; i < chunks && ok; ++i) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunkSize));
    if (!source.Read(plain.data(), n)) {
      error = "Cannot read the page.";
      ok = false;
      break;
    }
    left -= n;
    uint8_t nonce[12];
    ChunkNonce(prefix, i, i + 1 == chunks, nonce);
    if (!platform::GcmSeal(contentKey, nonce, header, headerSize, plain.data(), n, sealedChunk.data())) {
      error = "Cannot seal the page.";
      ok = false;
      break;
    }
    AppendLiterals(payload, sealedChunk.data(), n + kTagSize);
  }
  platform::WipeMemory(plain.data(), plain.size());
  if (!ok) {
    platform::WipeString(payload);
    return false;
  }
  // The last literal closes the list.
  payload.resize(payload.size() - (sizeof kLineBreak - 1 + 1));
  payload += ");";
  payload += kLineBreak;
  return true;
}

uint64_t CheckedTotal(uint64_t size, bool wrapAsText, uint32_t chunkSize, std::string& error) {
  const uint64_t total = size + (wrapAsText ? sizeof kTextOpening + sizeof kTextClosing - 2 : 0);
  if (total >= (uint64_t{1} << 53) || ChunkCount(total, chunkSize) > 0xFFFFFFFFu) {
    error = "The page is too large for the strong format.";
    return UINT64_MAX;
  }
  return total;
}

void ReservePayload(std::string& payload, size_t headerSize, uint64_t total, uint32_t chunkSize) {
  const uint64_t chunks = ChunkCount(total, chunkSize);
  const uint64_t sealedBytes = total + chunks * kTagSize;
  const uint64_t chars = Base64Size(headerSize) + chunks * 4 + sealedBytes / 3 * 4;
  payload.reserve(static_cast<size_t>(chars + (chars / kLineChars + chunks + 2) * 5 + 4));
}

}  // namespace

bool IsStrongFormatName(std::string_view name) { return name == kStrongFormatName || name == kStrongFormatV1Name; }

const char kStrongParamsRefused[] =
    "The page asks for more work to open it than any lock of Sealdex writes (its Argon2id memory, passes "
    "or chunk size are out of bounds); it is not opened. A page changed so is damaged or forged.";

bool StrongParamsAccepted(const StrongParams& params) { return ParamsInRange(params); }

namespace {

// Each character's six bits, or 0xFF for one that is not of the alphabet.
struct Base64Table {
  uint8_t value[256];
  constexpr Base64Table() : value() {
    for (int c = 0; c < 256; ++c) value[c] = 0xFF;
    for (int c = 0; c < 256; ++c)
      if (Base64Value(static_cast<char>(c)) >= 0) value[c] = static_cast<uint8_t>(Base64Value(static_cast<char>(c)));
  }
};
constexpr Base64Table kBase64Table;

// Each character's value already in its place in a group of four (the first
// character's six bits highest), so that a group is four lookups and their
// OR; a character that is none of the alphabet's sets a bit above the
// group's 24, which no valid group has.
struct Base64Groups {
  uint32_t at[4][256];
  constexpr Base64Groups() : at() {
    for (int place = 0; place < 4; ++place)
      for (int c = 0; c < 256; ++c)
        at[place][c] = kBase64Table.value[c] == 0xFF ? uint32_t{1} << 24
                                                     : static_cast<uint32_t>(kBase64Table.value[c]) << (18 - 6 * place);
  }
};
constexpr Base64Groups kBase64Groups;

}  // namespace

bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out) {
  if (text.size() % 4 != 0) return false;
  // A locked page's check decodes every byte of its payload: one pass, into
  // room made once.
  out.resize(text.size() / 4 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  uint8_t* to = out.data();
  const size_t whole = text.empty() ? 0 : text.size() - 4;  // the last group may be padded
  for (size_t at = 0; at < whole; at += 4) {
    const uint32_t group = kBase64Groups.at[0][in[at]] | kBase64Groups.at[1][in[at + 1]] |
                           kBase64Groups.at[2][in[at + 2]] | kBase64Groups.at[3][in[at + 3]];
    if (group >> 24) {
      out.clear();
      return false;
    }
    to[0] = static_cast<uint8_t>(group >> 16);
    to[1] = static_cast<uint8_t>(group >> 8);
    to[2] = static_cast<uint8_t>(group);
    to += 3;
  }
  if (text.empty()) return true;
  const size_t at = whole;
  const int pad = (text[at + 3] == '=') + (text[at + 2] == '=');
  if (pad == 1 && text[at + 2] == '=') {
    out.clear();
    return false;
  }
  int v[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 - pad; ++i)
    if ((v[i] = Base64Value(text[at + i])) < 0) {
      out.clear();
      return false;
    }
  const uint32_t group = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
  if ((pad == 1 && (group & 0xFF)) || (pad == 2 && (group & 0xFFFF))) {
    out.clear();
    return false;
  }
  to[0] = static_cast<uint8_t>(group >> 16);
  if (pad < 2) to[1] = static_cast<uint8_t>(group >> 8);
  if (pad < 1) to[2] = static_cast<uint8_t>(group);
  out.resize(out.size() - static_cast<size_t>(pad));
  return true;
}

const char kWeakStrongPasswordWarning[] =
    "Warning: the password is shorter than 12 characters. The Strong Password template makes "
    "every guess slow, but a short password is still found by trying them all; "
    "choose a longer one.";

StrongParams DefaultStrongParams() {
  // 64 MiB and as many passes as keep a visitor's wait from Enter to the
  // page within 1.0 s in Chromium on our 2-core test machine: about 0.1 s a
  // pass in the browser's WebAssembly with SIMD, the same as libargon2 on one
  // core, so an attacker's guess costs about 0.6 s of CPU time
  // (bench/templates/Argon2Bench.js and StrongSiteBench.js measure the
  // visitor's side, bench/lock/StrongBench.cc the attacker's).
  StrongParams p;
  p.memoryKiB = 64 * 1024;
  p.passes = 5;
  p.lanes = 1;
  p.chunkSize = 1 << 20;
  return p;
}

StrongSite::~StrongSite() {
  for (std::string& password : passwords) platform::WipeString(password);
  for (auto& key : keys) platform::WipeMemory(key.data(), key.size());
  platform::WipeMemory(salt, sizeof salt);
}

const uint8_t* StrongSite::KeyOf(const std::string& password) const {
  for (size_t i = 0; i < passwords.size() && i < keys.size(); ++i)
    if (passwords[i] == password) return keys[i].data();
  return nullptr;
}

namespace {

bool CheckPasswords(const std::vector<std::string>& passwords, std::string& error) {
  if (passwords.empty() || passwords.size() > kMaxStrongPasswords) {
    error = "A page takes 1 to " + std::to_string(kMaxStrongPasswords) + " passwords; " +
            std::to_string(passwords.size()) + " were given.";
    return false;
  }
  for (const std::string& password : passwords)
    if (password.empty()) {
      error = "The password is empty.";
      return false;
    }
  return true;
}

bool DeriveSiteKeys(const std::vector<std::string>& passwords, StrongSite& site, std::string& error) {
  site.passwords = passwords;
  site.keys.assign(passwords.size(), {});
  for (size_t i = 0; i < passwords.size(); ++i) {
    // The same password twice needs no second derivation.
    const size_t same = static_cast<size_t>(std::find(passwords.begin(), passwords.end(), passwords[i]) - passwords.begin());
    if (same < i) {
      site.keys[i] = site.keys[same];
      continue;
    }
    if (!DeriveKey(passwords[i], site.salt, site.params, site.keys[i].data(), error)) return false;
  }
  return true;
}

}  // namespace

bool MakeStrongSite(const std::vector<std::string>& passwords, uint32_t rememberDays, StrongSite& site,
                    std::string& error) {
  if (!CheckPasswords(passwords, error)) return false;
  site.params = DefaultStrongParams();
  site.rememberDays = std::min(rememberDays, kMaxRememberDays);
  if (!platform::RandomBytes(site.salt, sizeof site.salt) ||
      !platform::RandomBytes(site.identity, sizeof site.identity)) {
    error = "The system's random number generator failed.";
    return false;
  }
  return DeriveSiteKeys(passwords, site, error);
}

bool JoinStrongSite(std::string_view payload, const std::vector<std::string>& passwords, uint32_t rememberDays,
                    StrongSite& site) {
  std::string error;
  std::vector<std::string_view> literals;
  std::vector<uint8_t> headerBytes;
  Header header;
  if (!CheckPasswords(passwords, error) || !SplitLiterals(payload, literals) ||
      !DecodeBase64(literals[0], headerBytes) || ParseHeader(headerBytes, header) != HeaderCheck::kOk ||
      header.version != 2)
    return false;
  site.params = header.params;
  site.params.chunkSize = DefaultStrongParams().chunkSize;
  site.rememberDays = std::min(rememberDays, kMaxRememberDays);
  std::memcpy(site.salt, header.salt, sizeof site.salt);
  std::memcpy(site.identity, header.identity, sizeof site.identity);
  if (!DeriveSiteKeys(passwords, site, error)) return false;
  uint8_t contentKey[kKeySize];
  bool all = true;
  for (const auto& key : site.keys)
    if (!UnsealContentKey(header, headerBytes, key.data(), contentKey)) all = false;
  platform::WipeMemory(contentKey, sizeof contentKey);
  return all;
}

StrongSiteScope::StrongSiteScope(const StrongSite& site, bool sealing)
    : site_(&site), previousSealing_(gSealingSite) {
  gSites.insert(gSites.begin(), &site);
  if (sealing) gSealingSite = &site;
}
StrongSiteScope::~StrongSiteScope() {
  gSites.erase(std::find(gSites.begin(), gSites.end(), site_));
  gSealingSite = previousSealing_;
}
const StrongSite* CurrentStrongSite() { return gSealingSite; }

bool DrawStrongPageRandom(StrongPageRandom& random) { return platform::RandomBytes(&random, sizeof random); }

bool WriteStrongSitePayload(uint64_t size, const StrongSite& site, bool wrapAsText, const StrongPageRandom& random,
                            std::string& payload, const std::function<size_t(size_t, const uint8_t*&)>& next,
                            std::string& error) {
  payload.clear();
  const StrongParams& params = site.params;
  if (site.keys.empty() || site.keys.size() > kMaxStrongPasswords) {
    error = "A page takes 1 to " + std::to_string(kMaxStrongPasswords) + " passwords.";
    return false;
  }
  if (!ParamsInRange(params)) {
    error = "The strong format's parameters are out of range.";
    return false;
  }
  const uint64_t total = CheckedTotal(size, wrapAsText, params.chunkSize, error);
  if (total == UINT64_MAX) return false;

  const size_t headerSize = kV2FixedSize + site.keys.size() * kSlotSize;
  std::vector<uint8_t> header(headerSize);
  uint8_t* h = header.data();
  std::memcpy(h, kStrongFormatName, 8);
  PutBig(h + 8, params.memoryKiB, 4);
  PutBig(h + 12, params.passes, 4);
  PutBig(h + 16, params.lanes, 4);
  std::memcpy(h + 20, site.salt, 16);
  std::memcpy(h + 36, site.identity, 16);
  PutBig(h + 52, site.rememberDays, 4);
  PutBig(h + 56, params.chunkSize, 4);
  PutBig(h + 60, total, 8);
  std::memcpy(h + 68, random.chunkNoncePrefix, 7);
  h[75] = static_cast<uint8_t>(site.keys.size());
  for (size_t i = 0; i < site.keys.size(); ++i) {
    uint8_t* slot = h + kV2FixedSize + i * kSlotSize;
    std::memcpy(slot, random.keyNonces[i], 12);
    if (!platform::GcmSeal(site.keys[i].data(), slot, h, kV2FixedSize, random.contentKey, kKeySize, slot + 12)) {
      error = "Cannot seal the page's key.";
      return false;
    }
  }

  ReservePayload(payload, headerSize, total, params.chunkSize);
  // The header is one literal however long, so that an opener finds it whole.
  AppendLiterals(payload, h, headerSize, Base64Size(headerSize));
  SourceReader source(size, wrapAsText, next);
  return AppendChunks(payload, h, headerSize, random.contentKey, random.chunkNoncePrefix, total, params.chunkSize,
                      source, error);
}

bool DrawStrongRandom(StrongRandom& random) { return platform::RandomBytes(&random, sizeof random); }

bool WriteStrongPayload(uint64_t size, const std::string& password, bool wrapAsText,
                        std::string& payload,
                        const std::function<size_t(size_t, const uint8_t*&)>& next,
                        std::string& error) {
  std::unique_ptr<StrongSite> own;
  const StrongSite* site = CurrentStrongSite();
  if (site == nullptr) {
    own = std::make_unique<StrongSite>();
    if (!MakeStrongSite({password}, kDefaultRememberDays, *own, error)) return false;
    site = own.get();
  }
  StrongPageRandom random;
  if (!DrawStrongPageRandom(random)) {
    error = "The system's random number generator failed.";
    return false;
  }
  bool ok = WriteStrongSitePayload(size, *site, wrapAsText, random, payload, next, error);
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
  const uint64_t total = CheckedTotal(size, wrapAsText, params.chunkSize, error);
  if (total == UINT64_MAX) return false;

  uint8_t header[kV1HeaderSize];
  std::memcpy(header, kStrongFormatV1Name, 8);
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
  bool sealed = platform::GcmSeal(passwordKey, random.keyNonce, header, kV1KeyAadSize, random.contentKey, kKeySize,
                                  header + kV1KeyAadSize);
  platform::WipeMemory(passwordKey, sizeof passwordKey);
  if (!sealed) {
    error = "Cannot seal the page's key.";
    return false;
  }
  ReservePayload(payload, kV1HeaderSize, total, params.chunkSize);
  AppendLiterals(payload, header, kV1HeaderSize);
  SourceReader source(size, wrapAsText, next);
  return AppendChunks(payload, header, kV1HeaderSize, random.contentKey, random.chunkNoncePrefix, total,
                      params.chunkSize, source, error);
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
  if (!ok) platform::WipeString(page);
  return ok;
}

bool OpenStrongPayloadInChunks(std::string_view payload, const std::string& password,
                               const std::function<bool(const char* data, size_t size)>& sink, std::string& error) {
  std::vector<std::string_view> literals;
  std::vector<uint8_t> headerBytes, bytes;
  Header header;
  HeaderCheck check = HeaderCheck::kMalformed;
  if (SplitLiterals(payload, literals) && DecodeBase64(literals[0], headerBytes))
    check = ParseHeader(headerBytes, header);
  if (check == HeaderCheck::kRefused) {
    error = kStrongParamsRefused;
    return false;
  }
  if (check != HeaderCheck::kOk) {
    error = "The page is damaged: its header is not a strong-1 or strong-2 header.";
    return false;
  }

  // A password of the site in effect has its key already: a site's pages
  // are opened (and a lock's read-back checked) without a derivation each.
  uint8_t passwordKey[kKeySize], contentKey[kKeySize];
  const uint8_t* known = nullptr;
  for (const StrongSite* site : gSites)
    if (!known && header.version == 2 && SameParams(site->params, header.params) &&
        std::memcmp(site->salt, header.salt, 16) == 0)
      known = site->KeyOf(password);
  if (known)
    std::memcpy(passwordKey, known, kKeySize);
  else if (!DeriveKey(password, header.salt, header.params, passwordKey, error))
    return false;
  bool unsealed = UnsealContentKey(header, headerBytes, passwordKey, contentKey);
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
         platform::GcmOpen(contentKey, nonce, headerBytes.data(), headerBytes.size(), bytes.data(), n, plain.data());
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
