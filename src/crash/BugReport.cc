#include "crash/BugReport.h"

#include <cxxabi.h>

#include "platform/Desktop.h"
#include "platform/Mail.h"

namespace crash {

bool SendBugReport(const std::string& subject, const std::string& body) {
  try {
    return platform::ComposeMail(SupportAddress, subject, body);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return false;
  }
}

std::string BugReportBody(const std::string& fatalErrorText, const std::string& stackTrace) {
  return BugReportIntro + fatalErrorText + "\r\n\r\n" + stackTrace;
}

std::string BugReportMailto(const std::string& fatalErrorText, const std::string& stackTrace) {
  return std::string("mailto:") + SupportAddress + "?Subject=" + UrlEncode(BugReportSubject) +
         "&body=" + UrlEncode(fatalErrorText + "\r\n" + stackTrace);
}

void MailBugReport(const std::string& fatalErrorText, const std::string& stackTrace) {
  try {
    if (!SendBugReport(BugReportSubject, BugReportBody(fatalErrorText, stackTrace)))
      platform::OpenWithDesktop(BugReportMailto(fatalErrorText, stackTrace));
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

std::string UrlEncode(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    // "#" would end the address (everything after it is a fragment the mail
    // program never sees) and a double quote is not allowed in an address:
    // neither may pass unescaped, whatever the older rule let through.
    bool plain = b == 0x21 || b == 0x24 || (b >= 0x27 && b <= 0x2A) ||
                 (b >= 0x30 && b <= 0x39) || (b >= 0x40 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A);
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kDigits[b >> 4];
      encoded += kDigits[b & 0xF];
    }
  }
  return encoded;
}

}  // namespace crash
