// Where the rest of the program meets the strong payload format: what the
// unlock and the site lock need to read its pages, and what the batch mode
// and the wizard need to know of a template that uses it.
#pragma once

#include <string>
#include <string_view>

#include "lock/StrongPayload.h"

namespace lock {

// True when the text between the markers of a page whose template declares
// the strong format reads as a filled payload (without the password): a list
// of string literals, one per line, closed by ");".
bool LooksLikeStrongPayload(std::string_view payload);

// True when the template `templateName` (a folder under the templates
// folder) declares the strong format before its "//Page Begin" marker; false
// for any other template, and for one that is missing or unreadable.
bool TemplateUsesStrongFormat(const std::string& templateName);

}  // namespace lock
