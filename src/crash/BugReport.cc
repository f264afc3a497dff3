#include "crash/BugReport.h"

#include <cxxabi.h>

#include "platform/Desktop.h"
#include "platform/Mail.h"
#include "platform/Session.h"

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

namespace {

// Every line break as CR LF, whichever the text had.
std::string CrLfLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// The user's home folder, wherever it begins a path, as "~": the report
// says where the program lies without naming the user.
std::string HomeAsTilde(std::string text) {
  std::string home = platform::EnvironmentValue("HOME");
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.size() <= 1) return text;
  const std::string folder = home + "/";
  for (size_t at = 0; (at = text.find(folder, at)) != std::string::npos; at += 2)
    text.replace(at, folder.size(), "~/");
  return text;
}

}  // namespace

std::string MailtoBody(const std::string& fatalErrorText, const std::string& stackTrace) {
  const std::string body = HomeAsTilde(CrLfLines(fatalErrorText + "\r\n" + stackTrace));
  std::string encoded = UrlEncode(body);
  if (encoded.size() <= kMaxMailtoBody) return encoded;
  // Whole lines as far as they fit with the line that says where the rest is.
  const std::string tail = UrlEncode(std::string("\r\n") + kMailtoCutLine);
  std::string kept;
  size_t start = 0;
  for (;;) {
    size_t end = body.find("\r\n", start);
    std::string line = UrlEncode((start == 0 ? "" : "\r\n") +
                                 body.substr(start, end == std::string::npos ? end : end - start));
    if (kept.size() + line.size() + tail.size() > kMaxMailtoBody) break;
    kept += line;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return kept + tail;
}

std::string BugReportMailto(const std::string& fatalErrorText, const std::string& stackTrace) {
  return std::string("mailto:") + SupportAddress + "?Subject=" + UrlEncode(BugReportSubject) +
         "&body=" + MailtoBody(fatalErrorText, stackTrace);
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
