// The strong payload format: the page sealed with AES-256-GCM under a random
// content key, and that key sealed under a key derived from a password with
// Argon2id. Written between the same two marker lines as the XOR payload, as
// a list of string literals holding base64 text, so a template that declares
// this format keeps the same marker rules. Two versions; the lock writes the
// second, the openers read both. All numbers are big-endian.
//
// "strong-2" (several passwords; one key per password for a whole site):
//   0   8  "strong-2"
//   8   4  Argon2id memory in KiB
//   12  4  Argon2id passes
//   16  4  Argon2id lanes
//   20  16 site salt (the same on every page of a site)
//   36  16 site identity (the same on every page of a site)
//   52  4  days a browser may remember the site's key (0: until Forget)
//   56  4  chunk size (page bytes per chunk)
//   60  8  page size (bytes sealed, text wrapping included)
//   68  7  chunk nonce prefix
//   75  1  number of passwords n, 1 to 64
//   76  n * 60  one slot per password: a 12-byte nonce, then the content key
//          sealed under that password's key (32 bytes + 16-byte tag) with the
//          header's first 76 bytes as associated data
// A password's key is Argon2id(password as UTF-8, site salt, the header's
// cost), 32 bytes; an opener derives once and tries every slot.
//
// "strong-1" (one password per page):
//   0   8  "strong-1"
//   8   4  Argon2id memory in KiB
//   12  4  Argon2id passes
//   16  4  Argon2id lanes
//   20  16 salt
//   36  4  chunk size (page bytes per chunk)
//   40  8  page size (bytes sealed, text wrapping included)
//   48  7  chunk nonce prefix
//   55  12 key nonce
//   67  48 content key sealed under the password key (32 bytes + 16-byte tag),
//          the header's first 67 bytes as associated data
//
// In both, after the header's literal, one literal run per chunk: chunk i
// sealed under the content key with the nonce prefix, then i as 4 bytes
// big-endian, then 1 for the last chunk and 0 before it, and the whole header
// as associated data. An empty page is one empty chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lock {

// What a template states in its index.html to get the format the lock
// writes; pages of the first version declare kStrongFormatV1Name.
constexpr char kStrongFormatName[] = "strong-2";
constexpr char kStrongFormatV1Name[] = "strong-1";
// True for the name of either version.
bool IsStrongFormatName(std::string_view name);

constexpr size_t kMaxStrongPasswords = 64;
constexpr uint32_t kDefaultRememberDays = 30;
// The longest remembering a lock writes (ten years).
constexpr uint32_t kMaxRememberDays = 3650;

// The cost of the password key and the chunking, as stored in the header.
// The defaults are DefaultStrongParams(); these are the first version's.
struct StrongParams {
  uint32_t memoryKiB = 24 * 1024;
  uint32_t passes = 10;
  uint32_t lanes = 1;
  uint32_t chunkSize = 1 << 20;
};

// True when an opener takes these parameters: what a lock writes, with room
// for defaults raised for some years, and no more, so that a forged header
// cannot keep a program or a browser tab busy for long (at most 256 MiB, 64
// passes, 1 GiB of memory passes in all, 16 lanes, 16 MiB chunks).
bool StrongParamsAccepted(const StrongParams& params);
// The reason given for a header whose parameters are refused.
extern const char kStrongParamsRefused[];

// The parameters new locks get (bench/lock/StrongBench.cc and
// bench/templates/StrongBench.js measure them); a stored page carries its
// own, so raising these later breaks no page.
StrongParams DefaultStrongParams();

// The keys of a site: the passwords, the salt and identity all its pages
// share, and each password's key, derived once. Wiped when it goes.
struct StrongSite {
  StrongParams params = {};
  uint8_t salt[16] = {};
  uint8_t identity[16] = {};
  uint32_t rememberDays = kDefaultRememberDays;
  std::vector<std::string> passwords;
  std::vector<std::array<uint8_t, 32>> keys;  // keys[i] is the key of passwords[i]

  StrongSite() = default;
  StrongSite(const StrongSite&) = delete;
  StrongSite& operator=(const StrongSite&) = delete;
  ~StrongSite();
  // The key of `password` when it is one of the site's, else null.
  const uint8_t* KeyOf(const std::string& password) const;
};

