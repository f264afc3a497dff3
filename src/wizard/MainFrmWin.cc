#include "wizard/MainFrmWin.h"

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "base/Version.h"
#include "platform/WideText.h"
#include "wizard/WizardLogic.h"
#include "wizard/WizardResources.h"

namespace wizard {

namespace {

// The window is laid out in pixels at 96 dots per inch and scaled by the
// dots per inch of the monitor it is on.
constexpr int kClientWidth = 485;
constexpr int kClientHeight = 291;
constexpr int kPageHeight = 249;
constexpr int kBaseDpi = 96;
constexpr int kControls = static_cast<int>(TControl::ExitBtn) + 1;
// A control's id is its TControl plus this.
constexpr int kFirstControlId = 100;

const wchar_t kFormClass[] = L"SealdexWizard";
const wchar_t kPageClass[] = L"SealdexWizardPage";

HandlerExceptionHook& Hook() {
  static HandlerExceptionHook hook;
  return hook;
}

std::wstring W(const std::string& text) { return platform::Widen(text); }

enum class TFont { Form, Notice, NoticeBold, Title };

// A window of the form and where it lies at 96 dots per inch. A one-line
// label grows to the width of its caption, as the caption in the face it
// was designed for did.
struct TPlaced {
  HWND hwnd;
  RECT at;
  TFont font;
  bool growToCaption;
};

// What the system decodes for us: JPEG and PNG through WIC, from the bytes
// the program carries as resources.
HBITMAP DecodePicture(int resource, int width, int height) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(resource), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return nullptr;
  IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(bytes), SizeofResource(nullptr, found));
  if (!stream) return nullptr;
  HBITMAP bitmap = nullptr;
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  IWICBitmapScaler* scaler = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                      WICBitmapPaletteTypeCustom))) {
    IWICBitmapSource* source = converter;
    UINT w = 0, h = 0;
    converter->GetSize(&w, &h);
    if (width > 0 && height > 0 && (w != static_cast<UINT>(width) || h != static_cast<UINT>(height)) &&
        SUCCEEDED(factory->CreateBitmapScaler(&scaler)) &&
        SUCCEEDED(scaler->Initialize(converter, width, height, WICBitmapInterpolationModeFant))) {
      source = scaler;
      w = width;
      h = height;
    }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(w);
    info.bmiHeader.biHeight = -static_cast<LONG>(h);  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (bitmap && FAILED(source->CopyPixels(nullptr, w * 4, w * h * 4, static_cast<BYTE*>(pixels)))) {
      DeleteObject(bitmap);
      bitmap = nullptr;
    }
  }
  for (IUnknown* object : std::initializer_list<IUnknown*>{scaler, converter, frame, decoder, factory})
    if (object) object->Release();
  stream->Release();
  return bitmap;
}

// The dialogs' filter from the wizard's, "Description (*.a *.b);;...": each
// choice as its description (patterns separated by ";", as the system's own
// dialogs write them) and its patterns.
std::wstring DialogFilter(const std::string& filter) {
  std::wstring result;
  size_t from = 0;
  while (from < filter.size()) {
    size_t end = filter.find(";;", from);
    if (end == std::string::npos) end = filter.size();
    std::string text = filter.substr(from, end - from);
    from = end + 2;
    size_t open = text.rfind('(');
    std::string patterns = open != std::string::npos && text.back() == ')' ? text.substr(open + 1, text.size() - open - 2) : text;
    std::replace(patterns.begin(), patterns.end(), ' ', ';');
    std::string shown = open != std::string::npos ? text.substr(0, open + 1) + patterns + ")" : text;
    result += W(shown) + L'\0' + W(patterns) + L'\0';
  }
  return result + L'\0';
}

// GetDpiForWindow and AdjustWindowRectExForDpi where the system has them
// (Windows 10 and later); the screen's dots per inch otherwise.
UINT DpiOf(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = window && getDpi ? getDpi(window) : 0;
  if (dpi == 0) {
    HDC screen = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
  }
  return std::max<UINT>(dpi, kBaseDpi);
}

void AdjustForDpi(RECT& rect, DWORD style, DWORD exStyle, UINT dpi) {
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static auto adjust = reinterpret_cast<AdjustFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (adjust)
    adjust(&rect, style, FALSE, exStyle, dpi);
  else
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
}

class TMainFormWin {
 public:
  TMainFormWin() : Logic(InstalledTemplates()) {}
  ~TMainFormWin();

