// The document opener and what it stands on: command-line splitting, starting
// programs, desktop entries and the three attempts in their order, against
// stub viewers and fixture desktop files (fixtures/StubDesktop.h).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Paths.h"
#include "crash/Exceptions.h"
#include "fixtures/StubDesktop.h"
#include "opener/Opener.h"
#include "platform/Desktop.h"
#include "platform/Process.h"

namespace opener {

using opener_testing::StubDesktop;
using Words = std::vector<std::string>;

namespace {

// ---------------------------------------------------------------------------
// Splitting a command line

struct SplitCase {
  const char* line;
  Words words;
};

// Backslash handling depends on context. In single quotes it is kept as it stands; in double
// quotes it escapes $, a backquote, a double quote and itself, so \n there stays two characters;
// outside quotes it makes a space or a quote literal. A backslash before a newline vanishes along
// with the newline in double quotes and outside them. One at the very end of the line is kept.
TEST(SplitCommandLine, FollowsShellQuotingWithoutExpanding) {
  const SplitCase cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"a b\tc\nd", {"a", "b", "c", "d"}},
      {"  lead   trail  ", {"lead", "trail"}},
      {"'single $(x) \"q\" \\n'", {"single $(x) \"q\" \\n"}},
      {"\"dq \\$ \\` \\\" \\\\ \\n '\"", {"dq $ ` \" \\ \\n '"}},
      {"a\\ b \\'c\\\"", {"a b", "'c\""}},
      {"x\\\ny \"p\\\nq\"", {"xy", "pq"}},
      {"pre\"mid\"'post'", {"premidpost"}},
      {"\"\" ''", {"", ""}},
      {"a;b|c&d $(e) `f` >g #h", {"a;b|c&d", "$(e)", "`f`", ">g", "#h"}},
      {"trailing\\", {"trailing\\"}},
  };
  for (const SplitCase& c : cases) {
    // The leftover word shows that a call replaces the vector's content instead of appending to
    // it, which matters most for the blank lines that must give no words.
    Words words{"stale"};
    EXPECT_TRUE(platform::SplitCommandLine(c.line, words)) << c.line;
    EXPECT_EQ(words, c.words) << c.line;
  }
}

// In the third line the backslash escapes what looks like the closing quote, so the quote stays
// open. In the fourth, one closed pair is followed by a quote without an end.
TEST(SplitCommandLine, RejectsUnterminatedQuotes) {
  for (const char* line : {"'abc", "\"abc", "ok \"b\\\"", "a 'b' 'c"}) {
    Words words{"stale"};
    EXPECT_FALSE(platform::SplitCommandLine(line, words)) << line;
    // Failure clears the output: words completed before the open quote, such as "ok" or "a", must
    // not be left for the caller.
    EXPECT_TRUE(words.empty()) << line;
  }
}

// QuoteWord must undo exactly what SplitCommandLine does, because commands are built as text and
// later split again. Here that is checked for words alone and then joined in one line, where bad
// quoting of one word could spill into its neighbour.
TEST(SplitCommandLine, QuoteWordRoundTrips) {
  const Words hostile = {"", "plain-word_1.html", "a b", "it's", "$(touch x)", "`id`", "\"",
                         "\\", "tab\tnl\n", "; rm -rf ~", "100%", "\xc3\xbc ber", "'''"};
  std::string line;
  for (const std::string& word : hostile) {
    Words words;
    ASSERT_TRUE(platform::SplitCommandLine(platform::QuoteWord(word), words)) << word;
    EXPECT_EQ(words, Words{word});
    line += platform::QuoteWord(word) + " ";
  }
  Words all;
  ASSERT_TRUE(platform::SplitCommandLine(line, all));
  EXPECT_EQ(all, hostile);
  // A word without special characters comes back unquoted. The expected commands further down,
  // such as "stub-browser --new-window", are written that way.
  EXPECT_EQ(platform::QuoteWord("/usr/bin/stub-browser"), "/usr/bin/stub-browser");
}

// ---------------------------------------------------------------------------
// Starting programs

