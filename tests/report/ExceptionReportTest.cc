// The texts of the report (stack trace, log entry, fatal-error text, mail and
// mailto address) and the handler's two ways out: the dialog, and the
// standard message for a failed assertion.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "TestSupport.h"
#include "crash/CallFrameInfo.h"
#include "crash/ErrorDialog.h"
#include "crash/ExceptionReport.h"
#include "crash/Exceptions.h"
#include "crash/LIPrgInt.h"
#include "crash/LIUtils.h"
#include "crash/RaiseHook.h"
#include "crash/StackCapture.h"
#include "platform/Files.h"
#include "platform/SignalsHandOff.h"

namespace crash {

using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {


std::string Hex(uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.8" PRIXPTR, value);
  return text;
}

// The thread's latest raise as its capture would leave it: (address, depth)
// pairs, the depths rising one by one after the first.
void SetTrace(const std::vector<std::pair<uintptr_t, uintptr_t>>& entries) {
  StackTraceList list{};
  for (const auto& [address, depth] : entries) {
    list.Entries[list.Count].Address = address;
    list.Entries[list.Count].Depth = depth;
    ++list.Count;
  }
  ListToAddressTrace(list, RaiseTrace);
}

// Line information of one unit "Main" (offsets 0x100 to 0x400) with one
// routine "LockPage" (0x100 to 0x300) in "Main.cc": line 7 starts at 0x100,
// line 8 at 0x180, line 9 at 0x1C0 (up to 0x200).
std::vector<uint8_t> SampleLineInfo() {
  std::vector<uint8_t> d;
  auto u32 = [&d](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto name = [&d](const std::string& s) {
    d.push_back(static_cast<uint8_t>(s.size()));
    for (size_t k = 1; k <= s.size(); ++k)
      d.push_back(static_cast<uint8_t>(s[k - 1] ^ static_cast<uint8_t>(kNameBase + k)));
  };
  auto line = [&](int16_t lineDelta, uint32_t offsetDelta) {
    d.push_back(kLongLineRecord);
    d.push_back(static_cast<uint8_t>(lineDelta));
    d.push_back(static_cast<uint8_t>(lineDelta >> 8));
    u32(offsetDelta);
  };
  u32(1), u32(1), u32(3), u32(0);          // units, routines, line records, unused
  u32(0x100), name("Main"), u32(0x400);    // unit table
  name("LockPage"), d.push_back(0x81), d.push_back(0x00);  // starts at 0x100
  name(""), d.push_back(0x82), d.push_back(0x00);          // 0x200 long
  d.push_back(kSourceFileRecord), name("Main.cc");
  line(7, 0x100), line(1, 0x80), line(1, 0x40);
  return d;
}

class ExceptionReportTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = RaiseTrace;
    SetExceptionLogPath(dir_ / "sealdex.ERR");
    env_.Set("XDG_STATE_HOME", (dir_ / "state").c_str());
  }
  void TearDown() override {
    SetExceptionLogPath("");
    ReleaseLineInfo();
    RaiseTrace = saved_;
  }
  TempDir dir_;
  ScopedEnv env_;
  AddressTrace saved_;
};

TEST_F(ExceptionReportTest, TraceWithLineInformationTakesLongAndShortLines) {
  UseLineInfoData(SampleLineInfo());
  uintptr_t origin = LogicalOrigin();
  // The same address as a fault address (looked up as it is) and as a return
  // address (looked up one byte before, in the line of the call); then an
  // address in no unit.
  SetTrace({{origin + 0x180, 0}, {origin + 0x180, 4}, {origin + 0x1000, 5}});
  EXPECT_EQ(FormatStackTrace(),
            "Stack trace:\r\n"
            "Physical Logical  Unit  (######) Routine\r\n" +
                Hex(origin + 0x180) + " 00000180 Main.cc (    8) Main.LockPage\r\n" +
                Hex(origin + 0x180) + " 00000180 Main.cc (    7) Main.LockPage\r\n" +
                Hex(origin + 0x1000) + " 00001000 .");
  SetTrace({});
  EXPECT_EQ(FormatStackTrace(), "Stack trace:\r\nPhysical Logical  Unit  (######) Routine");
}

TEST_F(ExceptionReportTest, TraceWithoutLineInformationSaysSo) {
  ReleaseLineInfo();  // and this test program has no file of its own
  SetTrace({{0xABC, 0}, {0x12345678ABCDull, 1}});
  EXPECT_EQ(FormatStackTrace(),
            "(NO RTLI AVAILABLE!)\r\nStack trace:\r\n"
            "Physical Logical  Unit  (######) Routine\r\n"
            "00000ABC " + Hex(LogicalAddress(0xABC)) + " .\r\n"
            "12345678ABCD " + Hex(LogicalAddress(0x12345678ABCDull)) + " .");
  SetTrace({});
  EXPECT_EQ(FormatStackTrace(),
            "(NO RTLI AVAILABLE!)\r\nStack trace:\r\nPhysical Logical  Unit  (######) Routine");
}

TEST_F(ExceptionReportTest, LogEntriesAreAppendedEachOpenedByAnEmptyLine) {
  std::string path = dir_ / "sealdex.ERR";
  EXPECT_EQ(WriteExceptionLog("EFirst", "first message", "Stack trace:\r\nT1"), path);
  EXPECT_EQ(WriteExceptionLog("std::runtime_error", "second", "Stack trace:\r\nT2"), path);
  std::string log = ReadFile(path);
  std::string in = "In " + platform::ProgramPath() + "\r\n";
  size_t second = log.find("\r\n\r\n") + 2;
  ASSERT_NE(second, std::string::npos + 2);
  std::string first = log.substr(0, second), next = log.substr(second);
  for (const auto& [entry, tail] :
       {std::pair{first, "Exception: EFirst\r\n" + in + "first message\r\nStack trace:\r\nT1\r\n"},
        std::pair{next,
                  "Exception: std::runtime_error\r\n" + in + "second\r\nStack trace:\r\nT2\r\n"}}) {
    ASSERT_EQ(entry.substr(0, 2), "\r\n");
    size_t dateEnd = entry.find("\r\n", 2);
    EXPECT_GT(dateEnd, 2u) << "a date and time line";
    EXPECT_EQ(entry.substr(dateEnd + 2), tail);
  }
  EXPECT_EQ(second, first.size());
  EXPECT_FALSE(testing_support::Exists(dir_ / "state"));
}

TEST_F(ExceptionReportTest, ALogThatCannotBeWrittenGoesToTheUsersStateFolderOrIsNamedLost) {
  SetExceptionLogPath(dir_ / "no-such-folder/sealdex.ERR");
  std::string fallback = dir_ / "state/sealdex/sealdex.ERR";
  EXPECT_EQ(FallbackExceptionLogPath(), fallback);
  EXPECT_EQ(WriteExceptionLog("E", "m", "t"), fallback);
  EXPECT_NE(ReadFile(fallback).find("\r\nException: E\r\n"), std::string::npos);

  env_.Set("XDG_STATE_HOME", "/dev/null/state");
  EXPECT_EQ(WriteExceptionLog("E", "m", "t"), "");
  env_.Set("XDG_STATE_HOME", nullptr);
  env_.Set("HOME", (dir_ / "home").c_str());
  EXPECT_EQ(FallbackExceptionLogPath(), dir_ / "home/.local/state/sealdex/sealdex.ERR");
}

TEST(ReportTexts, FatalErrorTextHasItsFourLines) {
  EXPECT_EQ(FatalErrorText("Invalid data type for ''", "QPushButton", "ERegistryException",
                           "/opt/sealdex/sealdex.ERR"),
            "An application fatal error has occurred!\n"
            "Exception: Invalid data type for ''\n"
            "Sent by: QPushButton (ERegistryException)\n"
            "The exception has been logged to /opt/sealdex/sealdex.ERR");
  EXPECT_EQ(FatalErrorText("m", "", "E", "/x.ERR", /*logged=*/false),
            "An application fatal error has occurred!\nException: m\nSent by:  (E)\n"
            "The exception could not be logged to /x.ERR");
}

// A sender of our own: Qt names it with its namespace.
class NamespacedSender : public QObject {
  Q_OBJECT
};

TEST(ReportTexts, ClassNamesOfExceptionsAndSenders) {
  struct Local : std::logic_error {
    using std::logic_error::logic_error;
  };
  EXPECT_EQ(ExceptionClassName(ERegistryException("x")), "ERegistryException");
  EXPECT_EQ(ExceptionClassName(EDivByZero("x")), "EDivByZero");
  EXPECT_EQ(ExceptionClassName(std::runtime_error("x")), "std::runtime_error");
  EXPECT_EQ(ExceptionClassName(std::out_of_range("x")), "std::out_of_range");
  EXPECT_NE(ExceptionClassName(Local("x")).find("Local"), std::string::npos);

  QPushButton button;
  EXPECT_EQ(SenderClassName(&button), "QPushButton");
  EXPECT_EQ(SenderClassName(nullptr), "QApplication");  // the application object
  // The report names the class alone, as for a sender of the toolkit's.
  NamespacedSender ours;
  ASSERT_STREQ(ours.metaObject()->className(), "crash::NamespacedSender");
  EXPECT_EQ(SenderClassName(&ours), "NamespacedSender");
}

TEST(ReportTexts, UrlEncodeKeepsOnlyItsBytesAndEscapesTheRestInCapitals) {
  const std::string plain =
      "!$'()*0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", b);
    EXPECT_EQ(UrlEncode(byte), plain.find(byte) != std::string::npos ? byte : escaped) << b;
  }
  EXPECT_EQ(UrlEncode("Orvane Sealdex bugreport"), "Orvane%20Sealdex%20bugreport");
  EXPECT_EQ(UrlEncode("a\r\nb \"#\" %&+-./:=?\xC3\xBC"),
            "a%0D%0Ab%20%22%23%22%20%25%26%2B%2D%2E%2F%3A%3D%3F%C3%BC");
  EXPECT_EQ(UrlEncode(""), "");
}

