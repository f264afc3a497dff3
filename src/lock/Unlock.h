// The way back from a locked page: the payload between the template's
// markers is found, its format recognised from the template's declaration
// and deciphered with the password. Also the check that a lock really holds
// the page it was given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lock/LegacyPayload.h"
#include "platform/Files.h"

namespace lock {

// True when `path` holds a filled template: "//Page Begin" and "//Page End"
// where the lock puts them and, between them, a payload of a known format
// that reads as one. Needs no password; an unfilled template is not locked.
bool IsLockedPage(const std::string& path);

// The same question for a file the caller holds open, read from its start,
// with a third answer: a file that could not be read (the reason in `error`,
// which names `path`) is neither a locked page nor a plain one.
enum class LockedState { kPlain, kLocked, kUnreadable };
LockedState LockedStateOf(platform::FileHandle file, const std::string& path, std::string& error);

// Deciphers the locked page at `lockedPath`: `page` receives the bytes the
// lock enciphered (a text page still wrapped in its <pre> lines). False with
// a reason in `error` for a wrong password, a file that is no locked page, a
// damaged payload or a read error.
bool OpenLockedPage(const std::string& lockedPath, const std::string& password, std::string& page,
                    std::string& error);

// The original file of a locked page: OpenLockedPage's bytes, and for a
// text page (named "*.txt.html", its bytes wrapped as the lock wraps text)
// the text alone.
bool UnlockPage(const std::string& lockedPath, const std::string& password, std::string& original,
                std::string& error);

// Writes the original of `lockedPath` to `outputPath` as a whole (never a
// part of it under that name), with the locked page's permissions (and its
// owner and group where the system allows). An existing ordinary output file
// is replaced only after the lock's own question is answered Yes; a link to
// one is written where it leads and stays a link. Refused before anything is
// written: an output that is not an ordinary file, and an output that is the
// locked page itself under any name. Shows its own messages; true when the
// file was written.
bool UnlockPageFile(const std::string& lockedPath, const std::string& outputPath, const std::string& password);

// True when the locked page opens with `password` to exactly the bytes of
// `originalPath` (for a text page, its text). Both files are read from the
// disk as they stream past, never held whole. False with the reason, such as
// the first byte where they differ, in `error`.
bool VerifyLockedPage(const std::string& lockedPath, const std::string& originalPath, const std::string& password,
                      std::string& error);

// For the lock that has just written a page in the strong format and read it
// back as it was written: true when `payload`, the text it wrote between the
// markers, opens with `password` to exactly the bytes of `original` (an open
// file, read from its start: its file offset moves). Only the form the lock
// wrote counts: with `wrappedAsText`, the text wrapped as the lock wraps a
// text, else the bytes as they are, never one taken for the other. False
// with the reason in `error`, which names the locked page and the original
// by `lockedPath` and `originalPath`.
bool StrongPayloadOpensTo(std::string_view payload, const std::string& password, platform::FileHandle original,
                          bool wrappedAsText, const std::string& lockedPath, const std::string& originalPath,
                          std::string& error);

}  // namespace lock
