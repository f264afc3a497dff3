// The file layer on Windows: names in any script through every routine, the
// page held so that nobody else writes it, the atomic replace over a file
// this process holds and over one another program holds, and the system's
// own words for what failed.
#include <gtest/gtest.h>

#include <windows.h>
// <windows.h> maps these names to its own wide calls.
#undef DeleteFile
#undef CreateDirectory

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/FileTree.h"
#include "platform/WideText.h"

namespace platform {
namespace {

using testing_support::Exists;
using testing_support::ListNames;
using testing_support::ReadFile;
using testing_support::TempDir;

// Names that the system's code page could not hold, a pair of UTF-16
// surrogates among them.
const char* const kNames[] = {
    "Страница.html", "页面 世界.htm", "Grüße – ü.txt", "emoji 🌍.html", "ÆØÅ æøå.HTML",
};

TEST(FilesWinTest, NamesInAnyScriptPassThroughEveryRoutine) {
  TempDir dir;
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const std::string folder = dir / (std::string("Ordner ") + name + "/tief");
    ASSERT_TRUE(CreateFolders(folder));
    EXPECT_TRUE(DirectoryExists(folder));
    const std::string path = folder + "/" + name;
    const std::string bytes = std::string("<p>") + name + "</p>";
    ASSERT_TRUE(WriteFileAtomically(path, bytes)) << LastFileError();
    EXPECT_EQ(KindOf(path), FileKind::Regular);
    std::string read;
    ASSERT_TRUE(ReadWholeFile(path, read)) << LastFileError();
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(ReadFile(path), bytes);

    std::vector<DirEntry> entries;
    ASSERT_TRUE(ListDirectory(folder, entries));
    bool listed = false;
    for (const DirEntry& e : entries) listed |= e.name == name && !e.isDirectory;
    EXPECT_TRUE(listed);

    const std::string copy = folder + "/Kopie " + name;
    ASSERT_TRUE(CopyFileReplace(path, copy)) << LastFileError();
    EXPECT_EQ(ReadFile(copy), bytes);
    EXPECT_TRUE(SameFile(path, folder + "/./" + name));
    EXPECT_FALSE(SameFile(path, copy));
    const std::string moved = folder + "/bewegt " + name;
    ASSERT_TRUE(MoveFileNoReplace(copy, moved)) << LastFileError();
    EXPECT_FALSE(MoveFileNoReplace(moved, path)) << "a move never replaces";
    EXPECT_EQ(LastFileErrorNumber(), EEXIST);
    EXPECT_EQ(ReadFile(path), bytes);
    ASSERT_TRUE(DeleteFile(moved));
    EXPECT_FALSE(Exists(moved));

    EXPECT_EQ(CanonicalPath(folder + "/../tief/" + name), RealPath(path));
    EXPECT_TRUE(PathIsWithin(RealPath(path), CanonicalPath(dir.path())));
  }
}

TEST(FilesWinTest, HeldPageKeepsOtherWritersAndASecondLockOut) {
  TempDir dir;
  const std::string page = dir / "gehalten ü.html";
  testing_support::WriteFile(page, "original");
  FileHandle held = OpenForRead(page);
  ASSERT_NE(held, kNoFile);
  ASSERT_TRUE(TryLockFile(held));

  // Another program that wants to write the page is refused by the system.
  HANDLE writer = ::CreateFileW(Widen(page).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_EQ(OpenForReadWrite(page), kNoFile);

  // Readers are welcome, and read the page's bytes; a second lock is refused
  // at once as held by another.
  std::string read;
  ASSERT_TRUE(ReadWholeFile(page, read));
  EXPECT_EQ(read, "original");
  FileHandle second = OpenForRead(page);
  ASSERT_NE(second, kNoFile);
  EXPECT_FALSE(TryLockFile(second));
  EXPECT_EQ(LastFileErrorNumber(), EWOULDBLOCK);
  char buffer[16];
  EXPECT_EQ(platform::ReadFile(second, buffer, sizeof buffer), 8) << "the lock keeps no reader from the bytes";
  EXPECT_TRUE(CloseFile(second));

  ASSERT_TRUE(CloseFile(held));
  FileHandle after = OpenForRead(page);
  EXPECT_TRUE(TryLockFile(after)) << "the lock goes with its handle";
  EXPECT_TRUE(CloseFile(after));
}

TEST(FilesWinTest, ReplacingAHeldPageLetsGoOfItAndKeepsItsIdentity) {
  TempDir dir;
  const std::string page = dir / "Seite.html";
  testing_support::WriteFile(page, "the original page");
  FileHandle held = OpenForRead(page);
  ASSERT_NE(held, kNoFile);
  ASSERT_TRUE(TryLockFile(held));
  FileIdentity before;
  ASSERT_TRUE(GetFileIdentity(held, before));

  bool renamed = false;
  AtomicWriteOptions options;
  options.renamed = &renamed;
  options.beforeRename = [&] {
    FileIdentity now;
    return GetFileIdentity(held, now) && now.SameContent(before);
  };
  ASSERT_TRUE(WriteFileAtomically(page, std::string("the locked page"), options)) << LastFileError();
  EXPECT_TRUE(renamed);
  EXPECT_EQ(ReadFile(page), "the locked page");
  // The held handle now tells of the file it held, as a descriptor of a
  // replaced file does on Linux, and closes cleanly.
  FileIdentity after, named;
  ASSERT_TRUE(GetFileIdentity(held, after));
  EXPECT_TRUE(after.SameContent(before));
  ASSERT_TRUE(GetPathIdentity(page, named));
  EXPECT_FALSE(named.SameFile(before));
  EXPECT_TRUE(CloseFile(held));
  EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"Seite.html"}) << "no temporary file stays";
}