TEST(Process, ReportsExitCodesOutputAndStartFailures) {
  std::string output = "stale";
  // Standard output alone is captured, so "err" must not show up in the result, and the old
  // content of the string is replaced.
  EXPECT_EQ(platform::RunProgram({"sh", "-c", "printf 'out put'; echo err >&2; exit 3"}, &output),
            3);
  EXPECT_EQ(output, "out put");
  EXPECT_EQ(platform::RunProgram({"sh", "-c", "exit 0"}), 0);
  // Death by a signal gives -1, the same value as a program that could not be started or an empty
  // argument list, so a caller cannot tell these apart by the result.
  EXPECT_EQ(platform::RunProgram({"sh", "-c", "kill -TERM $$"}), -1);
  EXPECT_EQ(platform::RunProgram({"no-such-program-anywhere"}, &output), -1);
  EXPECT_EQ(platform::RunProgram({}), -1);

  // StartProgram does not wait for the program to end, yet it still has to report that the start
  // itself failed. The fallbacks of OpenDocument depend on that answer.
  EXPECT_FALSE(platform::StartProgram({}));
  EXPECT_FALSE(platform::StartProgram({""}));
  EXPECT_FALSE(platform::StartProgram({"no-such-program-anywhere", "x"}));
  EXPECT_FALSE(platform::StartProgram({"/etc/passwd"}));  // not a program
}

TEST(Process, StartedProgramsAreNotWaitedForAndLeaveNoZombie) {
  testing_support::TempDir dir;
  // The path is handed to sh as $0 and expanded inside double quotes, so it needs no quoting of
  // its own in the script.
  std::string marker = dir / "done";
  // The program outlives the call: it is still running when StartProgram
  // returns, and its end is collected without anyone waiting for it.
  ASSERT_TRUE(platform::StartProgram({"sh", "-c", "sleep 1; : > \"$0\"", marker}));
  EXPECT_FALSE(testing_support::Exists(marker));
  // The wait has to come before the marker is checked, and before the temporary folder is removed
  // while the program may still write to it.
  EXPECT_TRUE(StubDesktop::WaitForChildren(/*zombiesToo=*/true));
  EXPECT_TRUE(testing_support::Exists(marker));
}

TEST(Process, RunProgramForWaitsOnlyForItsGrace) {
  // None of the programs below exits with 99, so the 4 checked afterwards must have been stored by
  // the call.
  int code = 99;
  EXPECT_EQ(platform::RunProgramFor({"sh", "-c", "exit 4"}, 5000, code),
            platform::RunOutcome::Exited);
  EXPECT_EQ(code, 4);
  EXPECT_EQ(platform::RunProgramFor({"no-such-program-anywhere"}, 5000, code),
            platform::RunOutcome::NotStarted);
  // The program sleeps for 1000 ms against a grace of 50 ms, so the call returns while it runs.
  // The wait that follows keeps this child from running on into later tests.
  EXPECT_EQ(platform::RunProgramFor({"sleep", "1"}, 50, code), platform::RunOutcome::StillRunning);
  EXPECT_TRUE(StubDesktop::WaitForChildren(/*zombiesToo=*/true));
}

// ---------------------------------------------------------------------------
// Desktop entries

struct ExecCase {
  const char* exec;
  const char* command;
};

// The entry's own quoting is undone first, then the words are quoted again for SplitCommandLine.
// For example, "/opt/My Browser/bin" turns from double to single quotes because of its space, %%
// becomes one %, and %f disappears without leaving an empty word. A real empty word, written as
// "", survives as ''.
TEST(DesktopEntry, ExecLosesItsFieldCodesAndKeepsItsWords) {
  const ExecCase cases[] = {
      {"firefox %u", "firefox"},
      {"stub-browser --new-window %U", "stub-browser --new-window"},
      {"%i %c %k app %F", "app"},
      {"\"/opt/My Browser/bin\" --x=100%% %f", "'/opt/My Browser/bin' --x=100%"},
      {"app \"a \\\"b\\\" \\$c \\\\d\" \"\"", "app 'a \"b\" $c \\d' ''"},
      {"app   --one\t--two", "app --one --two"},
  };
  for (const ExecCase& c : cases) {
    std::string command = "stale";
    EXPECT_TRUE(platform::ExecToCommand(c.exec, command)) << c.exec;
    EXPECT_EQ(command, c.command) << c.exec;
  }
  std::string command;
  EXPECT_FALSE(platform::ExecToCommand("\"app %u", command));
}