TEST(ReportTexts, MailBodyAndMailtoAddress) {
  EXPECT_EQ(BugReportBody("F1\nF2", "T1\r\nT2"),
            "The following error occurred:\r\n\r\nF1\nF2\r\n\r\nT1\r\nT2");
  EXPECT_EQ(BugReportMailto("F 1\nF2", "T1\r\nT2"),
            std::string("mailto:") + SupportAddress +
                "?Subject=Orvane%20Sealdex%20bugreport&body=F%201%0D%0AF2%0D%0AT1%0D%0AT2");
}

// Undoes UrlEncode.
std::string PercentDecode(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The whole report reaches the mail program: nothing in a real trace (its
// "(######)" column title above all) ends the address or splits the body.
TEST(ReportTexts, TheMailtoAddressCarriesTheWholeTrace) {
  const std::string fatal = "An application fatal error has occurred!\nException: a \"#1\" & b=c?";
  const std::string trace =
      "Stack trace:\r\nPhysical Logical  Unit  (######) Routine\r\n"
      "5607A0BAC70C 0000D70C src/x.cc (   32) X.Run(#3)";
  const std::string address = BugReportMailto(fatal, trace);
  EXPECT_EQ(address.find('#'), std::string::npos) << address;
  EXPECT_EQ(address.find('"'), std::string::npos) << address;
  const std::string head = std::string("mailto:") + SupportAddress + "?Subject=";
  ASSERT_EQ(address.rfind(head, 0), 0u);
  const size_t body = address.find("&body=");
  ASSERT_NE(body, std::string::npos);
  // One "&" and no other separator: subject and body are what they say.
  EXPECT_EQ(address.find_first_of("&?=#", body + 6), std::string::npos) << address;
  EXPECT_EQ(PercentDecode(address.substr(head.size(), body - head.size())), BugReportSubject);
  EXPECT_EQ(PercentDecode(address.substr(body + 6)),
            "An application fatal error has occurred!\r\nException: a \"#1\" & b=c?\r\n" + trace);
}

// A long trace is cut at a whole line, with a line that says where the rest
// is, so that the address stays within what mail programs take; the user's
// home folder is never spelt out.
TEST(ReportTexts, TheMailtoBodyIsBoundedAndWritesTheHomeFolderAsTilde) {
  ScopedEnv env;
  env.Set("HOME", "/home/ada");
  std::string trace = "Stack trace:\r\nPhysical Logical  Unit  (######) Routine";
  for (int i = 0; i < 49; ++i)
    trace += "\r\n5607A0BAC70C 0000D70C src/lock/LockPage.cc (  " + std::to_string(100 + i) +
             ") LockPage.lock::LockPageFile(std::string const&)";
  const std::string fatal =
      "An application fatal error has occurred!\nException: x\nSent by: A (E)\n"
      "The exception has been logged to /home/ada/.local/state/sealdex/sealdex.ERR";
  const std::string body = MailtoBody(fatal, trace);
  EXPECT_LE(body.size(), kMaxMailtoBody);
  const std::string text = PercentDecode(body);
  EXPECT_EQ(text.find("/home/ada"), std::string::npos) << text;
  EXPECT_NE(text.find("logged to ~/.local/state/sealdex/sealdex.ERR\r\n"), std::string::npos)
      << text;
  // Every line ends in CR LF; the last is the cut line, after whole lines.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
    EXPECT_EQ(text[at - 1], '\r') << at;
  const std::string cut = std::string("\r\n") + kMailtoCutLine;
  ASSERT_GE(text.size(), cut.size());
  EXPECT_EQ(text.substr(text.size() - cut.size()), cut);
  EXPECT_NE(text.find(") LockPage.lock::LockPageFile(std::string const&)\r\n" + std::string(kMailtoCutLine)),
            std::string::npos);
  // A short report is not cut.
  EXPECT_EQ(PercentDecode(MailtoBody("F", "T")), "F\r\nT");
}

// The log takes whole entries only: 0600, never through a link, never past
// its bound (the older entries move to one older file), and a write that
// falls short (a full disk) leaves the file as it was, or no file at all.
TEST(ExceptionLog, TakesWholeEntriesOnlyInAFileOfItsOwn) {
  TempDir dir;
  const std::string log = dir / "sealdex.ERR";
  const std::string entry = "\r\nentry\r\n";
  ASSERT_TRUE(platform::AppendLogEntry(log.c_str(), entry.data(), entry.size(), 1024));
  struct stat st{};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Past the bound: the file becomes the older one, a new one begins.
  const std::string big(1000, 'x');
  ASSERT_TRUE(platform::AppendLogEntry(log.c_str(), big.data(), big.size(), 1000));
  EXPECT_EQ(ReadFile(log), big);
  EXPECT_EQ(ReadFile(log + ".old"), entry);

  // A link in the log's place is not followed.
  const std::string target = dir / "elsewhere";
  testing_support::WriteFile(target, "mine");
  const std::string link = dir / "linked.ERR";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(platform::AppendLogEntry(link.c_str(), entry.data(), entry.size(), 1024));
  EXPECT_EQ(ReadFile(target), "mine");

  // A full disk: the file size limit makes the write fall short.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous{};
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tight = saved;
  tight.rlim_cur = 1200;
  setrlimit(RLIMIT_FSIZE, &tight);
  const std::string fresh = dir / "fresh.ERR";
  const std::string more(600, 'y');
  const std::string past(1500, 'z');  // more than the limit lets a new file hold
  const bool grew = platform::AppendLogEntry(log.c_str(), more.data(), more.size(), 1 << 20);
  const bool created = platform::AppendLogEntry(fresh.c_str(), past.data(), past.size(), 1 << 20);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(grew);
  EXPECT_EQ(ReadFile(log), big) << "a torn entry was left";
  EXPECT_FALSE(created);
  EXPECT_FALSE(testing_support::Exists(fresh)) << "an empty log was left";
}

// Answers the error dialog with Continue whenever it shows, recording what
// it showed.
struct DialogAnswerer {
  QTimer timer;
  std::vector<std::string> shown;
  DialogAnswerer() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* dialog = dynamic_cast<TErrorDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      shown.push_back(dialog->findChild<QLabel*>("1010")->text().toStdString());
      dialog->findChild<QPushButton*>("1004")->click();
    });
    timer.start(10);
  }
};

