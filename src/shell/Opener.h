// Shows a local file or a web address in a browser: the desktop's "open"
// first, then the desktop's default HTML application, then the system's
// browser. Reports nothing; the caller fires it and goes on.
#pragma once

#include <string>

// Opens `path` with the two fallbacks. Throws ERegistryException when the
// registered HTML application is unusable (see GetBrowserCommand).
void OpenDocument(const std::string& path);
// The command line of the desktop's default text/html application, with its
// field codes removed; "explorer" when there is none.
std::string GetBrowserCommand();
// Opens AppDir + "Manual/index.html".
void ShowManual();
// Opens TemplatesDir + name + "/index.html".
void PreviewTemplate(const std::string& templateName);