TEST(DesktopEntry, IdsAreFoundInDataFoldersAndTheirSubfolders) {
  StubDesktop desktop;
  std::string apps = opener_testing::FixturesDir() + "/xdg-data/applications/";
  EXPECT_EQ(platform::FindDesktopFile("browser.desktop"), apps + "browser.desktop");
  // A dash in the ID can stand for a folder separator: vendor-sub.desktop is found as
  // vendor/sub.desktop.
  EXPECT_EQ(platform::FindDesktopFile("vendor-sub.desktop"), apps + "vendor/sub.desktop");
  // The data home comes before the data folders.
  for (const char* name : {"browser.desktop", "only-here.desktop"})
    testing_support::WriteFile(desktop.Scratch("sys/applications/") + name, "[Desktop Entry]\n");
  // Both folders now hold a browser.desktop, and the fixture one still wins. The next check shows
  // that the other folder is searched too, once the first has no match.
  EXPECT_EQ(platform::FindDesktopFile("browser.desktop"), apps + "browser.desktop");
  EXPECT_EQ(platform::FindDesktopFile("only-here.desktop"),
            desktop.Scratch("sys/applications/only-here.desktop"));
  // An ID is not a path. The last two would lead to existing fixture files if they were simply
  // joined to the folder, but a slash in the ID gives no match.
  for (const char* id :
       {"", "ghost.desktop", "vendor/sub.desktop", "../applications/browser.desktop"})
    EXPECT_EQ(platform::FindDesktopFile(id), "") << id;
}

// ---------------------------------------------------------------------------
// GetBrowserCommand: the desktop's registration standing for the registry

struct CommandCase {
  const char* registered;  // desktop file ID in defaults.list; "" for none
  const char* command;     // nullptr: the read error
};

// There are three kinds of result: "explorer" when nothing is registered or the registered file is
// not found, a command that may be empty when the entry is read, and an exception when it cannot
// be used.
TEST(GetBrowserCommand, MapsTheRegistrationToACommand) {
  const CommandCase cases[] = {
      {"", "explorer"},
      {"ghost.desktop", "explorer"},
      {"browser.desktop", "stub-browser --new-window"},
      {"vendor-sub.desktop", "stub-browser --vendor"},
      {"spaced.desktop", "'stub browser' '--title=A \"quoted\" $name' --ratio=100%"},
      {"empty-exec.desktop", ""},
      {"no-exec.desktop", ""},
      {"link.desktop", nullptr},
      {"broken-quote.desktop", nullptr},
      {"no-group.desktop", nullptr},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.registered);
    // A new desktop for each row keeps a default set by one row from reaching the next.
    StubDesktop desktop;
    if (*c.registered) desktop.SetDefault(c.registered);
    if (c.command) {
      EXPECT_EQ(GetBrowserCommand(), c.command);
      continue;
    }
    try {
      GetBrowserCommand();
      // Reached when nothing was thrown. An exception of another type is not caught here and fails
      // the test as well.
      ADD_FAILURE() << "no read error";
    } catch (const crash::ERegistryException& e) {
      EXPECT_STREQ(e.what(), "Invalid data type for ''");
      EXPECT_STREQ(e.ClassName(), "ERegistryException");
    }
  }
}

// Both lists name a browser, and the user's one wins; the other would have given "stub-browser
// --vendor".
TEST(GetBrowserCommand, ReadsTheUsersMimeappsList) {
  StubDesktop desktop;
  desktop.SetDefault("vendor-sub.desktop");
  desktop.SetUserDefault("browser.desktop");
  EXPECT_EQ(GetBrowserCommand(), "stub-browser --new-window");
}

// ---------------------------------------------------------------------------
// OpenDocument: the three attempts

const char kPage[] = "/srv/site/locked page.html";

TEST(OpenDocument, DesktopOpenSucceedsAloneWithoutReadingTheRegistration) {
  StubDesktop desktop;
  // A registration that would raise the read error if it were read.
  desktop.SetDefault("link.desktop");
  EXPECT_NO_THROW(OpenDocument(kPage));
  // OpenDocument may return while a stub is still running, so the recorded calls are read after
  // the wait. The tests below keep the same order.
  ASSERT_TRUE(StubDesktop::WaitForChildren());
  EXPECT_EQ(desktop.Calls(), Words{"xdg-open"});
  EXPECT_EQ(desktop.Args("xdg-open"), Words{kPage});
}

struct AttemptCase {
  const char* name;
  const char* registered;  // desktop file ID in defaults.list; "" for none
  int browserExit;         // exit code of the registered stub browser
  Words calls;             // the stubs started, in order
  Words lastArgs;          // the arguments of the last of them
};

