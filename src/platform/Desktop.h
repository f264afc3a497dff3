// The desktop's services for showing documents: its "open" action (xdg-open)
// and the application it registers for a MIME type (xdg-mime and the
// application's desktop file, found through the XDG data folders).
#pragma once

#include <string>

namespace platform {

// The program that shows a path when nothing else does: x-www-browser (the
// system's browser); on Windows explorer.exe.
extern const char* const kFallbackViewer;

// How long OpenWithDesktop waits for xdg-open to report on its work. Where
// xdg-open runs the viewer itself it only returns when the viewer closes; a
// viewer still running after this long counts as shown.
constexpr int kDesktopOpenGraceMs = 2000;

// Hands `path` (a file or an address) to xdg-open, started without a shell.
// True when xdg-open exited with 0 within `graceMs`, or was still running
// then; false when it could not be started or reported a failure.
bool OpenWithDesktop(const std::string& path, int graceMs = kDesktopOpenGraceMs);

// What the desktop knows of the default application of a MIME type.
enum class DesktopCommand {
  None,       // no application registered, or its desktop file cannot be found or read
  NoExec,     // the desktop file has no Exec key or an empty one
  WrongKind,  // not an application entry, or an Exec line that cannot be parsed
  Found,      // `command` holds the Exec line
};

// Looks up the default application of `mimeType` (xdg-mime query default)
// and reads the Exec key of its desktop file. With Found, `command` is the
// Exec line without its field codes (%u, %f, ...; "%%" becomes "%"), each
// word quoted so that SplitCommandLine gives the words back.
DesktopCommand ReadDefaultCommand(const std::string& mimeType, std::string& command);

// The path of the desktop file with the given desktop file ID, searched in
// $XDG_DATA_HOME/applications, then in the applications folder of each of
// $XDG_DATA_DIRS (a "-" in the ID may stand for a subfolder); empty when
// there is none.
std::string FindDesktopFile(const std::string& desktopId);

// Parses the Exec value of a desktop entry (string escapes already undone)
// into the command text described at ReadDefaultCommand. False when its
// quoting is broken.
bool ExecToCommand(const std::string& exec, std::string& command);

}  // namespace platform
