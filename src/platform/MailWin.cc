// Handing a prepared mail to the user's mail program through Simple MAPI,
// loaded from MAPI32.DLL at run time: a system without it has no mail
// program to hand the mail to.
#include <windows.h>
#include <mapi.h>

#include <string>

#include "platform/Mail.h"
#include "platform/WideText.h"

namespace platform {

namespace {

// Simple MAPI takes texts in the system's ANSI code page.
std::string ToAnsi(const std::string& utf8) {
  if (utf8.empty()) return utf8;
  const std::wstring wide = Widen(utf8);
  const int wideSize = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), wideSize, ansi.data(), size, nullptr, nullptr);
  return ansi;
}

// MAPISendMail's result; 1 (the user's cancel) when the system has no
// Simple MAPI library or the library has no MAPISendMail.
ULONG SendMail(const std::string& address, const std::string& subject, const std::string& body) {
  HMODULE mapi = LoadLibraryW(L"MAPI32.DLL");
  if (mapi == nullptr) return MAPI_USER_ABORT;
  auto send = reinterpret_cast<LPMAPISENDMAIL>(
      reinterpret_cast<void*>(GetProcAddress(mapi, "MAPISendMail")));
  ULONG result = MAPI_USER_ABORT;
  if (send != nullptr) {
    std::string to = ToAnsi(address);
    std::string ansiSubject = ToAnsi(subject);
    std::string ansiBody = ToAnsi(body);
    MapiRecipDesc recipient{};
    recipient.ulRecipClass = MAPI_TO;
    recipient.lpszAddress = to.data();
    MapiMessage message{};
    message.lpszSubject = ansiSubject.data();
    message.lpszNoteText = ansiBody.data();
    message.nRecipCount = 1;
    message.lpRecips = &recipient;
    result = send(0, 0, &message, MAPI_DIALOG, 0);
  }
  FreeLibrary(mapi);
  return result;
}

}  // namespace

bool ComposeMail(const std::string& address, const std::string& subject, const std::string& body) {
  ULONG result = SendMail(address, subject, body);
  return result == SUCCESS_SUCCESS || result == MAPI_USER_ABORT;
}

}  // namespace platform