// The third attempt is reached when the registration yields no program that starts. Once the
// registered browser has started, its exit code no longer matters, so exit code 1 does not bring
// in x-www-browser.
TEST(OpenDocument, FallsBackInOrder) {
  const AttemptCase cases[] = {
      {"registered browser", "browser.desktop", 0,
       {"xdg-open", "stub-browser"}, {"--new-window", kPage}},
      // A started browser counts, however it ends.
      {"browser fails after start", "browser.desktop", 1,
       {"xdg-open", "stub-browser"}, {"--new-window", kPage}},
      {"quoted program and options", "spaced.desktop", 0,
       {"xdg-open", "stub browser"}, {"--title=A \"quoted\" $name", "--ratio=100%", kPage}},
      // "explorer" is no program here.
      {"nothing registered", "", 0, {"xdg-open", "x-www-browser"}, {kPage}},
      {"registered file missing", "ghost.desktop", 0, {"xdg-open", "x-www-browser"}, {kPage}},
      {"registered program missing", "missing-program.desktop", 0,
       {"xdg-open", "x-www-browser"}, {kPage}},
      {"empty command", "empty-exec.desktop", 0, {"xdg-open", "x-www-browser"}, {kPage}},
      {"no command", "no-exec.desktop", 0, {"xdg-open", "x-www-browser"}, {kPage}},
  };
  for (const AttemptCase& c : cases) {
    SCOPED_TRACE(c.name);
    StubDesktop desktop;
    // A non-zero exit within the grace period makes the first attempt count as failed and moves
    // every row on to the registration.
    desktop.SetExit("xdg-open", 4);
    desktop.SetExit("stub-browser", c.browserExit);
    if (*c.registered) desktop.SetDefault(c.registered);
    OpenDocument(kPage);
    ASSERT_TRUE(StubDesktop::WaitForChildren());
    EXPECT_EQ(desktop.Calls(), c.calls);
    EXPECT_EQ(desktop.Args("xdg-open"), Words{kPage});
    // The document comes last, after the registered options, and stays one argument although kPage
    // contains a space.
    EXPECT_EQ(desktop.Args(c.calls.back()), c.lastArgs);
  }
}

TEST(OpenDocument, EverythingFailingEndsSilently) {
  StubDesktop desktop;
  desktop.SetExit("xdg-open", 3);
  desktop.SetExit("x-www-browser", 1);
  desktop.SetDefault("missing-program.desktop");
  EXPECT_NO_THROW(OpenDocument(kPage));
  ASSERT_TRUE(StubDesktop::WaitForChildren());
  // The registered program is absent from the list because it could not be started, so no stub
  // recorded a call.
  EXPECT_EQ(desktop.Calls(), (Words{"xdg-open", "x-www-browser"}));
}

// The registration is read between the first and second attempts, and its exception is not caught
// on the way out. A caller therefore has to expect it, and x-www-browser is not tried.
TEST(OpenDocument, ReadErrorEscapesBeforeTheLastFallback) {
  StubDesktop desktop;
  desktop.SetExit("xdg-open", 4);
  desktop.SetDefault("link.desktop");
  EXPECT_THROW(OpenDocument(kPage), crash::ERegistryException);
  ASSERT_TRUE(StubDesktop::WaitForChildren());
  EXPECT_EQ(desktop.Calls(), Words{"xdg-open"});
}

TEST(OpenDocument, ADesktopOpenStillRunningCountsAsShown) {
  StubDesktop desktop;
  // The stub must outlast the grace period. The division turns milliseconds into whole seconds and
  // may drop almost one, so two are added: a grace of 2500 ms, for example, would give 2 + 2 = 4
  // seconds.
  desktop.SetSleep("xdg-open", platform::kDesktopOpenGraceMs / 1000 + 2);
  // This exit code would cause a fallback if it came in time, and a working browser is registered
  // to receive it. The second look at the calls, after the viewer has ended, shows that a late
  // failure changes nothing.
  desktop.SetExit("xdg-open", 4);
  desktop.SetDefault("browser.desktop");
  OpenDocument(kPage);
  EXPECT_EQ(desktop.Calls(), Words{"xdg-open"});
  // The viewer is reaped when it ends, not left a zombie.
  EXPECT_TRUE(StubDesktop::WaitForChildren(/*zombiesToo=*/true));
  EXPECT_EQ(desktop.Calls(), Words{"xdg-open"});
}

// With an empty registered command, adding the document would leave its path as the first word,
// which is the program to run. The second attempt must therefore be skipped, and the page goes to
// x-www-browser as an argument.
TEST(OpenDocument, ADocumentIsNeverRunAsAProgram) {
  StubDesktop desktop;
  desktop.SetExit("xdg-open", 4);
  desktop.SetDefault("empty-exec.desktop");
  // An executable "page" that would leave a mark if it were run.
  std::string page = desktop.Scratch("page.html");
  std::string mark = desktop.Scratch("ran");
  testing_support::WriteFile(page, "#!/bin/sh\n: > '" + mark + "'\n");
  ::chmod(page.c_str(), 0755);
  OpenDocument(page);
  ASSERT_TRUE(StubDesktop::WaitForChildren());
  EXPECT_FALSE(testing_support::Exists(mark));
  EXPECT_EQ(desktop.Calls(), (Words{"xdg-open", "x-www-browser"}));
  EXPECT_EQ(desktop.Args("x-www-browser"), Words{page});
}

