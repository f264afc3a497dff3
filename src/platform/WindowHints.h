// What a window tells the window manager about itself, beyond what the
// toolkit says for it.
#pragma once

class QWindow;

namespace platform {

// Tells the window manager that `window` cannot be resized or maximized: no
// resize or maximize function and no resize handles. The toolkit offers both
// on X11 even for a window of fixed size. Call it after the window exists and
// before it is mapped (from the widget's show event); does nothing on other
// display systems.
void DeclareFixedSize(QWindow* window);

// Whether the window manager is told that `window` can be resized or
// maximized, as the X server holds it; false where that cannot be known.
bool AdvertisesResize(QWindow* window);

}  // namespace platform
