#include "lock/StrongUnlock.h"

bool OpenStrongPayloadText(std::string_view payload, const std::string& password, std::string& page,
                           std::string& error) {
  // The strong format's reader is linked in here when it joins the build:
  //   return OpenStrongPayload(payload, password, page, error);
  (void)payload;
  (void)password;
  page.clear();
  error = std::string("This build of Sealdex cannot open pages of the format \"") + kStrongFormatName + "\".";
  return false;
}

bool LooksLikeStrongPayload(std::string_view payload) {
  // 'literal',CR LF ... 'literal');CR LF, with no apostrophe or backslash
  // inside a literal; what the literals hold is the format's own business.
  size_t at = 0;
  bool any = false;
  while (at < payload.size()) {
    if (payload[at] != '\'') return false;
    size_t close = payload.find('\'', at + 1);
    if (close == std::string_view::npos) return false;
    if (payload.substr(at + 1, close - at - 1).find('\\') != std::string_view::npos) return false;
    any = true;
    std::string_view rest = payload.substr(close + 1);
    if (rest == ");\r\n") return any;
    if (rest.substr(0, 3) != ",\r\n") return false;
    at = close + 4;
  }
  return false;
}
