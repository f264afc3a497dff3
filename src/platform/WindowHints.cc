#include "platform/WindowHints.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QGuiApplication>
#include <QWindow>

namespace platform {
namespace {

// The Motif window-manager hints: flags, functions, decorations, input mode,
// status. Window managers of every desktop still read them.
constexpr uint32_t kHintsFunctions = 1u << 0;
constexpr uint32_t kHintsDecorations = 1u << 1;
constexpr uint32_t kFunctionAll = 1u << 0;
constexpr uint32_t kFunctionResize = 1u << 1;
constexpr uint32_t kFunctionMove = 1u << 2;
constexpr uint32_t kFunctionMinimize = 1u << 3;
constexpr uint32_t kFunctionMaximize = 1u << 4;
constexpr uint32_t kFunctionClose = 1u << 5;
constexpr uint32_t kDecorationAll = 1u << 0;
constexpr uint32_t kDecorationResizeHandle = 1u << 2;
constexpr uint32_t kDecorationMaximize = 1u << 6;
constexpr int kHintsLength = 5;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

xcb_connection_t* Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t HintsAtom(xcb_connection_t* c) {
  static const char kName[] = "_MOTIF_WM_HINTS";
  std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The window's hints as the server holds them; false when it has none.
bool ReadHints(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom,
               uint32_t (&hints)[kHintsLength]) {
  std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom, atom, 0, kHintsLength), nullptr));
  if (!reply || reply->format != 32 ||
      xcb_get_property_value_length(reply.get()) < static_cast<int>(sizeof hints))
    return false;
  std::memcpy(hints, xcb_get_property_value(reply.get()), sizeof hints);
  return true;
}

}  // namespace

void DeclareFixedSize(QWindow* window) {
  xcb_connection_t* c = window ? Connection() : nullptr;
  if (!c) return;
  xcb_atom_t atom = HintsAtom(c);
  if (atom == XCB_ATOM_NONE) return;
  auto w = static_cast<xcb_window_t>(window->winId());
  uint32_t hints[kHintsLength] = {};
  ReadHints(c, w, atom, hints);
  // "All" in either field means everything but the bits given, so it is
  // spelt out before the resize bits are taken away.
  if (!(hints[0] & kHintsFunctions))
    hints[1] = kFunctionMove | kFunctionMinimize | kFunctionClose;
  else if (hints[1] & kFunctionAll)
    hints[1] =
        (kFunctionResize | kFunctionMove | kFunctionMinimize | kFunctionMaximize | kFunctionClose) &
        ~hints[1];
  hints[1] &= ~(kFunctionAll | kFunctionResize | kFunctionMaximize);
  if (hints[0] & kHintsDecorations) {
    if (hints[2] & kDecorationAll) hints[2] = ~hints[2] & 0x7e;
    hints[2] &= ~(kDecorationAll | kDecorationResizeHandle | kDecorationMaximize);
  }
  hints[0] |= kHintsFunctions;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom, atom, 32, kHintsLength, hints);
  xcb_flush(c);
}

bool AdvertisesResize(QWindow* window) {
  xcb_connection_t* c = window ? Connection() : nullptr;
  if (!c) return false;
  xcb_atom_t atom = HintsAtom(c);
  uint32_t hints[kHintsLength] = {};
  if (atom == XCB_ATOM_NONE ||
      !ReadHints(c, static_cast<xcb_window_t>(window->winId()), atom, hints))
    return true;  // no hints: the window manager offers everything
  if (!(hints[0] & kHintsFunctions)) return true;
  bool all = hints[1] & kFunctionAll;  // "all but the bits given"
  bool resize = hints[1] & (kFunctionResize | kFunctionMaximize);
  return all ? !(hints[1] & kFunctionResize) || !(hints[1] & kFunctionMaximize) : resize;
}

}  // namespace platform
