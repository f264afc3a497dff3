// Where reading locked pages meets the strong payload format. The format's
// own reader is one call away; these two functions are the whole of what
// the unlock and the site lock need from it.
#pragma once

#include <string>
#include <string_view>

// The name a template declares for the strong format.
constexpr char kStrongFormatName[] = "strong-1";

// Opens a strong payload text (the bytes between the markers) with the
// password; false with a reason on a wrong password or any damage.
bool OpenStrongPayloadText(std::string_view payload, const std::string& password, std::string& page,
                           std::string& error);

// True when the text between the markers of a page whose template declares
// the strong format reads as a filled payload (without the password): a list
// of string literals, one per line, closed by ");".
bool LooksLikeStrongPayload(std::string_view payload);
