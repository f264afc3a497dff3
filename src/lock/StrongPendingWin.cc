// Placeholder, removed when the strong format reaches its cryptography
// through the platform interface: on Windows the strong format is refused
// with a clear message until then; every other format works.
#include <cstring>

#include "lock/StrongPayload.h"
#include "lock/StrongUnlock.h"

namespace lock {

namespace {
constexpr char kPending[] = "The strong format is not in this Windows build yet.";
}  // namespace

const char kWeakStrongPasswordWarning[] = "Warning: a password of fewer than 12 characters is weak.";

bool IsWeakStrongPassword(const std::string& password) { return password.size() < 12; }

bool TemplateUsesStrongFormat(const std::string& templateName) {
  (void)templateName;
  return false;
}

bool LooksLikeStrongPayload(std::string_view payload) {
  return payload.find(kStrongFormatName) != std::string_view::npos;
}

bool WriteStrongPayload(uint64_t, const std::string&, bool, std::string&,
                        const std::function<size_t(size_t, const uint8_t*&)>&, std::string& error) {
  error = kPending;
  return false;
}

bool OpenStrongPayloadInChunks(std::string_view, const std::string&,
                               const std::function<bool(const char*, size_t)>&, std::string& error) {
  error = kPending;
  return false;
}

}  // namespace lock