// A new site for `passwords` (1 to 64, none empty): a random salt and
// identity, the default parameters and one derivation per password.
bool MakeStrongSite(const std::vector<std::string>& passwords, uint32_t rememberDays, StrongSite& site,
                    std::string& error);

// Takes the identity, salt and parameters of the site of an existing page
// (its payload text, of the second version) when every one of `passwords`
// opens it: true then, with the keys derived once. False when one does not
// or the payload is not such a page (`site` is then to be made anew).
bool JoinStrongSite(std::string_view payload, const std::vector<std::string>& passwords, uint32_t rememberDays,
                    StrongSite& site);

// While one lives, a password of its site opens that site's pages without a
// derivation of its own, and when `sealing`, the strong payloads this
// process writes are sealed for its site. Scopes nest; they are made and
// ended on one thread while no lock runs on another.
class StrongSiteScope {
 public:
  explicit StrongSiteScope(const StrongSite& site, bool sealing = true);
  ~StrongSiteScope();
  StrongSiteScope(const StrongSiteScope&) = delete;
  StrongSiteScope& operator=(const StrongSiteScope&) = delete;

 private:
  const StrongSite* site_;
  const StrongSite* previousSealing_;
};
// The site that payloads are sealed for, or null.
const StrongSite* CurrentStrongSite();

// The random values of one page of the second version.
struct StrongPageRandom {
  uint8_t chunkNoncePrefix[7];
  uint8_t contentKey[32];
  uint8_t keyNonces[kMaxStrongPasswords][12];
};
bool DrawStrongPageRandom(StrongPageRandom& random);

// The payload text of the second version for `site`, with explicit random
// values (tests pass fixed ones to reproduce known answers).
bool WriteStrongSitePayload(uint64_t size, const StrongSite& site, bool wrapAsText, const StrongPageRandom& random,
                            std::string& payload, const std::function<size_t(size_t, const uint8_t*&)>& next,
                            std::string& error);

// The random values of one lock of the first version. Normally drawn from the system's generator;
// tests pass fixed ones to reproduce known answers.
struct StrongRandom {
  uint8_t salt[16];
  uint8_t chunkNoncePrefix[7];
  uint8_t keyNonce[12];
  uint8_t contentKey[32];
};

// Fills `random` from OpenSSL's generator; false when it cannot.
bool DrawStrongRandom(StrongRandom& random);

// The text that goes between the marker lines for `size` page bytes (text
// pages wrapped as the XOR writer wraps them when `wrapAsText`), in the
// second version: for the site in effect, or else for a new site of this one
// page and `password`. `next(max,
// bytes)` delivers the next 1..max bytes at `bytes` and returns how many, 0 on
// a read error (result false then).
bool WriteStrongPayload(uint64_t size, const std::string& password, bool wrapAsText,
                        std::string& payload,
                        const std::function<size_t(size_t, const uint8_t*&)>& next,
                        std::string& error);

// A page of the first version, with explicit parameters and random values
// (the lock no longer writes it; tests and the bench do).
bool WriteStrongPayloadWith(uint64_t size, const std::string& password, bool wrapAsText,
                            const StrongParams& params, const StrongRandom& random,
                            std::string& payload,
                            const std::function<size_t(size_t, const uint8_t*&)>& next,
                            std::string& error);

// Opens a strong payload text of either version (the bytes between the markers), handing the
// page's bytes to `sink` a chunk at a time, each only after its
// authentication; false with a reason on a wrong password or any damage,
// which may come after earlier chunks were handed on, and false with no
// reason when `sink` returns false. Holds one chunk, never the page.
bool OpenStrongPayloadInChunks(std::string_view payload, const std::string& password,
                               const std::function<bool(const char* data, size_t size)>& sink, std::string& error);
// The same into `page`, which is empty after a failure.
bool OpenStrongPayload(std::string_view payload, const std::string& password, std::string& page,
                       std::string& error);

// Strict base64 into `out`: only the canonical text of some bytes is
// accepted, so no character of a payload can change without its bytes
// changing too.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out);

// A password that the strong format cannot make safe: fewer than 12
// characters (counted as UTF-8 characters, not bytes).
bool IsWeakStrongPassword(const std::string& password);

// The warning for such a password, for standard error and the wizard.
extern const char kWeakStrongPasswordWarning[];

}  // namespace lock
