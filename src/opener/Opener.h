// Shows a local file or a web address in a browser: the desktop's "open"
// first, then the desktop's default HTML application, then the system's
// browser. Says only whether a viewer could be started; the caller fires it
// and goes on. Nothing is ever run through a shell, and the browser is not
// waited for.
#pragma once

#include <string>

namespace opener {

// Opens `path` with the two fallbacks; the path always reaches the viewer as
// one argument. True when one of the three ways started; false when none
// did, so that a window can say where the file is. Throws ERegistryException when the registered HTML
// application is unusable (see GetBrowserCommand), without trying the last
// fallback.
bool OpenDocument(const std::string& path);
// The command line of the desktop's default text/html application, with its
// field codes removed; "explorer" when there is none, empty when its desktop
// file has no command. Throws ERegistryException ("Invalid data type for
// ''") when the desktop file is not an application or its command cannot be
// parsed.
std::string GetBrowserCommand();
// Opens AppDir + "Manual/index.html"; as OpenDocument.
bool ShowManual();
// Opens TemplatesDir + name + "/index.html"; the name is used unchanged; as
// OpenDocument.
bool PreviewTemplate(const std::string& templateName);

}  // namespace opener
