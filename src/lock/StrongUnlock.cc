#include "lock/StrongUnlock.h"

#include <cstring>
#include <vector>

#include "base/Paths.h"
#include "lock/LockPage.h"
#include "platform/Files.h"

namespace lock {

bool LooksLikeStrongPayload(std::string_view payload) {
  // 'base64',CR LF ... 'base64');CR LF, the first literal opening with the
  // format's name: the shipped template's own preview is a list of literals
  // too, and an unfilled template must not pass for a locked page.
  auto isBase64 = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  };
  size_t at = 0;
  bool first = true;
  while (at < payload.size()) {
    if (payload[at] != '\'') return false;
    size_t close = payload.find('\'', at + 1);
    if (close == std::string_view::npos || close == at + 1) return false;
    std::string_view literal = payload.substr(at + 1, close - at - 1);
    for (char c : literal)
      if (!isBase64(c)) return false;
    if (first) {
      // Twelve base64 characters are nine bytes, the name's eight first.
      std::vector<uint8_t> name;
      if (literal.size() < 12 || !DecodeBase64(literal.substr(0, 12), name) || name.size() != 9 ||
          std::memcmp(name.data(), kStrongFormatName, sizeof kStrongFormatName - 1) != 0)
        return false;
      first = false;
    }
    std::string_view rest = payload.substr(close + 1);
    if (rest == ");\r\n") return true;
    if (rest.substr(0, 3) != ",\r\n") return false;
    at = close + 4;
  }
  return false;
}

bool TemplateUsesStrongFormat(const std::string& templateName) {
  // Read as the lock reads it: the declaration counts before the marker.
  std::string head;
  if (!platform::ReadWholeFile(base::TemplatesDir + templateName + "/index.html", head)) return false;
  size_t begin = head.find("//Page Begin");
  if (begin == std::string::npos) return false;
  head.resize(begin);
  std::optional<std::string> name = DeclaredPayloadFormat(head);
  return name && *name == kStrongFormatName;
}

}  // namespace lock
