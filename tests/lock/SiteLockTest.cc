#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "lock/LockPage.h"
#include "lock/SiteLock.h"
#include "lock/Unlock.h"
#include "base/Paths.h"

namespace lock {

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::ScriptedMessageBoxes;
using testing_support::SourceDir;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

const char kPassword[] = "site password";

// Every entry under `root`: a file's bytes, a link's target, "<folder>".
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  if (!fs::exists(root)) return entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = fs::relative(it->path(), root).generic_string();
    if (it->is_symlink())
      entries[relative] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      entries[relative] = "<folder>";
    else
      entries[relative] = ReadFile(it->path().string());
  }
  return entries;
}

class SiteLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::InitPathsFrom(app_ / "sealdex");
    fs::copy(SourceDir() + "/tests/fixtures/Templates", base::TemplatesDir, fs::copy_options::recursive);
    // A template with a script and a folder of its own beside the page.
    fs::create_directories(base::TemplatesDir + "Site/assets");
    WriteFile(base::TemplatesDir + "Site/index.html", "<script src=\"site-decoder.js\"></script><script>\r\nshow(\r\n//Page Begin\r\n'00', 'preview');\r\n//Page End\r\n</script>\r\n");
    WriteFile(base::TemplatesDir + "Site/site-decoder.js", "function show() {}\n");
    WriteFile(base::TemplatesDir + "Site/assets/look.css", "body { margin: 0 }\n");
    site_ = root_ / "site";
    backups_ = root_ / "backups";
  }

  std::string Site(const std::string& relative) const { return site_ + "/" + relative; }
  std::string Backup(const std::string& relative) const { return backups_ + "/" + relative; }

  void AddPage(const std::string& relative, const std::string& bytes) {
    fs::create_directories(fs::path(Site(relative)).parent_path());
    WriteFile(Site(relative), bytes);
    pages_[relative] = bytes;
  }

  // A site of a few dozen pages with everything around pages that must stay
  // as it is.
  void MakeSite() {
    AddPage("index.html", "<html><body><h1>Home</h1></body></html>\n");
    AddPage("about.htm", "<p>About us</p>\n");
    AddPage("NEWS.HTML", "<p>News in capitals</p>\n");
    AddPage("Mixed.Htm", "<p>mixed case</p>\n");
    AddPage("my page.html", "<p>a name with blanks</p>\n");
    AddPage("folder with blanks/also mine.html", "<p>deeper, with blanks</p>\n");
    AddPage("empty.html", "");
    AddPage("zeros.html", std::string("<p>\0\0</p>", 9));
    AddPage("a/index.html", "<p>a</p>");
    AddPage("a/b/index.htm", "<p>a/b</p>");
    AddPage("a/b/c/deep.html", "<p>deep " + std::string(5000, 'd') + "</p>");
    AddPage("a/b/c/Deeper.HTM", "<p>deeper</p>");
    for (int i = 0; i < 24; ++i)
      AddPage("blog/2026/post-" + std::to_string(i) + (i % 3 ? ".html" : ".htm"),
              "<article>post " + std::to_string(i) + " " + std::string(static_cast<size_t>(i) * 97, 'a' + i % 26) + "</article>\n");

    // Not pages.
    WriteFile(Site("robots.txt"), "User-agent: *\n");
    fs::create_directories(Site(".well-known"));
    WriteFile(Site(".well-known/security.txt"), "Contact: mailto:security@example.org\n");
    WriteFile(Site("notes.txt"), "plain notes\n");
    WriteFile(Site("style.css"), "p { color: red }\n");
    WriteFile(Site("page.html.bak"), "<p>an old copy</p>");
    WriteFile(Site("htmlfile"), "<p>no extension</p>");

    // A page locked before, with its backup elsewhere.
    WriteFile(Site("locked-before.html"), "<p>locked earlier</p>");
    {
      ScriptedMessageBoxes boxes;
      ASSERT_TRUE(LockPageFile("Site", elsewhere_ / "locked-before.html", Site("locked-before.html"), kPassword));
    }

    // Links out of the site and within it, which are never followed.
    fs::create_directories(root_ / "outside/pages");
    WriteFile(root_ / "outside/secret.html", "<p>not part of the site</p>");
    WriteFile(root_ / "outside/pages/other.html", "<p>another site's page</p>");
#ifndef _WIN32  // Windows lets only privileged users make links
    fs::create_symlink(root_ / "outside/secret.html", Site("outside-link.html"));
    fs::create_symlink(root_ / "outside/pages", Site("outside-folder"));
    fs::create_symlink("index.html", Site("inside-link.html"));
#endif
  }

  TempDir app_, root_, elsewhere_;
  std::string site_, backups_;
  std::map<std::string, std::string> pages_;
};

