// Shows a local file or a web address in a browser: the desktop's "open"
// first, then the desktop's default HTML application, then the system's
// browser. Reports nothing; the caller fires it and goes on. Nothing is ever
// run through a shell, and the browser is not waited for.
#pragma once

#include <string>

namespace opener {

// Opens `path` with the two fallbacks; the path always reaches the viewer as
// one argument. Throws ERegistryException when the registered HTML
// application is unusable (see GetBrowserCommand), without trying the last
// fallback.
void OpenDocument(const std::string& path);
// The command line of the desktop's default text/html application, with its
// field codes removed; "explorer" when there is none, empty when its desktop
// file has no command. Throws ERegistryException ("Invalid data type for
// ''") when the desktop file is not an application or its command cannot be
// parsed.
std::string GetBrowserCommand();
// Opens AppDir + "Manual/index.html".
void ShowManual();
// Opens TemplatesDir + name + "/index.html"; the name is used unchanged.
void PreviewTemplate(const std::string& templateName);

}  // namespace opener
