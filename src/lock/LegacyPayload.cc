#include "lock/LegacyPayload.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/Paths.h"

namespace lock {

namespace {

constexpr char kTextOpening[] = " <html><body><pre>";
constexpr char kTextClosing[] = "</pre></body></html>";

// Writes the payload line by line. The key position runs on across all
// lines. It is as wide as the password, so that every byte of a password of
// any length takes its turn.
class PayloadWriter {
 public:
  PayloadWriter(const std::string& password, std::string& payload) : payload_(payload) {
    uint8_t check = 0;
    for (char c : password) check ^= static_cast<uint8_t>(c);
    // The key stream (each password byte XOR the mask) repeats with the
    // password's length; it is laid out several times over so that the
    // inner loop runs long stretches without wrapping.
    size_t copies = (kMinKeyRun + password.size() - 1) / password.size();
    for (size_t i = 0; i < copies; ++i)
      for (char c : password) key_.push_back(static_cast<uint8_t>(c) ^ kPayloadMask);
    payload_ += '\'';
    payload_ += kPayloadHexDigits[check >> 4];
    payload_ += kPayloadHexDigits[check & 15];
    payload_ += "',";
    payload_ += base::LineBreak;
  }

  void BeginLine() { line_length_ = 0; }

  // Enciphers `n` bytes into the current line: v = P[k] ^ b ^ M, written in
  // its form. Both digits of a form are stored and the line advances by the
  // form's length, which keeps the loop free of branches but the key's wrap.
  void Encipher(const uint8_t* bytes, size_t n) {
    char* out = line_.data() + line_length_;
    while (n > 0) {
      size_t run = std::min(n, key_.size() - k_);
      out = WriteEncipheredForms(bytes, key_.data() + k_, run, out);
      bytes += run;
      n -= run;
      k_ += run;
      if (k_ == key_.size()) k_ = 0;
    }
    line_length_ = static_cast<size_t>(out - line_.data());
  }

  void EndLine() {
    payload_ += '\'';
    payload_.append(line_.data(), line_length_);
    payload_ += "',";
    payload_ += base::LineBreak;
  }

  void EncipherLine(const char* text) {
    BeginLine();
    Encipher(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    EndLine();
  }

  // Turns the final "," and line break into ");" and a line break.
  void Finish() {
    payload_.resize(payload_.size() - (base::LineBreak.size() + 1));
    payload_ += ");";
    payload_ += base::LineBreak;
  }

 private:
  static constexpr size_t kMinKeyRun = 256;
  std::string& payload_;
  std::vector<uint8_t> key_;  // the password's bytes, each XOR the mask, repeated
  size_t k_ = 0;
  std::vector<char> line_ = std::vector<char>(2 * static_cast<size_t>(std::max(base::LineLength, 20)) + 1);
  size_t line_length_ = 0;
};

size_t PayloadCapacity(uint64_t sourceBytes) {
  uint64_t lines = sourceBytes / static_cast<uint64_t>(base::LineLength) + 4;
  return static_cast<size_t>(2 * sourceBytes + lines * (3 + base::LineBreak.size()) + 8);
}

}  // namespace

bool WriteLegacyPayload(uint64_t size, const std::string& password, bool wrapAsText, std::string& payload,
                        const PayloadSource& next) {
  payload.clear();
  payload.reserve(PayloadCapacity(size + (wrapAsText ? 38 : 0)));
  PayloadWriter writer(password, payload);
  if (wrapAsText) writer.EncipherLine(kTextOpening);
  for (uint64_t at = 0; at < size;) {
    writer.BeginLine();
    uint64_t lineEnd = std::min(size, at + static_cast<uint64_t>(base::LineLength));
    while (at < lineEnd) {
      const uint8_t* bytes = nullptr;
      size_t n = next(static_cast<size_t>(lineEnd - at), bytes);
      if (n == 0) return false;
      writer.Encipher(bytes, n);
      at += n;
    }
    writer.EndLine();
  }
  if (wrapAsText) writer.EncipherLine(kTextClosing);
  writer.Finish();
  return true;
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