// Libraries loaded after the capture started (the application's platform
// plugin, say) are pinned once the handler exists, so that raises through
// their frames are walked from the captures' caches too.
TEST_F(ExceptionReportTest, TheHandlerPinsWhatWasLoadedBeforeIt) {
  const std::pair<const char*, const char*> candidates[] = {{"libbz2.so.1", "BZ2_bzlibVersion"},
                                                            {"libffi.so.8", "ffi_call"}};
  uintptr_t routine = 0;
  for (const auto& [name, symbol] : candidates) {
    if (dlopen(name, RTLD_LAZY | RTLD_NOLOAD) != nullptr) continue;  // loaded already
    void* handle = dlopen(name, RTLD_LAZY);
    if (handle == nullptr) continue;
    routine = reinterpret_cast<uintptr_t>(dlsym(handle, symbol));
    if (routine != 0) break;
  }
  if (routine == 0) GTEST_SKIP() << "no library to load";
  EXPECT_FALSE(IsPinnedCode(routine));
  TAppExceptionHandler handler;
  EXPECT_TRUE(IsPinnedCode(routine));
}

TEST_F(ExceptionReportTest, AReportLogsThenShowsTheDialogAndContinues) {
  DialogAnswerer answerer;
  testing_support::ScriptedMessageBoxes boxes;
  QPushButton sender;
  SetTrace({{0x1234, 0}});
  TAppExceptionHandler handler;
  handler.ReportException(&sender, std::runtime_error("the page vanished"));

  std::string path = dir_ / "sealdex.ERR";
  ASSERT_EQ(answerer.shown.size(), 1u);
  EXPECT_EQ(answerer.shown[0],
            "An application fatal error has occurred!\nException: the page vanished\n"
            "Sent by: QPushButton (std::runtime_error)\nThe exception has been logged to " + path);
  EXPECT_TRUE(boxes.shown().empty());
  std::string log = ReadFile(path);
  EXPECT_NE(log.find("\r\nException: std::runtime_error\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nthe page vanished\r\n(NO RTLI AVAILABLE!)\r\nStack trace:\r\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("\r\n00001234 "), std::string::npos) << log;
}

__attribute__((noipa)) void RaiseTheReportedError() { throw std::runtime_error("reported"); }

__attribute__((noipa)) void RaiseAndCatchAnother() {
  try {
    throw std::logic_error("handled on the way");
  } catch (const std::logic_error&) {
  }
}

std::string HexAddress(uintptr_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "\r\n%.8" PRIXPTR " ", address);
  return text;
}

// A throw and catch between the raise and the report (in the handler that
// reports) does not put its trace in the report's place.
TEST_F(ExceptionReportTest, AReportPrintsTheTraceOfItsOwnRaise) {
  DialogAnswerer answerer;
  StartExceptionSupport();
  StartRaiseInterception();
  StartRaiseCapture();
  uintptr_t reported = 0;
  uintptr_t other = 0;
  try {
    RaiseTheReportedError();
  } catch (const std::exception& e) {
    RaiseAndCatchAnother();
    StackTraceList trace{};
    ASSERT_TRUE(TraceOfException(dynamic_cast<const void*>(&e), trace));
    reported = trace.Entries[0].Address;
    StackTraceList latest{};
    LatestRaiseTrace(latest);
    other = latest.Entries[0].Address;
    TAppExceptionHandler handler;
    handler.ReportException(nullptr, e);
  }
  StopRaiseCapture();
  StopRaiseInterception();
  StopExceptionSupport();
  ASSERT_NE(reported, other);
  const std::string log = ReadFile(dir_ / "sealdex.ERR");
  EXPECT_NE(log.find(HexAddress(reported)), std::string::npos) << log;
  EXPECT_EQ(log.find(HexAddress(other)), std::string::npos) << log;
}

TEST_F(ExceptionReportTest, AFailedAssertionIsLoggedAndShownInTheStandardMessageNeverTheDialog) {
  DialogAnswerer answerer;
  testing_support::ScriptedMessageBoxes boxes;
  TAppExceptionHandler handler;
  handler.ReportException(nullptr, EAssertionFailed("Count >= 0 (Main.cc, line 40)"));

  EXPECT_TRUE(answerer.shown.empty());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, "Count >= 0 (Main.cc, line 40)");
  EXPECT_EQ(boxes.shown()[0].caption, "Sealdex");
  EXPECT_EQ(boxes.shown()[0].icon, platform::Icon::Error);
  EXPECT_EQ(boxes.shown()[0].buttons, platform::Buttons::Ok);
  EXPECT_NE(ReadFile(dir_ / "sealdex.ERR").find("\r\nException: EAssertionFailed\r\n"),
            std::string::npos);
}

}  // namespace

}  // namespace crash

#include "ExceptionReportTest.moc"