TEST_F(SiteLockTest, LocksEveryPageOnceAndUnlocksThemBack) {
  MakeSite();
  const auto outsideBefore = Snapshot(root_ / "outside");
  const auto siteBefore = Snapshot(site_);

  for (unsigned workers : {2u, 1u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    SiteLockReport report;
    std::string error;
    std::vector<std::pair<size_t, size_t>> progress;
    ASSERT_TRUE(LockSite("Site", site_, backups_, kPassword, report, error,
                         [&](size_t done, size_t found) { progress.emplace_back(done, found); }, workers));
    EXPECT_EQ(report.found, pages_.size() + 1);
    EXPECT_EQ(report.locked, pages_.size());
    EXPECT_EQ(report.skipped, 1u) << "the page locked before";
    for (const SiteLockFailure& failure : report.failures) ADD_FAILURE() << failure.page << ": " << failure.reason;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(report.found, report.found));
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1].first, progress[i].first);

    // Every page opens to its original and its backup is where it belongs;
    // the template's text stands whole around each page's payload.
    const std::string tmpl = ReadFile(base::TemplatesDir + "Site/index.html");
    const std::string head = tmpl.substr(0, tmpl.find("//Page Begin\r\n") + 14);
    const std::string tail = tmpl.substr(tmpl.find("//Page End"));
    for (const auto& [relative, bytes] : pages_) {
      const std::string locked = ReadFile(Site(relative));
      EXPECT_EQ(locked.substr(0, head.size()), head) << relative;
      ASSERT_GE(locked.size(), head.size() + tail.size()) << relative;
      EXPECT_EQ(locked.substr(locked.size() - tail.size()), tail) << relative;
      std::string opened;
      ASSERT_TRUE(OpenLockedPage(Site(relative), kPassword, opened, error)) << relative << ": " << error;
      EXPECT_EQ(opened, bytes) << relative;
      EXPECT_EQ(ReadFile(Backup(relative)), bytes) << relative;
      EXPECT_TRUE(Exists(fs::path(Site(relative)).parent_path().string() + "/site-decoder.js")) << relative;
      EXPECT_TRUE(Exists(fs::path(Site(relative)).parent_path().string() + "/assets/look.css")) << relative;
    }
    // Nothing else was backed up or touched: not the text files and other
    // files, not the links, nothing outside the site.
    auto backups = Snapshot(backups_);
    for (const auto& [relative, content] : backups) {
      if (content != "<folder>") {
        EXPECT_TRUE(pages_.count(relative)) << relative;
      }
    }
    auto site = Snapshot(site_);
    for (const auto& [relative, content] : siteBefore) {
      if (pages_.count(relative) || relative == "locked-before.html") continue;
      EXPECT_EQ(site[relative], content) << relative;
    }
    EXPECT_EQ(Snapshot(root_ / "outside"), outsideBefore);

    // A second run changes nothing.
    ASSERT_TRUE(LockSite("Site", site_, backups_, kPassword, report, error, {}, workers));
    EXPECT_EQ(report.locked, 0u);
    EXPECT_EQ(report.skipped, pages_.size() + 1);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(Snapshot(site_), site);
    EXPECT_EQ(Snapshot(backups_), backups);

    // Back to the originals, each in its own place: unlocked beside the
    // locked page, looked at, then put in its place.
    ScriptedMessageBoxes boxes;
    for (const auto& [relative, bytes] : pages_) {
      const std::string restored = Site(relative) + ".restored";
      ASSERT_TRUE(UnlockPageFile(Site(relative), restored, kPassword)) << relative;
      EXPECT_EQ(ReadFile(restored), bytes) << relative;
      fs::rename(restored, Site(relative));
    }
    EXPECT_TRUE(boxes.shown().empty());
    fs::remove_all(backups_);
  }
}