  bool Create();
  // One message of the loop: the window's keys first (Enter, the dialog
  // keys), else the ordinary dispatch.
  void Translate(MSG& msg);

  static LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK PageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  LRESULT HandleForm(UINT message, WPARAM wParam, LPARAM lParam);
  void LoadForm();
  HWND Add(HWND parent, const wchar_t* windowClass, const std::string& text, DWORD style, RECT at,
           TFont font = TFont::Form, int id = 0, bool growToCaption = false);
  HWND AddLabel(HWND parent, const std::string& text, RECT at, bool wordWrap, TFont font = TFont::Form,
                bool mnemonic = false);
  HWND AddButton(HWND parent, TControl control, RECT at, int picture, DWORD style = BS_PUSHBUTTON);
  // Positions, sizes, fonts and pictures for `dpi`.
  void Layout(UINT dpi);
  void MakeFonts(UINT dpi);
  void MakePictures(UINT dpi);
  int Scaled(int pixels) const { return MulDiv(pixels, static_cast<int>(Dpi), kBaseDpi); }

  void Refresh();
  void ShowPage(int32_t page);
  void PlaceFocus(HWND target);
  void Command(int id, int code, HWND from);
  void Press(TControl control);
  void ShowResult();
  void SetText(HWND hwnd, const std::string& text);
  bool RunFileDialog(bool save, std::string& path);
  void PaintPage(HWND page);
  int PageNumber(HWND page) const;
  void Report(const char* sender, const std::exception& e);

  // The user's actions, as the wizard's logic takes them.
  void ExitBtnClick() { DestroyWindow(Form); }
  void SourceBtnClick();
  void DestBtnClick();
  void CrBtnClick();
  void RadioButtonClick(TProtection protection);
  void PassEyeBtnClick();

  TWizardLogic Logic;
  HWND Form = nullptr;
  std::array<HWND, 5> Panels = {};
  std::array<HWND, kControls> Controls = {};
  HWND Bevel = nullptr, Label8 = nullptr, Label11 = nullptr;
  HWND SourceLabel = nullptr, DestLabel = nullptr, BackupWarnLabel = nullptr, WeakPassLabel = nullptr;
  HWND TemplateDescLabel = nullptr, ResultLabel = nullptr;
  std::array<HWND, 5> PageTexts = {};
  HWND CopyLabel = nullptr;
  std::vector<TPlaced> Placed;
  UINT Dpi = kBaseDpi;
  HFONT FormFont = nullptr, NoticeFont = nullptr, NoticeBoldFont = nullptr, TitleFont = nullptr;
  std::array<HBITMAP, 5> PagePictures = {};
  std::vector<HIMAGELIST> ButtonPictures;
  std::array<int, kControls> ButtonPictureIds = {};
  HBITMAP RevealPicture = nullptr, ConcealPicture = nullptr;
  bool PasswordShown = false;
  // While Refresh sets the controls, their notifications are not the user's.
  bool Refreshing = false;
  // The control that ShowPage put the focus on, while it still has it: the
  // user did not choose it, so Enter does not press it.
  HWND PlacedFocus = nullptr;
};

TMainFormWin::~TMainFormWin() {
  for (HFONT font : {FormFont, NoticeFont, NoticeBoldFont, TitleFont})
    if (font) DeleteObject(font);
  for (HBITMAP picture : PagePictures)
    if (picture) DeleteObject(picture);
  for (HIMAGELIST list : ButtonPictures) ImageList_Destroy(list);
  for (HBITMAP picture : {RevealPicture, ConcealPicture})
    if (picture) DeleteObject(picture);
}

