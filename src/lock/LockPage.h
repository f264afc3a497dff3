// The lock operation: the page is kept in a backup file, the template is put
// in its place, and the page's bytes, enciphered with the password, are
// written between the template's markers as JavaScript string literals.
#pragma once

#include <cstdint>
#include <string>

// The mask M of the payload format, shared with every template's decoder.
constexpr uint8_t kPayloadMask = 0x6B;

// The entry of the lock. A page named "*.txt" is renamed to "*.txt.html" and
// wrapped as text. Shows its own messages; true when the page was locked.
bool LockPageFile(const std::string& templateName, const std::string& backupPath,
                  const std::string& pagePath, const std::string& password);

// The lock proper, for a page that already carries its final name.
bool LockPage(const std::string& templateName, const std::string& backupPath,
              const std::string& pagePath, const std::string& password, bool wrapAsText);

// The written form of one enciphered byte: its own character, or two
// upper-case hexadecimal digits (never an apostrophe, backslash or lone digit).
std::string EncodePayloadByte(uint8_t v);

// Builds the whole payload for `source` (the page's bytes): the check line,
// the opening line of a text page, one line per LineLength bytes, the closing
// line, ending in "');" and LineBreak.
std::string BuildPayload(const std::string& source, const std::string& password, bool wrapAsText);

// Copies the files and subfolders of `templateDir` (ending in "/") into the
// folder of `pagePath`; the template's top-level "index.html" takes the page's
// file name.
void InstallTemplate(const std::string& templateDir, const std::string& pagePath);