TEST_F(SiteLockTest, VerifyFindsAByteChangedInTheOriginal) {
  MakeSite();
  SiteLockReport report;
  std::string error;
  ASSERT_TRUE(LockSite("Site", site_, backups_, kPassword, report, error));
  const std::string page = "a/b/c/deep.html";
  EXPECT_TRUE(VerifyLockedPage(Site(page), Backup(page), kPassword, error)) << error;
  std::string changed = pages_[page];
  changed[4000] ^= 1;
  WriteFile(root_ / "changed.html", changed);
  EXPECT_FALSE(VerifyLockedPage(Site(page), root_ / "changed.html", kPassword, error));
  EXPECT_NE(error.find("they differ from byte 4000 on"), std::string::npos) << error;
}

#ifndef _WIN32  // its cases lead through links (tests/windows/ has the Windows cases)
TEST_F(SiteLockTest, RefusedRequestsTouchNothing) {
  MakeSite();
  fs::create_directories(Site("private"));
  fs::create_symlink(Site("private"), root_ / "link-into-site");
  // A link in the site that a web server would follow to where the backups go.
  fs::create_directories(root_ / "kept");
  fs::create_symlink(root_ / "kept", Site("private/old-pages"));
  const auto before = Snapshot(root_.path());
  struct Case {
    const char* name;
    std::string templateName, site, backups, password, error;
  } cases[] = {
      {"backups in the site", "Site", site_, Site("private/backups"), kPassword,
       "Backup folder " + Site("private/backups") + " lies inside site folder " + site_ +
           ", where the backups would be published. Choose a backup folder outside the site."},
      {"backups are the site", "Site", site_, site_ + "/", kPassword,
       "Backup folder " + site_ + "/ lies inside site folder " + site_ +
           ", where the backups would be published. Choose a backup folder outside the site."},
      {"through a link", "Site", site_, root_ / "link-into-site/b", kPassword,
       "Backup folder " + (root_ / "link-into-site/b") + " lies inside site folder " + site_ +
           ", where the backups would be published. Choose a backup folder outside the site."},
      {"no site", "Site", root_ / "nowhere", backups_, kPassword, "Site folder " + (root_ / "nowhere") + " does not exist."},
      {"unknown template", "Missing", site_, backups_, kPassword, "Unknown template \"Missing\"."},
      {"template outside", "../Templates/Site", site_, backups_, kPassword, "Unknown template \"../Templates/Site\"."},
      {"backups a file", "Site", site_, root_ / "outside/secret.html", kPassword,
       "Backup folder " + (root_ / "outside/secret.html") + " is not a folder."},
      {"backups behind a link in the site", "Site", site_, root_ / "kept/backups", kPassword,
       "Backup folder " + (root_ / "kept/backups") + " can be reached from the site through the link " +
           Site("private/old-pages") + ", where the backups would be published. Choose a backup folder " +
           "outside the site's reach, or remove the link."},
      {"site a file", "Site", root_ / "outside/secret.html", backups_, kPassword,
       "Site folder " + (root_ / "outside/secret.html") + " is not a folder."},
      // Told once for the whole site, as for one page.
      {"empty password", "Site", site_, backups_, "", "The password is empty. Type a password to lock the page."},
      {"password no browser can type", "Site", site_, backups_, "pw\n1",
       "The password holds a line break or another control character, so no browser can type it."},
  };
  for (const Case& c : cases) {
    SiteLockReport report;
    std::string error;
    EXPECT_FALSE(LockSite(c.templateName, c.site, c.backups, c.password, report, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(Snapshot(root_.path()), before) << c.name;
  }
}
#endif

// Pages that cannot be locked safely fail one by one, each with its reason,
// and leave the page as it was; the others are locked.

TEST_F(SiteLockTest, PagesThatCannotBeLockedSafelyFailWithTheirReason) {
  AddPage("fine.html", "<p>fine</p>");
  AddPage("taken/page.html", "<p>its backup is taken</p>");
  AddPage("same/page.html", "<p>its backup is the same</p>");
  AddPage("own-script/page.html", "<p>the site has a script of that name</p>");
  AddPage("own-folder/page.html", "<p>the site has a file where the template puts a folder</p>");
  // Backups that a power cut left named but not all on the disk: the page's
  // first bytes, or none. What holds more than the page is another file.
  AddPage("cut/page.html", "<p>its backup was cut short</p>");
  AddPage("empty/page.html", "<p>its backup is empty</p>");
  AddPage("worn/page.html", "<p>its backup holds more</p>");
  for (const char* folder : {"taken", "same", "cut", "empty", "worn"}) fs::create_directories(Backup(folder));
  WriteFile(Backup("taken/page.html"), "an older backup");
  WriteFile(Backup("same/page.html"), "<p>its backup is the same</p>");
  WriteFile(Backup("cut/page.html"), "<p>its backup w");
  WriteFile(Backup("empty/page.html"), "");
  WriteFile(Backup("worn/page.html"), "<p>its backup holds more</p> and more");
  WriteFile(Site("own-script/site-decoder.js"), "the site's own script");
  WriteFile(Site("own-folder/assets"), "a file");
  fs::create_directories(base::TemplatesDir + "Broken");
  WriteFile(base::TemplatesDir + "Broken/index.html", "no markers here");

  SiteLockReport report;
  std::string error;
  ASSERT_TRUE(LockSite("Site", site_, backups_, kPassword, report, error));
  EXPECT_EQ(report.found, 8u);
  EXPECT_EQ(report.locked, 4u);
  ASSERT_EQ(report.failures.size(), 4u);
  EXPECT_EQ(report.failures[0].page, Site("own-folder/page.html"));
  EXPECT_EQ(report.failures[0].reason, Site("own-folder/") + "assets stands where the template puts its folder assets");
  EXPECT_EQ(report.failures[1].page, Site("own-script/page.html"));
  EXPECT_EQ(report.failures[1].reason,
            "the template's file site-decoder.js would replace " + Site("own-script/") +
                "site-decoder.js, which differs from it. If that is the template's file from an earlier version "
                "of Sealdex, delete it and lock again; if it is the site's own, rename one of them.");
  EXPECT_EQ(report.failures[2].page, Site("taken/page.html"));
  EXPECT_EQ(report.failures[2].reason,
            "backup file " + Backup("taken/page.html") + " exists already and holds something else than the page");
  EXPECT_EQ(report.failures[3].page, Site("worn/page.html"));
  EXPECT_EQ(report.failures[3].reason,
            "backup file " + Backup("worn/page.html") + " exists already and holds something else than the page");
  for (const char* page : {"own-folder/page.html", "own-script/page.html", "taken/page.html", "worn/page.html"})
    EXPECT_EQ(ReadFile(Site(page)), pages_[page]) << page;
  EXPECT_EQ(ReadFile(Backup("taken/page.html")), "an older backup");
  EXPECT_EQ(ReadFile(Backup("worn/page.html")), "<p>its backup holds more</p> and more");
  for (const char* page : {"cut/page.html", "empty/page.html"}) {
    EXPECT_TRUE(IsLockedPage(Site(page))) << page;
    EXPECT_EQ(ReadFile(Backup(page)), pages_[page]) << page;
  }
  EXPECT_EQ(ReadFile(Site("own-script/site-decoder.js")), "the site's own script");
  EXPECT_TRUE(IsLockedPage(Site("same/page.html")));

  // What the single-page lock says is the reason: here a template without markers.
  AddPage("other/page.html", "<p>x</p>");
  ASSERT_TRUE(LockSite("Broken", Site("other"), root_ / "other-backups", kPassword, report, error));
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].reason, "Wrong Template.");
  // Refused before anything is written: no backup, the page as it was.
  EXPECT_FALSE(fs::exists(root_ / "other-backups/page.html"));
  EXPECT_EQ(ReadFile(Site("other/page.html")), "<p>x</p>");
}