TEST(OpenDocument, HostilePathsReachEveryViewerAsOneArgumentAndRunNothing) {
  // The mark lives outside the stub desktops, which are rebuilt for each path, so one check at the
  // end covers all 18 runs: nine paths with two registrations.
  testing_support::TempDir marks;
  std::string mark = marks / "pwned";
  const std::string paths[] = {
      "/tmp/a b/it's \"quoted\".html",
      "$(touch " + mark + ")",
      "`touch " + mark + "`",
      "x; touch " + mark,
      "a\"; touch " + mark + "; \"",
      "a' ; touch " + mark + " ; '",
      "line\nbreak & touch " + mark + " | cat",
      "https://example.org/?q=1&r=$HOME#frag",
      "",
  };
  // The two values steer the path through different attempts: the registered command, which is
  // split from text, and x-www-browser, which is the last fallback.
  for (const char* registered : {"browser.desktop", ""}) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(std::string(registered) + " " + path);
      StubDesktop desktop;
      desktop.SetExit("xdg-open", 4);
      if (*registered) desktop.SetDefault(registered);
      OpenDocument(path);
      ASSERT_TRUE(StubDesktop::WaitForChildren());
      // The path must arrive unchanged, with $HOME not expanded and the newline kept. An empty
      // path still arrives as one empty argument.
      EXPECT_EQ(desktop.Args("xdg-open"), Words{path});
      if (*registered) EXPECT_EQ(desktop.Args("stub-browser"), (Words{"--new-window", path}));
      else EXPECT_EQ(desktop.Args("x-www-browser"), Words{path});
    }
  }
  EXPECT_FALSE(testing_support::Exists(mark));
}

// A leading dash would make a viewer read the name as an option, so "./" is put in front. This
// holds from the first attempt on, not just for the fallbacks.
TEST(OpenDocument, APathThatLooksLikeAnOptionStaysAFileName) {
  for (const char* registered : {"browser.desktop", ""}) {
    SCOPED_TRACE(registered);
    StubDesktop desktop;
    desktop.SetExit("xdg-open", 4);
    if (*registered) desktop.SetDefault(registered);
    OpenDocument("--renderer-cmd-prefix=touch x");
    ASSERT_TRUE(StubDesktop::WaitForChildren());
    EXPECT_EQ(desktop.Args("xdg-open"), Words{"./--renderer-cmd-prefix=touch x"});
    // The last argument is compared because stub-browser also receives --new-window before the
    // document, while x-www-browser does not.
    EXPECT_EQ(desktop.Args(*registered ? "stub-browser" : "x-www-browser")->back(),
              "./--renderer-cmd-prefix=touch x");
  }
}

// ---------------------------------------------------------------------------
// ShowManual and PreviewTemplate

class OpenerPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths are state shared by the whole process. InitPathsFrom takes the path of a program
    // and keeps its folder, so a file name is added to AppDir here to let TearDown restore the
    // same folder.
    savedProgram_ = base::AppDir + "sealdex";
    base::InitPathsFrom("/opt/sealdex dir/sealdex");
  }
  void TearDown() override { base::InitPathsFrom(savedProgram_); }
  std::string savedProgram_;
};

TEST_F(OpenerPathsTest, JoinThePiecesWithoutTouchingThem) {
  struct {
    // Lambdas without captures convert to plain function pointers. They are called inside the
    // loop, after the stub desktop for that row exists.
    void (*open)();
    std::string expected;
  } const cases[] = {
      {[] { ShowManual(); }, "/opt/sealdex dir/Manual/index.html"},
      {[] { PreviewTemplate("Source Hide"); }, "/opt/sealdex dir/Templates/Source Hide/index.html"},
      // An empty name leaves two separators in a row.
      {[] { PreviewTemplate(""); }, "/opt/sealdex dir/Templates//index.html"},
  };
  for (const auto& c : cases) {
    StubDesktop desktop;
    c.open();
    ASSERT_TRUE(StubDesktop::WaitForChildren());
    EXPECT_EQ(desktop.Args("xdg-open"), Words{c.expected});
  }
}

}  // namespace

}  // namespace opener