bool TMainFormWin::Create() {
  WNDCLASSEXW form = {};
  form.cbSize = sizeof(form);
  form.lpfnWndProc = FormProc;
  form.hInstance = GetModuleHandleW(nullptr);
  form.hIcon = LoadIconW(form.hInstance, MAKEINTRESOURCEW(kIconResource));
  form.hIconSm = static_cast<HICON>(LoadImageW(form.hInstance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  form.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFormClass;
  WNDCLASSEXW page = form;
  page.lpfnWndProc = PageProc;
  page.hIcon = page.hIconSm = nullptr;
  page.lpszClassName = kPageClass;
  RegisterClassExW(&form);
  RegisterClassExW(&page);

  // Single border, not resizable; system menu and minimize box.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  // The pages are windows of their own that hold controls: the dialog keys
  // go into them.
  Form = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, W(base::kVersionText).c_str(), style, CW_USEDEFAULT,
                         CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, nullptr, form.hInstance, this);
  if (!Form) return false;
  LoadForm();
  Layout(DpiOf(Form));

  // Centred on the work area of the monitor the window opened on.
  RECT frame;
  GetWindowRect(Form, &frame);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(Form, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  SetWindowPos(Form, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);

  // Focus rectangles and Alt letters always show: a window driven by the
  // mouse shows where the keyboard would act as well.
  SendMessageW(Form, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
  ShowWindow(Form, SW_SHOWNORMAL);
  ShowPage(0);
  return true;
}

HWND TMainFormWin::Add(HWND parent, const wchar_t* windowClass, const std::string& text, DWORD style, RECT at,
                       TFont font, int id, bool growToCaption) {
  // The pages hold controls, so the dialog keys go into them; an edit field
  // has the sunken edge of its kind.
  const DWORD exStyle = wcscmp(windowClass, kPageClass) == 0 ? WS_EX_CONTROLPARENT
                        : wcscmp(windowClass, WC_EDITW) == 0 ? WS_EX_CLIENTEDGE
                                                             : 0;
  HWND hwnd = CreateWindowExW(exStyle, windowClass, W(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  Placed.push_back({hwnd, at, font, growToCaption});
  return hwnd;
}

HWND TMainFormWin::AddLabel(HWND parent, const std::string& text, RECT at, bool wordWrap, TFont font,
                            bool mnemonic) {
  // Captions are file names and the system's texts: an "&" in a page's name
  // is shown, not taken for an Alt letter, unless the label has one.
  DWORD style = (wordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP) | (mnemonic ? 0 : SS_NOPREFIX);
  return Add(parent, L"STATIC", text, style, at, font, 0, !wordWrap);
}

HWND TMainFormWin::AddButton(HWND parent, TControl control, RECT at, int picture, DWORD style) {
  const int c = static_cast<int>(control);
  Controls[c] = Add(parent, L"BUTTON", Caption(control), WS_TABSTOP | style, at, TFont::Form, kFirstControlId + c);
  ButtonPictureIds[c] = picture;
  return Controls[c];
}

// Rectangles as the form lays them out: left, top, width, height.
constexpr RECT At(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

void TMainFormWin::LoadForm() {
  // The pages first: the tab order is the windows' order, and it runs
  // through the page's controls in reading order before the button row.
  for (int p = 0; p < 5; ++p) {
    Panels[p] = Add(Form, kPageClass, "", WS_CLIPSIBLINGS, At(0, 0, kClientWidth, kPageHeight));
    ShowWindow(Panels[p], SW_HIDE);
    SetWindowLongPtrW(Panels[p], GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    const RECT textAt = p == 4 ? At(176, 40, 269, 97) : At(176, 40, p == 0 ? 297 : 301, 73);
    PageTexts[p] = AddLabel(Panels[p], kPageTexts[p], textAt, true);
  }

  CopyLabel = AddLabel(Panels[0], kCopyrightNotice, At(176, 184, 293, 53), true, TFont::Notice);

  HWND page = Panels[1];
  AddLabel(page, kPageLabelCaption, At(176, 116, 177, 21), false);
  // One line each: a path that does not fit is shortened in its middle,
  // keeping the file name whole, as the system shortens paths.
  SourceLabel = Add(page, L"STATIC", "", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_PATHELLIPSIS, At(176, 132, 221, 26),
                    TFont::NoticeBold);
  AddButton(page, TControl::SourceBtn, At(400, 128, 79, 25), kPictureSelect);
  AddLabel(page, kBackupLabelCaption, At(176, 160, 217, 17), false);
  DestLabel = Add(page, L"STATIC", "", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_PATHELLIPSIS, At(176, 176, 221, 29),
                  TFont::NoticeBold);
  AddButton(page, TControl::DestBtn, At(400, 176, 79, 25), kPictureSelect);
  // Under the names: the warning while the backup would be published with
  // the page.
  BackupWarnLabel = AddLabel(page, "", At(176, 208, 304, 40), true);

  page = Panels[2];
  // The selection of the two is the wizard's protection mode, which Refresh
  // shows: plain radio buttons, checked by the window, not by themselves.
  AddButton(page, TControl::RadioButtonPwd, At(176, 124, 169, 17), 0, BS_RADIOBUTTON | WS_GROUP);
  Label8 = AddLabel(page, kPasswordLabelCaption, At(200, 156, 49, 13), false, TFont::Form, true);
  // The password is not shown to whoever looks at the screen; the eye beside
  // the field shows it on request.
  Controls[static_cast<int>(TControl::PassEdit)] =
      Add(page, WC_EDITW, "", WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL | ES_PASSWORD, At(252, 152, 205, 21),
          TFont::Form, kFirstControlId + static_cast<int>(TControl::PassEdit));
  AddButton(page, TControl::PassEyeBtn, At(459, 152, 21, 21), 0, BS_PUSHBUTTON | BS_BITMAP);
  SetWindowTextW(Controls[static_cast<int>(TControl::PassEyeBtn)], W(kShowPasswordText).c_str());
  // Right under the field, where the user looks while typing.
  WeakPassLabel = AddLabel(page, "", At(176, 176, 304, 17), false);
  AddButton(page, TControl::RadioButtonSrc, At(176, 196, 281, 17), 0, BS_RADIOBUTTON | WS_GROUP);

  page = Panels[3];
  Label11 = AddLabel(page, kTemplatesLabelCaption, At(176, 116, 52, 13), false, TFont::Form, true);
  // A drop-down list without typing, in the wizard's order; its height
  // includes the list that drops down.
  Controls[static_cast<int>(TControl::TemplatesComboBox)] =
      Add(page, WC_COMBOBOXW, "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, At(176, 132, 189, 160), TFont::Form,
          kFirstControlId + static_cast<int>(TControl::TemplatesComboBox));
  AddButton(page, TControl::TempPreviewBtn, At(380, 130, 97, 25), kPicturePreview);
  TemplateDescLabel = AddLabel(page, "", At(176, 160, 304, 40), true);

  page = Panels[4];
  AddButton(page, TControl::CrBtn, At(380, 144, 97, 25), kPictureCreate);
  AddButton(page, TControl::ShowBtn, At(380, 176, 97, 25), kPictureShow);
  // Left of the buttons, under the text: what the lock did.
  ResultLabel = AddLabel(page, "", At(176, 140, 200, 108), true);

  // A line along the top edge of the bevel, between the pages and the
  // buttons.
  Bevel = Add(Form, L"STATIC", "", SS_ETCHEDHORZ, At(0, 252, 485, 2));
  AddButton(Form, TControl::HelpBtn, At(8, 260, 75, 25), kPictureHelp);
  AddButton(Form, TControl::PrevBtn, At(248, 260, 75, 25), kPicturePrev);
  // Next is the default button; its arrow points onwards from the right of
  // its caption.
  AddButton(Form, TControl::NextBtn, At(324, 260, 75, 25), kPictureNext, BS_DEFPUSHBUTTON);
  AddButton(Form, TControl::ExitBtn, At(404, 260, 75, 25), kPictureExit);
}

void TMainFormWin::MakeFonts(UINT dpi) {
  for (HFONT font : {FormFont, NoticeFont, NoticeBoldFont, TitleFont})
    if (font) DeleteObject(font);
  auto make = [dpi](int pixels, int weight, const wchar_t* face) {
    return CreateFontW(-MulDiv(pixels, static_cast<int>(dpi), kBaseDpi), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, face);
  };
  // The dialog face of the system (8 points: 11 pixels at 96 dots per
  // inch), the notice and the file names at 12 pixels, the page titles in
  // a heavy face at 23.
  FormFont = make(11, FW_NORMAL, L"MS Shell Dlg 2");
  NoticeFont = make(12, FW_NORMAL, L"MS Shell Dlg 2");
  NoticeBoldFont = make(12, FW_BOLD, L"MS Shell Dlg 2");
  TitleFont = make(23, FW_BLACK, L"Arial Black");
}

void TMainFormWin::MakePictures(UINT dpi) {
  for (HBITMAP& picture : PagePictures) {
    if (picture) DeleteObject(picture);
    picture = nullptr;
  }
  for (int p = 0; p < 5; ++p) PagePictures[p] = DecodePicture(kPicturePage0 + p, Scaled(153), Scaled(237));

  for (HIMAGELIST list : ButtonPictures) ImageList_Destroy(list);
  ButtonPictures.clear();
  // The button pictures are drawn at 16 pixels and twice that: the larger
  // one scaled down wherever it is more than 16.
  const int size = Scaled(16);
  const int step = dpi > kBaseDpi ? 1 : 0;
  for (int c = 0; c < kControls; ++c) {
    if (!ButtonPictureIds[c]) continue;
    HBITMAP picture = DecodePicture(ButtonPictureIds[c] + step, size, size);
    if (!picture) continue;
    HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR32, 1, 0);
    ImageList_Add(list, picture, nullptr);
    DeleteObject(picture);
    BUTTON_IMAGELIST images = {};
    images.himl = list;
    images.margin = RECT{Scaled(3), 0, Scaled(3), 0};
    images.uAlign = c == static_cast<int>(TControl::NextBtn) ? BUTTON_IMAGELIST_ALIGN_RIGHT
                                                             : BUTTON_IMAGELIST_ALIGN_LEFT;
    SendMessageW(Controls[c], BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&images));
    ButtonPictures.push_back(list);
  }
  for (HBITMAP picture : {RevealPicture, ConcealPicture})
    if (picture) DeleteObject(picture);
  RevealPicture = DecodePicture(kPictureReveal + step, size, size);
  ConcealPicture = DecodePicture(kPictureConceal + step, size, size);
  SendMessageW(Controls[static_cast<int>(TControl::PassEyeBtn)], BM_SETIMAGE, IMAGE_BITMAP,
               reinterpret_cast<LPARAM>(PasswordShown ? ConcealPicture : RevealPicture));
}

void TMainFormWin::Layout(UINT dpi) {
  Dpi = dpi;
  MakeFonts(dpi);
  HDC dc = GetDC(Form);
  for (const TPlaced& placed : Placed) {
    HFONT font = placed.font == TFont::Notice       ? NoticeFont
                 : placed.font == TFont::NoticeBold ? NoticeBoldFont
                 : placed.font == TFont::Title      ? TitleFont
                                                    : FormFont;
    SendMessageW(placed.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    int width = Scaled(placed.at.right - placed.at.left);
    if (placed.growToCaption) {
      wchar_t text[512];
      int length = GetWindowTextW(placed.hwnd, text, 512);
      HGDIOBJ old = SelectObject(dc, font);
      RECT measure = {0, 0, 0, 0};
      DrawTextW(dc, text, length, &measure, DT_CALCRECT | DT_SINGLELINE);
      SelectObject(dc, old);
      width = std::max<int>(width, measure.right + Scaled(2));
    }
    MoveWindow(placed.hwnd, Scaled(placed.at.left), Scaled(placed.at.top), width,
               Scaled(placed.at.bottom - placed.at.top), FALSE);
  }
  ReleaseDC(Form, dc);
  MakePictures(dpi);
  // The combo box's own field height follows its font; the form's 21
  // pixels where the font leaves it smaller.
  HWND combo = Controls[static_cast<int>(TControl::TemplatesComboBox)];
  SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), Scaled(21) - 6);

  RECT frame = {0, 0, Scaled(kClientWidth), Scaled(kClientHeight)};
  AdjustForDpi(frame, static_cast<DWORD>(GetWindowLongPtrW(Form, GWL_STYLE)),
               static_cast<DWORD>(GetWindowLongPtrW(Form, GWL_EXSTYLE)), dpi);
  SetWindowPos(Form, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(Form, nullptr, TRUE);
  if (!Refreshing && Form && IsWindowVisible(Form)) Refresh();
}

int TMainFormWin::PageNumber(HWND page) const {
  for (int p = 0; p < 5; ++p)
    if (Panels[p] == page) return p;
  return -1;
}

void TMainFormWin::PaintPage(HWND page) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(page, &paint);
  const int p = PageNumber(page);
  if (p >= 0) {
    // The picture at the left, stretched to its place.
    if (HBITMAP picture = PagePictures[p]) {
      BITMAP size;
      GetObjectW(picture, sizeof(size), &size);
      HDC memory = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(memory, picture);
      SetStretchBltMode(dc, HALFTONE);
      StretchBlt(dc, Scaled(8), Scaled(8), Scaled(153), Scaled(237), memory, 0, 0, size.bmWidth, size.bmHeight,
                 SRCCOPY);
      SelectObject(memory, old);
      DeleteDC(memory);
    }
    // The title in white; on the light face of the window a dark edge lets
    // it be read.
    const std::wstring title = W(kPageTitles[p]);
    HGDIOBJ old = SelectObject(dc, TitleFont);
    SetBkMode(dc, TRANSPARENT);
    RECT at = {Scaled(172) + 1, 1, Scaled(kClientWidth) + 1, Scaled(36) + 1};
    SetTextColor(dc, RGB(0x16, 0x2a, 0x4a));
    DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &at, DT_SINGLELINE | DT_NOPREFIX);
    OffsetRect(&at, -1, -1);
    SetTextColor(dc, RGB(0xff, 0xff, 0xff));
    DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &at, DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
  }
  EndPaint(page, &paint);
}

void TMainFormWin::SetText(HWND hwnd, const std::string& text) {
  const std::wstring wide = W(text);
  wchar_t now[1024];
  GetWindowTextW(hwnd, now, 1024);
  if (wide != now) SetWindowTextW(hwnd, wide.c_str());
}

void TMainFormWin::Refresh() {
  Refreshing = true;
  HWND shown = Panels[Logic.Page()];

  // What becomes enabled or shown comes first, and the focus moves before
  // its control is hidden or disabled under it: the system would leave it
  // nowhere, and the keyboard would do nothing.
  for (int c = 0; c < kControls; ++c)
    if (Logic.Enabled(static_cast<TControl>(c))) EnableWindow(Controls[c], TRUE);
  ShowWindow(shown, SW_SHOWNA);
  HWND focused = GetFocus();
  bool focusLost = !focused || !IsChild(Form, focused);
  for (int p = 0; p < 5 && !focusLost; ++p)
    if (Panels[p] != shown && IsChild(Panels[p], focused)) focusLost = true;
  for (int c = 0; c < kControls && !focusLost; ++c)
    if (Controls[c] == focused && !Logic.Enabled(static_cast<TControl>(c))) focusLost = true;
  if (focusLost && GetActiveWindow() == Form)
    PlaceFocus(Controls[static_cast<int>(Logic.FocusOnOpen(Logic.Page()))]);
  for (HWND panel : Panels)
    if (panel != shown) ShowWindow(panel, SW_HIDE);
  for (int c = 0; c < kControls; ++c)
    if (!Logic.Enabled(static_cast<TControl>(c))) EnableWindow(Controls[c], FALSE);

  // Step One.
  SetText(SourceLabel, Logic.PagePath().empty() ? kNotSelected : Logic.PagePath());
  SetText(DestLabel, Logic.BackupPath().empty() ? kNotSelected : Logic.BackupPath());
  const std::string backupWarning = Logic.BackupWarning();
  SetText(BackupWarnLabel, backupWarning);
  ShowWindow(BackupWarnLabel, backupWarning.empty() ? SW_HIDE : SW_SHOWNA);

  // Step Two.
  const bool password = Logic.Protection() == TProtection::Password;
  SendMessageW(Controls[static_cast<int>(TControl::RadioButtonPwd)], BM_SETCHECK, password ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(Controls[static_cast<int>(TControl::RadioButtonSrc)], BM_SETCHECK, password ? BST_UNCHECKED : BST_CHECKED, 0);
  EnableWindow(Label8, password);
  HWND edit = Controls[static_cast<int>(TControl::PassEdit)];
  wchar_t typed[1024];
  GetWindowTextW(edit, typed, 1024);
  if (platform::Narrow(typed, wcslen(typed)) != Logic.Password()) SetWindowTextW(edit, W(Logic.Password()).c_str());
  const std::string hint = Logic.PasswordHint();
  SetText(WeakPassLabel, hint);
  ShowWindow(WeakPassLabel, hint.empty() ? SW_HIDE : SW_SHOWNA);

  // Step Three.
  HWND combo = Controls[static_cast<int>(TControl::TemplatesComboBox)];
  const std::vector<std::string>& list = Logic.TemplateList();
  bool same = SendMessageW(combo, CB_GETCOUNT, 0, 0) == static_cast<LRESULT>(list.size());
  for (size_t i = 0; same && i < list.size(); ++i) {
    wchar_t item[512] = L"";
    if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 512) SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
    same = W(list[i]) == item;
  }
  if (!same) {
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& name : list) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(name).c_str()));
  }
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(Logic.TemplateIndex()), 0);
  EnableWindow(Label11, IsWindowEnabled(combo));
  SetText(TemplateDescLabel, Logic.SelectedDescription());

  // Last Step.
  ShowResult();
  Refreshing = false;
}