// A site inside the backup folder: a backup that would land in the site
// fails rather than overwrite a page.
TEST_F(SiteLockTest, BackupsNeverLandInTheSite) {
  backups_ = root_.path() + "tree";
  site_ = backups_ + "/site";
  AddPage("page.html", "<p>top</p>");
  AddPage("site/page.html", "<p>its backup would be the top page</p>");
  SiteLockReport report;
  std::string error;
  ASSERT_TRUE(LockSite("Site", site_, backups_, kPassword, report, error));
  EXPECT_EQ(report.locked, 1u);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].page, Site("site/page.html"));
  EXPECT_EQ(report.failures[0].reason, "its backup " + Backup("site/page.html") + " would lie inside the site folder");
  EXPECT_EQ(ReadFile(Site("site/page.html")), "<p>its backup would be the top page</p>");
  std::string opened;
  ASSERT_TRUE(OpenLockedPage(Site("page.html"), kPassword, opened, error)) << error;
  EXPECT_EQ(opened, "<p>top</p>");
}

// A template that brings a page of its own: that page is the template's, and
// a second run leaves it alone.
TEST_F(SiteLockTest, TheTemplatesOwnPagesAreNotLocked) {
  AddPage("index.html", "<p>home</p>");
  SiteLockReport report;
  std::string error;
  ASSERT_TRUE(LockSite("Test", site_, backups_, kPassword, report, error));
  EXPECT_EQ(report.locked, 1u);
  ASSERT_TRUE(Exists(Site("scripts/index.html")));
  const auto after = Snapshot(site_);
  ASSERT_TRUE(LockSite("Test", site_, backups_, kPassword, report, error));
  EXPECT_EQ(report.locked, 0u);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(Snapshot(site_), after);
}

