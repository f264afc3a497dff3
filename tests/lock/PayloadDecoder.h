// A reader of locked pages for the tests, written from the payload format
// rather than from the writer: it takes the list between the markers apart
// and deciphers it with a password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lock/LockPage.h"

namespace payload_test {

struct Payload {
  std::vector<std::string> literals;  // the string literals, in order
  std::string tail;                   // what follows the last literal
};

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// Splits "'..',\r\n'..');\r\n" into its literals.
inline Payload SplitPayload(const std::string& text) {
  Payload p;
  size_t at = 0;
  while (at < text.size() && text[at] == '\'') {
    size_t close = text.find('\'', at + 1);
    p.literals.push_back(text.substr(at + 1, close - at - 1));
    size_t next = text.find('\'', close + 1);
    if (next == std::string::npos) {
      p.tail = text.substr(close + 1);
      break;
    }
    at = next;
  }
  return p;
}

// The values that one literal's written forms stand for.
inline std::vector<uint8_t> ReadForms(const std::string& literal) {
  std::vector<uint8_t> values;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (IsHexDigit(literal[i])) {
      values.push_back(static_cast<uint8_t>(HexValue(literal[i]) * 16 + HexValue(literal[i + 1])));
      ++i;
    } else {
      values.push_back(static_cast<uint8_t>(literal[i]));
    }
  }
  return values;
}

// Deciphers literals 2 to the last with the password, its bytes in turn.
inline std::string Decipher(const Payload& p, const std::string& password) {
  std::string out;
  size_t k = 0;
  for (size_t i = 1; i < p.literals.size(); ++i)
    for (uint8_t v : ReadForms(p.literals[i])) {
      out += static_cast<char>(static_cast<uint8_t>(password[k]) ^ v ^ lock::kPayloadMask);
      k = (k + 1) % password.size();
    }
  return out;
}

// Deciphers into `page` what a locked page holds; false when it has no
// complete payload between its markers.
inline bool UnlockPage(const std::string& lockedPage, const std::string& password, std::string& page) {
  size_t begin = lockedPage.find("//Page Begin\r\n");
  size_t end = lockedPage.find("//Page End");
  if (begin == std::string::npos || end == std::string::npos || end < begin + 14) return false;
  Payload p = SplitPayload(lockedPage.substr(begin + 14, end - begin - 14));
  if (p.tail != ");\r\n" || p.literals.empty()) return false;
  page = Decipher(p, password);
  return true;
}

}  // namespace payload_test