void TMainFormWin::ShowResult() {
  // A path with its caption on one line, shortened in its middle to fit it,
  // as the system shortens paths; the other lines wrap.
  RECT label;
  GetClientRect(ResultLabel, &label);
  // Measured and shortened on a DC of its own, off the screen.
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, FormFont);
  std::wstring text;
  for (const TResultLine& line : Logic.Result()) {
    std::wstring caption = W(line.caption);
    if (!caption.empty()) caption += L' ';
    std::wstring value = W(line.value);
    if (line.isPath) {
      RECT captionSize = {0, 0, 0, 0};
      DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &captionSize, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
      RECT room = {0, 0, std::max<LONG>(label.right - captionSize.right, 1), 100};
      std::vector<wchar_t> buffer(value.begin(), value.end());
      buffer.resize(value.size() + 8, L'\0');
      DrawTextW(dc, buffer.data(), -1, &room, DT_SINGLELINE | DT_NOPREFIX | DT_PATH_ELLIPSIS | DT_MODIFYSTRING);
      value = buffer.data();
    }
    if (!text.empty()) text += L"\r\n";
    text += caption + value;
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  SetText(ResultLabel, platform::Narrow(text));
}

void TMainFormWin::PlaceFocus(HWND target) {
  SetFocus(target);
  // A button the user did not choose does not take Enter for itself.
  PlacedFocus = target == Controls[static_cast<int>(TControl::NextBtn)] ? nullptr : target;
}