TEST(FilesWinTest, AFileAnotherProgramHoldsIsLeftWholeWithTheSystemsReason) {
  TempDir dir;
  const std::string page = dir / "offen.html";
  testing_support::WriteFile(page, "kept");
  // Held the way an editor may hold it: nobody else may delete or replace it.
  HANDLE other = ::CreateFileW(Widen(page).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFileAtomically(page, std::string("new")));
  EXPECT_FALSE(LastFileError().empty());
  EXPECT_NE(LastFileError(), std::strerror(EIO)) << "the system's own words";
  ::CloseHandle(other);
  EXPECT_EQ(ReadFile(page), "kept");
  EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"offen.html"}) << "no temporary file stays";

  // A name that must be free is not taken from a file that appeared there.
  AtomicWriteOptions free;
  free.replace = false;
  EXPECT_FALSE(WriteFileAtomically(page, std::string("new"), free));
  EXPECT_EQ(LastFileErrorNumber(), EEXIST);
  EXPECT_EQ(ReadFile(page), "kept");
  EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"offen.html"});
}

TEST(FilesWinTest, FailuresSayWhatTheSystemSays) {
  TempDir dir;
  EXPECT_EQ(OpenForRead(dir / "fehlt.html"), kNoFile);
  EXPECT_EQ(LastFileErrorNumber(), ENOENT);
  EXPECT_EQ(LastFileError(), SystemErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(WithLastFileError("Cannot open page fehlt.html"),
            "Cannot open page fehlt.html\n" + SystemErrorText(ERROR_FILE_NOT_FOUND));
  // A folder or a device is no page.
  for (const std::string& path : {dir.path(), std::string("NUL")}) {
    EXPECT_EQ(OpenForRead(path), kNoFile) << path;
    EXPECT_EQ(LastFileError(), "It is not an ordinary file.") << path;
  }
}

TEST(FilesWinTest, PathsLongerThanTheOldLimitWork) {
  TempDir dir;
  std::string folder = dir.path();
  while (folder.size() < 300) folder += "ein recht langer Ordnername/";
  ASSERT_TRUE(CreateFolders(folder)) << LastFileError();
  const std::string path = folder + "Seite.html";
  ASSERT_TRUE(WriteFileAtomically(path, std::string("tief")));
  std::string read;
  ASSERT_TRUE(ReadWholeFile(path, read));
  EXPECT_EQ(read, "tief");
  std::vector<TreeEntry> entries;
  std::vector<std::string> unreadable;
  WalkTree(dir.path(), entries, unreadable);
  EXPECT_TRUE(unreadable.empty());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().kind, EntryKind::File);
}

TEST(FilesWinTest, SeparatorsAndLetterCaseNameTheSameEntries) {
  TempDir dir;
  ASSERT_TRUE(CreateFolders(dir / "Site/Unter"));
  testing_support::WriteFile(dir / "Site/Unter/a.html", "a");
  std::string backslashed = dir / "site\\unter\\A.HTML";
  EXPECT_TRUE(FileExists(backslashed));
  EXPECT_TRUE(SameDirectoryEntry(dir / "Site/Unter/a.html", backslashed));
  EXPECT_TRUE(PathIsWithin(CanonicalPath(dir / "SITE\\Unter"), CanonicalPath(dir / "site")));
  EXPECT_FALSE(PathIsWithin(CanonicalPath(dir / "Site2"), CanonicalPath(dir / "Site")));
  EXPECT_EQ(ExtractFileExt("C:\\a.b\\page"), "");
  EXPECT_EQ(ExtractFileExt("C:/dir\\notes.TXT"), ".TXT");
}

}  // namespace
}  // namespace platform
