/*
 * Finds and starts what the desktop uses to open a file. OpenWithDesktop hands the path to
 * xdg-open and judges the outcome. ReadDefaultCommand instead asks xdg-mime for a desktop ID, lets
 * FindDesktopFile search the XDG data folders for its entry, parses that and has ExecToCommand
 * turn its Exec value into a command line. Its result tells apart no application, an entry without
 * a command and an unusable entry, so the caller can treat them differently. Nothing is cached:
 * the environment and the disk are read again on each call.
 */
#include "platform/Desktop.h"

#include <cstdlib>
#include <vector>

#include "platform/Files.h"
#include "platform/Process.h"

namespace platform {

const char* const kFallbackViewer = "x-www-browser";

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The folders of an XDG path list; relative entries are invalid and skipped.
void AddXdgFolders(const char* value, const char* fallback, std::vector<std::string>& folders) {
  std::string list = value && *value ? value : fallback;
  size_t start = 0;
  // The end of the list counts as a colon, so after the last entry `start` passes the size and the
  // loop stops. "/a:b:/c" yields "/a" and "/c".
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    std::string folder = list.substr(start, colon - start);
    if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
    start = colon + 1;
  }
}

// The XDG data folders, most important first.
std::vector<std::string> DataFolders() {
  std::vector<std::string> folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome) {
    AddXdgFolders(dataHome, "", folders);
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    folders.push_back(std::string(home) + "/.local/share");
  }
  AddXdgFolders(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share", folders);
  return folders;
}

// Looks for `rest` under `folder`, where each "-" of `rest` may also stand
// for a subfolder ("kde-org.foo.desktop" may be "kde/org.foo.desktop").
std::string FindIn(const std::string& folder, const std::string& rest) {
  std::string direct = folder + "/" + rest;
  if (FileExists(direct)) return direct;
  // Dashes are tried from left to right, and the recursion does the same with the remainder:
  // "a-b-c.desktop" is sought as "a/b-c.desktop", "a/b/c.desktop" and then "a-b/c.desktop", as far
  // as those subfolders exist.
  for (size_t dash = rest.find('-'); dash != std::string::npos; dash = rest.find('-', dash + 1)) {
    std::string sub = folder + "/" + rest.substr(0, dash);
    if (dash > 0 && DirectoryExists(sub)) {
      std::string found = FindIn(sub, rest.substr(dash + 1));
      if (!found.empty()) return found;
    }
  }
  return std::string();
}

// Undoes the escapes of a desktop entry's string value.
std::string UnescapeValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 >= value.size()) {
      out += value[i];
      continue;
    }
    char e = value[++i];
    switch (e) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash, because ExecToCommand undoes the quoting of Exec
      // later and must still see `\"` as two characters.
      default: out += '\\'; out += e; break;
    }
  }
  return out;
}

struct DesktopEntry {
  bool hasGroup = false;
  std::string type;
  bool hasExec = false;
  std::string exec;
};

// Reads the keys we need from the "Desktop Entry" group; localized variants
// (Exec[de]) are not the key itself.
DesktopEntry ParseDesktopEntry(const std::string& text) {
  DesktopEntry entry;
  bool inGroup = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // A later group such as "[Desktop Action new]" turns this off again, so its Exec is not
      // taken for the application's.
      inGroup = line == "[Desktop Entry]";
      entry.hasGroup = entry.hasGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    // Trimming comes before the escapes are undone, so a space written as "\s" at either end
    // survives.
    std::string value = UnescapeValue(Trim(line.substr(eq + 1)));
    if (key == "Type") {
      entry.type = value;
    } else if (key == "Exec" && !entry.hasExec) {
      // The first Exec wins, even an empty one, while a repeated Type replaces the earlier.
      entry.hasExec = true;
      entry.exec = value;
    }
  }
  return entry;
}

// Removes the field codes of one Exec argument; "%%" stands for "%".
std::string RemoveFieldCodes(const std::string& word) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      out += word[i];
    } else if (i + 1 < word.size()) {
      // The character after "%" goes with it, and a lone "%" at the end is dropped too: "--u=%u%%"
      // becomes "--u=%".
      if (word[++i] == '%') out += '%';
    }
  }
  return out;
}

}  // namespace

bool OpenWithDesktop(const std::string& path, int graceMs) {
  int exitCode = -1;
  switch (RunProgramFor({"xdg-open", path}, graceMs, exitCode)) {
    case RunOutcome::NotStarted: return false;
    // xdg-open may stay alive as long as the viewer does, so outlasting the grace time counts as
    // success.
    case RunOutcome::StillRunning: return true;
    case RunOutcome::Exited: return exitCode == 0;
  }
  return false;
}

bool ExecToCommand(const std::string& exec, std::string& command) {
  command.clear();
  std::string word;
  bool inWord = false;
  bool hadCode = false;  // the word held a field code, so it may vanish
  auto finishWord = [&] {
    if (!inWord) return;
    std::string cleaned = RemoveFieldCodes(word);
    // Only a word emptied by its field codes is left out; a written "" stays as an empty argument.
    // "viewer %u" thus ends as the one word "viewer".
    if (!(cleaned.empty() && hadCode)) {
      if (!command.empty()) command += ' ';
      command += QuoteWord(cleaned);
    }
    word.clear();
    inWord = hadCode = false;
  };
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      finishWord();
    } else if (c == '"') {
      inWord = true;
      for (++i;; ++i) {
        // An unclosed quote fails the whole line. `command` may already hold earlier words by
        // then, so it counts only after a true result.
        if (i >= exec.size()) return false;
        char d = exec[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < exec.size()) d = exec[++i];
        if (d == '%') hadCode = true;
        word += d;
      }
    } else {
      if (c == '%') hadCode = true;
      inWord = true;
      word += c;
    }
  }
  finishWord();
  return true;
}

std::string FindDesktopFile(const std::string& desktopId) {
  // A slash or a leading dot could lead the search out of the applications folders, so such an ID
  // finds nothing.
  if (desktopId.empty() || desktopId.find('/') != std::string::npos || desktopId[0] == '.') {
    return std::string();
  }
  for (const std::string& folder : DataFolders()) {
    std::string found = FindIn(folder + "/applications", desktopId);
    if (!found.empty()) return found;
  }
  return std::string();
}

DesktopCommand ReadDefaultCommand(const std::string& mimeType, std::string& command) {
  command.clear();
  std::string output;
  if (RunProgram({"xdg-mime", "query", "default", mimeType}, &output) != 0) {
    return DesktopCommand::None;
  }
  // The first ID of the first line; some desktops list several, split by ";".
  std::string desktopId = Trim(output.substr(0, output.find('\n')));
  desktopId = Trim(desktopId.substr(0, desktopId.find(';')));
  std::string path = FindDesktopFile(desktopId);
  std::string text;
  if (path.empty() || !ReadWholeFile(path, text)) return DesktopCommand::None;

  DesktopEntry entry = ParseDesktopEntry(text);
  // A missing Type is accepted; one that is present must be "Application".
  if (!entry.hasGroup || (!entry.type.empty() && entry.type != "Application")) {
    return DesktopCommand::WrongKind;
  }
  if (!entry.hasExec || entry.exec.empty()) return DesktopCommand::NoExec;
  if (!ExecToCommand(entry.exec, command)) return DesktopCommand::WrongKind;
  return DesktopCommand::Found;
}

}  // namespace platform