void TMainFormWin::ShowPage(int32_t page) {
  Logic.ShowPage(page);
  Refresh();
  PlaceFocus(Controls[static_cast<int>(Logic.FocusOnOpen(Logic.Page()))]);
}

bool TMainFormWin::RunFileDialog(bool save, std::string& path) {
  std::wstring start = platform::WidePath(path);
  if (start.rfind(L"\\\\?\\", 0) == 0) start.erase(0, 4);
  std::vector<wchar_t> file(std::max<size_t>(start.size() + 1, 32768), L'\0');
  std::copy(start.begin(), start.end(), file.begin());
  const std::wstring filter = DialogFilter(kPageFilter);
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = Form;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // The open dialog: the file must exist; the save dialog asks before it
  // replaces a file and adds no extension to a typed name. Both resizable,
  // without the read-only box.
  dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                 (save ? OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST : OFN_FILEMUSTEXIST);
  const BOOL chosen = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
  if (!chosen) return false;
  path = platform::Narrow(file.data(), wcslen(file.data()));
  return true;
}

void TMainFormWin::SourceBtnClick() {
  std::string path = Logic.PagePath();
  if (!RunFileDialog(false, path)) return;
  Logic.ChoosePage(path);
  Refresh();
}

void TMainFormWin::DestBtnClick() {
  std::string path = Logic.BackupPath();
  if (!RunFileDialog(true, path)) return;
  Logic.ChooseBackup(path);
  Refresh();
}

