// The bug report that "Send bugreport..." mails: its texts, the hand-over to
// the user's mail program, and the mailto address used when no mail program
// takes it.
#pragma once

#include <string>

namespace crash {

// The mailed bug report: its subject, the line that opens its body and its
// one recipient (a build-time setting).
constexpr char BugReportSubject[] = "Orvane Sealdex bugreport";
constexpr char BugReportIntro[] = "The following error occurred:\r\n\r\n";
constexpr char SupportAddress[] = SEALDEX_SUPPORT_ADDRESS;

// Hands the mail to the user's mail program. True when no fallback is needed;
// false when the mail program could not take it (or anything raised).
bool SendBugReport(const std::string& subject, const std::string& body);
// BugReportIntro, the fatal-error text, an empty line, the stack-trace text.
std::string BugReportBody(const std::string& fatalErrorText, const std::string& stackTrace);
// "mailto:" SupportAddress "?Subject=" ... "&body=" MailtoBody: the fallback
// when no mail program takes the report.
std::string BugReportMailto(const std::string& fatalErrorText, const std::string& stackTrace);
// The mailto body: the fatal-error text, CR LF, the stack-trace text, with
// every line break as CR LF and the home folder as "~", escaped. At most
// kMaxMailtoBody characters (mail programs and desktops cut or refuse longer
// addresses): whole lines as far as they fit, then kMailtoCutLine.
constexpr size_t kMaxMailtoBody = 2000;
constexpr char kMailtoCutLine[] = "(cut here: the whole trace is in the log named above)";
std::string MailtoBody(const std::string& fatalErrorText, const std::string& stackTrace);

// What "Send bugreport..." does: SendBugReport, and on false the mailto
// address opened by the desktop. Never throws.
void MailBugReport(const std::string& fatalErrorText, const std::string& stackTrace);

// Escapes every byte but ! $ ' ( ) * digits @ A-Z a-z as %XX (capitals): a
// blank, "&", "=", "#" or any other byte that could end or change a URI (or
// is not allowed in one, as the double quote) never stands for itself.
std::string UrlEncode(const std::string& text);

}  // namespace crash
