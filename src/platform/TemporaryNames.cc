// What both platforms' Files code shares: the hidden names in flight, the
// kept names, and the removal of a file that is looked at under a hidden name
// first. Built by both builds; everything the system does goes through the
// routines of Files.h.
#include "platform/TemporaryNames.h"

#include <functional>
#include <mutex>
#include <set>

#include "platform/Files.h"

namespace platform {

namespace {

std::mutex InFlightLock;
std::set<std::string> InFlight;

// The file name alone: it is unique in this process, however the folder is
// spelled. A hidden name never holds either separator.
std::string NameOf(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

}  // namespace

void InFlightNames::Add(const std::string& path) {
  std::string name = NameOf(path);
  std::lock_guard<std::mutex> hold(InFlightLock);
  InFlight.insert(name);
  names_.push_back(name);
}

InFlightNames::~InFlightNames() {
  std::lock_guard<std::mutex> hold(InFlightLock);
  for (const std::string& name : names_) InFlight.erase(name);
}

bool IsInFlight(const std::string& name) {
  std::lock_guard<std::mutex> hold(InFlightLock);
  return InFlight.count(name) != 0;
}

std::string KeptName(const std::string& folder) {
  std::string name = TemporaryName(folder);
  return name.insert(folder.size() + sizeof kTemporaryPrefix - 1, "kept-");
}

bool RemoveFileIfAccepted(const std::string& path, const std::function<bool(const FileIdentity&)>& accept,
                          bool& refused, std::string& keptAt) {
  refused = false;
  keptAt.clear();
  // The name is moved aside first, so that what is looked at is the very
  // file that is then removed, whatever takes the name meanwhile.
  const std::string folder = FolderOf(path);
  InFlightNames inFlight;
  std::string temp = TemporaryName(folder);
  inFlight.Add(temp);
  if (!MoveFileNoReplace(path, temp)) return false;
  FileIdentity moved;
  const bool looked = GetPathIdentity(temp, moved);
  if (looked && accept(moved)) {
    if (DeleteFile(temp) || DeleteFile(temp)) return true;
    keptAt = temp;
    return false;
  }
  // Refused is no failure of the system's; a look that failed keeps its
  // reason through the moves that follow.
  if (looked) ClearLastFileError();
  const SavedFileError why = SaveFileError();
  refused = looked;
  if (MoveFileNoReplace(temp, path)) {
    RestoreFileError(why);
    return false;
  }
  // Another file took the name meanwhile: this one stays where nobody
  // removes it unasked.
  std::string kept = KeptName(folder);
  keptAt = MoveFileNoReplace(temp, kept) ? kept : temp;
  RestoreFileError(why);
  return false;
}

}  // namespace platform