void TMainFormWin::CrBtnClick() {
  // Refresh moves the focus off Create where Create is disabled now or its
  // page no longer shows.
  Logic.Create();
  Refresh();
}

void TMainFormWin::RadioButtonClick(TProtection protection) {
  Logic.SetProtection(protection);
  Refresh();
}

void TMainFormWin::PassEyeBtnClick() {
  PasswordShown = !PasswordShown;
  HWND edit = Controls[static_cast<int>(TControl::PassEdit)];
  SendMessageW(edit, EM_SETPASSWORDCHAR, PasswordShown ? 0 : 0x25CF, 0);
  InvalidateRect(edit, nullptr, TRUE);
  // The picture shows what a press does: the open eye shows the password,
  // the struck-through eye hides it again.
  HWND eye = Controls[static_cast<int>(TControl::PassEyeBtn)];
  SendMessageW(eye, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(PasswordShown ? ConcealPicture : RevealPicture));
  SetWindowTextW(eye, W(PasswordShown ? kHidePasswordText : kShowPasswordText).c_str());
}

void TMainFormWin::Press(TControl control) {
  if (!Logic.Enabled(control)) return;
  switch (control) {
    case TControl::ExitBtn: ExitBtnClick(); break;
    case TControl::HelpBtn: Logic.OpenManual(); break;
    case TControl::PrevBtn: ShowPage(Logic.Page() - 1); break;
    case TControl::NextBtn: ShowPage(Logic.Page() + 1); break;
    case TControl::SourceBtn: SourceBtnClick(); break;
    case TControl::DestBtn: DestBtnClick(); break;
    case TControl::TempPreviewBtn: Logic.OpenPreview(); break;
    case TControl::CrBtn: CrBtnClick(); break;
    case TControl::ShowBtn: Logic.OpenLockedPage(); break;
    case TControl::RadioButtonPwd: RadioButtonClick(TProtection::Password); break;
    case TControl::RadioButtonSrc: RadioButtonClick(TProtection::SourceHide); break;
    case TControl::PassEyeBtn: PassEyeBtnClick(); break;
    case TControl::PassEdit:
    case TControl::TemplatesComboBox: break;
  }
}

