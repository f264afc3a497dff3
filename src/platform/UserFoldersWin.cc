#include "platform/UserFolders.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/WideText.h"

namespace platform {

std::string UserStateFolder() {
  // Windows' place for a user's state on this machine: the local
  // application data folder (not carried along with a roaming profile).
  wchar_t* path = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path)) || !path) {
    if (path) ::CoTaskMemFree(path);
    return std::string();
  }
  std::string folder = Narrow(path, wcslen(path));
  ::CoTaskMemFree(path);
  std::replace(folder.begin(), folder.end(), '\\', '/');
  if (folder.empty()) return folder;
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace platform