#ifndef _WIN32  // hard links and FIFOs are not made so on Windows
// Two names of one file (hard links) are one page: locked once, under its
// first name, the other told as the one-page lock tells it. A FIFO named as
// a page is told, never opened.
TEST_F(SiteLockTest, HardLinkedPagesAreLockedOnceAndSpecialFilesAreTold) {
  AddPage("a/page.html", "<p>two names</p>");
  fs::create_directories(Site("b"));
  ASSERT_EQ(::link(Site("a/page.html").c_str(), Site("b/same.html").c_str()), 0);
  AddPage("plain.html", "<p>one name</p>");
  ASSERT_EQ(::mkfifo(Site("pipe.html").c_str(), 0600), 0);

  SiteLockReport report;
  std::string error;
  ASSERT_TRUE(LockSite("Site", site_, backups_, kPassword, report, error, {}, 2));
  EXPECT_EQ(report.found, 4u);
  EXPECT_EQ(report.locked, 1u);
  ASSERT_EQ(report.failures.size(), 3u);
  EXPECT_EQ(report.failures[0].page, Site("a/page.html"));
  EXPECT_EQ(report.failures[0].reason, "locked, but Page " + Site("a/page.html") +
                                           " has 1 other name(s) (hard links), which the lock leaves as they are: "
                                           "they still hold the plain page.");
  EXPECT_EQ(report.failures[1].page, Site("b/same.html"));
  EXPECT_EQ(report.failures[1].reason, "another name (hard link) of " + Site("a/page.html") +
                                           ", which was locked: this name is left as it is and still holds the plain "
                                           "page");
  EXPECT_EQ(report.failures[2].page, Site("pipe.html"));
  EXPECT_EQ(report.failures[2].reason, "Page " + Site("pipe.html") + " is not an ordinary file.");
  std::string opened;
  ASSERT_TRUE(OpenLockedPage(Site("a/page.html"), kPassword, opened, error)) << error;
  EXPECT_EQ(opened, "<p>two names</p>");
  EXPECT_EQ(ReadFile(Backup("a/page.html")), "<p>two names</p>");
  EXPECT_EQ(ReadFile(Site("b/same.html")), "<p>two names</p>");
  EXPECT_FALSE(Exists(Backup("b/same.html")));
  EXPECT_TRUE(fs::is_fifo(Site("pipe.html")));
}
#endif