void TMainFormWin::Command(int id, int code, HWND from) {
  (void)from;
  // Escape, through the dialog keys, does what Exit does.
  if (id == IDCANCEL) {
    ExitBtnClick();
    return;
  }
  const int c = id - kFirstControlId;
  if (c < 0 || c >= kControls || Refreshing) return;
  const TControl control = static_cast<TControl>(c);
  if (control == TControl::PassEdit) {
    if (code != EN_CHANGE) return;
    wchar_t typed[1024];
    int length = GetWindowTextW(Controls[c], typed, 1024);
    Logic.SetPassword(platform::Narrow(typed, static_cast<size_t>(length)));
    Refresh();
  } else if (control == TControl::TemplatesComboBox) {
    if (code != CBN_SELCHANGE) return;
    Logic.SelectTemplate(static_cast<int32_t>(SendMessageW(Controls[c], CB_GETCURSEL, 0, 0)));
    Refresh();
  } else if (code == BN_CLICKED) {
    Press(control);
  }
}

void TMainFormWin::Report(const char* sender, const std::exception& e) {
  if (Hook())
    Hook()(Form, sender, e);
  else
    std::fprintf(stderr, "sealdex: %s\n", e.what());
}

void TMainFormWin::Translate(MSG& msg) {
  // The focus that a page placed becomes the user's once the user moves it.
  HWND focused = GetFocus();
  if (focused && focused != PlacedFocus && IsChild(Form, focused)) PlacedFocus = nullptr;

  if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && (msg.hwnd == Form || IsChild(Form, msg.hwnd))) {
    HWND combo = Controls[static_cast<int>(TControl::TemplatesComboBox)];
    if (!SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) {
      // As in any dialog: the button the user focused takes Enter for
      // itself, anywhere else Enter means Next.
      TControl control = TControl::NextBtn;
      for (int c = 0; c < kControls; ++c)
        if (Controls[c] == focused) control = static_cast<TControl>(c);
      const TControl target = EnterPresses(control, focused != nullptr && focused == PlacedFocus);
      try {
        Press(target);
      } catch (const std::exception& e) {
        Report("Button", e);
      }
      return;
    }
  }
  if (IsDialogMessageW(Form, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

LRESULT TMainFormWin::HandleForm(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      Command(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case DM_GETDEFID:
      return MAKELRESULT(kFirstControlId + static_cast<int>(TControl::NextBtn), DC_HASDEFID);
    case 0x02E0: {  // WM_DPICHANGED: the window moved to a monitor of another resolution
      Layout(HIWORD(wParam));
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(Form, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(Form, message, wParam, lParam);
}

LRESULT CALLBACK TMainFormWin::FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TMainFormWin*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->Form = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TMainFormWin*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  // What a handler lets escape is reported here: it must not unwind through
  // the system's frames of the message dispatch.
  try {
    return self->HandleForm(message, wParam, lParam);
  } catch (const std::exception& e) {
    wchar_t sender[64] = L"TMainForm";
    if (message == WM_COMMAND && lParam) GetClassNameW(reinterpret_cast<HWND>(lParam), sender, 64);
    self->Report(platform::Narrow(sender, wcslen(sender)).c_str(), e);
  }
  return 0;
}

LRESULT CALLBACK TMainFormWin::PageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TMainFormWin*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  try {
    switch (message) {
      case WM_PAINT:
        self->PaintPage(hwnd);
        return 0;
      case WM_COMMAND:
        // The page holds the controls; the form handles what they do.
        return FormProc(self->Form, message, wParam, lParam);
    }
  } catch (const std::exception& e) {
    self->Report("TPanel", e);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

void SetHandlerExceptionHook(HandlerExceptionHook hook) { Hook() = std::move(hook); }

int RunMainForm() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  int code = 0;
  {
    TMainFormWin form;
    if (!form.Create()) {
      code = 1;
    } else {
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) form.Translate(msg);
      code = static_cast<int>(msg.wParam);
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return code;
}

}  // namespace wizard