#ifndef _WIN32  // the page's file is copied, not linked, on Windows
// A page's own file becomes its backup, never copied: it keeps its inode and
// times. A backup that is the page's file already (a lock stopped after
// making it) is no reason to refuse the page: it is replaced by a copy.
TEST_F(SiteLockTest, EachPagesOwnFileBecomesItsBackup) {
  AddPage("a.html", "<p>a</p>");
  AddPage("sub/b.html", "<p>b</p>");
  fs::create_directories(Backup("sub"));
  ASSERT_EQ(::link(Site("sub/b.html").c_str(), Backup("sub/b.html").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(Site("a.html").c_str(), &before), 0);

  SiteLockReport report;
  std::string error;
  ASSERT_TRUE(LockSite("Site", site_, backups_, kPassword, report, error, {}, 2));
  for (const SiteLockFailure& failure : report.failures) ADD_FAILURE() << failure.page << ": " << failure.reason;
  EXPECT_EQ(report.locked, 2u);
  struct stat backup {};
  ASSERT_EQ(::stat(Backup("a.html").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_ino, before.st_ino);
  EXPECT_EQ(backup.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(backup.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(backup.st_nlink, 1u);
  for (const auto& [relative, bytes] : pages_) {
    std::string opened;
    ASSERT_TRUE(OpenLockedPage(Site(relative), kPassword, opened, error)) << relative << ": " << error;
    EXPECT_EQ(opened, bytes) << relative;
    EXPECT_EQ(ReadFile(Backup(relative)), bytes) << relative;
  }
}
#endif

#ifndef _WIN32
// What a killed lock left under a hidden name (the plain page it displaced)
// goes, also from a folder whose pages were all locked by then.
TEST_F(SiteLockTest, LeftoversOfAKilledLockGoFromFoldersLockedAlready) {
  AddPage("done/page.html", "<p>locked by the killed run</p>");
  SiteLockReport report;
  std::string error;
  ASSERT_TRUE(LockSite("Site", site_, backups_, kPassword, report, error));
  ASSERT_EQ(report.locked, 1u);
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string leftover = Site("done/.sealdex-" + std::to_string(dead) + "-1a2b.tmp");
  WriteFile(leftover, "<p>locked by the killed run</p>");

  ASSERT_TRUE(LockSite("Site", site_, backups_, kPassword, report, error));
  EXPECT_EQ(report.skipped, 1u);
  EXPECT_FALSE(Exists(leftover));
}
#endif

TEST(SitePageName, HtmlAndHtmInAnyCase) {
  for (const char* name : {"a.html", "a.htm", "A.HTML", "b.Htm", "dir.x/a.hTmL", ".html"}) EXPECT_TRUE(IsSitePageName(name)) << name;
  for (const char* name : {"a.txt", "a.html.bak", "a.xhtml", "html", "a.htmlx", "dir.html/a", "a.txt.htm.gz"})
    EXPECT_FALSE(IsSitePageName(name)) << name;
}

// Pages locked at once by the workers, which take them in this order, lie
// in different folders for as long as more than one folder has pages left.
TEST(SiteLockOrder, TakesOnePageOfEveryFolderInTurn) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;  // in the order of their paths
    std::vector<size_t> toLock;
    std::vector<size_t> expected;
  };
  const std::vector<std::string> uneven = {"a.html", "b.html", "x/1.html", "x/2.html", "x/3.html", "x/y/1.html", "z/1.html"};
  const Case cases[] = {
      {"uneven folders, the site's own first", uneven, {0, 1, 2, 3, 4, 5, 6}, {0, 2, 5, 6, 1, 3, 4}},
      {"only some pages to lock", uneven, {1, 3, 4, 6}, {1, 3, 6, 4}},
      {"one folder keeps its order", {"p/a.html", "p/b.html", "p/c.html"}, {0, 1, 2}, {0, 1, 2}},
      {"a folder and its subfolder are two", {"s/a.html", "s/b.html", "s/t/a.html", "s/t/b.html"}, {0, 1, 2, 3}, {0, 2, 1, 3}},
      {"nothing to lock", uneven, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(TakenFolderByFolder(c.pages, c.toLock), c.expected) << c.name;
}

}  // namespace

}  // namespace lock
