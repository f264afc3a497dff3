#include "crash/ExceptionReportWin.h"

#include <windows.h>

#include <vector>

#include "base/Paths.h"
#include "crash/BugReport.h"
#include "platform/Files.h"
#include "platform/UserFolders.h"
#include "platform/WideText.h"

namespace crash {

std::string FallbackExceptionLogPath() {
  std::string folder = platform::UserStateFolder();
  if (folder.empty()) return "";
  return folder + "Sealdex/" + base::ExtractFileName(ExceptionLogPath());
}

bool AppendExceptionLogEntry(const std::string& path, const std::string& entry) {
  return platform::AppendToFile(path, entry);
}

std::string LogDateTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t date[128] = L"";
  wchar_t time[128] = L"";
  GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 128, nullptr);
  GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &now, nullptr, time, 128);
  return platform::Narrow(date) + ' ' + platform::Narrow(time);
}

// ---------------------------------------------------------------------------
// The error dialog, template 101, built in memory in the layout of a dialog
// resource: the header, the caption, the font, then each control.

namespace {

struct DialogTexts {
  std::wstring fatalErrorText;
  std::wstring stackTrace;
  std::string fatalErrorUtf8;
  std::string stackTraceUtf8;
  HFONT font = nullptr;
};

// The dialog's texts, process-wide: one dialog at a time.
DialogTexts* Texts = nullptr;

class TemplateWriter {
 public:
  void Word(WORD value) { words_.push_back(value); }
  void Dword(DWORD value) {
    Word(LOWORD(value));
    Word(HIWORD(value));
  }
  void Text(const wchar_t* text) {
    for (; *text; ++text) Word(static_cast<WORD>(*text));
    Word(0);
  }
  void AlignDword() {
    if (words_.size() % 2) Word(0);
  }
  // One control: style, position and size in dialog units, id, a predefined
  // class (0x0080 button, 0x0081 edit, 0x0082 static) and its text.
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom,
            const wchar_t* text) {
    AlignDword();
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    Word(static_cast<WORD>(x));
    Word(static_cast<WORD>(y));
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(id);
    Word(0xFFFF);
    Word(atom);
    Text(text);
    Word(0);  // no creation data
  }
  const DLGTEMPLATE* Get() {
    AlignDword();
    return reinterpret_cast<const DLGTEMPLATE*>(words_.data());
  }
  std::vector<WORD>& words() { return words_; }

 private:
  std::vector<WORD> words_;
};

constexpr WORD kButton = 0x0080;
constexpr WORD kEdit = 0x0081;
constexpr WORD kStatic = 0x0082;

std::vector<WORD> ErrorDialogTemplate() {
  TemplateWriter t;
  // Modal frame, a caption without system menu (so no close box), centred,
  // brought to the foreground, with its own font.
  t.Dword(DS_SETFONT | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND | WS_POPUP | WS_CAPTION |
          WS_VISIBLE);
  t.Dword(0);
  t.Word(6);  // controls
  t.Word(0);
  t.Word(0);
  t.Word(320);
  t.Word(156);
  t.Word(0);  // no menu
  t.Word(0);  // the standard dialog class
  t.Text(L"Application error");
  t.Word(8);
  t.Text(L"MS Shell Dlg");
  t.Item(SS_ICON | SS_REALSIZEIMAGE, 7, 7, 20, 20, kItemIcon, kStatic, L"");
  t.Item(SS_LEFT | WS_GROUP, 43, 7, 270, 47, kItemFatalText, kStatic, L"");
  t.Item(ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_BORDER | WS_HSCROLL |
             WS_VSCROLL,
         7, 75, 306, 74, kItemTrace, kEdit, L"");
  t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 7, 55, 100, 16, kItemSend, kButton, L"Send bugreport...");
  t.Item(BS_PUSHBUTTON | WS_TABSTOP, 213, 55, 100, 16, kItemContinue, kButton,
         L"Continue execution");
  t.Item(BS_PUSHBUTTON | WS_TABSTOP, 110, 55, 100, 16, kItemTerminate, kButton,
         L"Terminate the application");
  t.AlignDword();
  return std::move(t.words());
}

INT_PTR CALLBACK ErrorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      Texts->font = CreateFontW(-10, 0, 0, 0, 0, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, L"Courier New");
      SendDlgItemMessageW(dialog, kItemTrace, WM_SETFONT, reinterpret_cast<WPARAM>(Texts->font),
                          FALSE);
      // The program has no icon resources of its own: the system's error icon.
      HICON icon = static_cast<HICON>(
          LoadImageW(nullptr, MAKEINTRESOURCEW(32513), IMAGE_ICON, 48, 48, LR_SHARED));
      SendDlgItemMessageW(dialog, kItemIcon, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
      SetDlgItemTextW(dialog, kItemFatalText, Texts->fatalErrorText.c_str());
      SetDlgItemTextW(dialog, kItemTrace, Texts->stackTrace.c_str());
      return TRUE;  // the focus goes to the first button
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kItemSend:
          MailBugReport(Texts->fatalErrorUtf8, Texts->stackTraceUtf8);
          break;
        case kItemTerminate:
          EndDialog(dialog, 1);
          break;
        case kItemContinue:
          EndDialog(dialog, 0);
          break;
        default:
          break;  // Escape's cancel command among them: the dialog stays
      }
      return TRUE;
    case WM_DESTROY:
      if (Texts->font) DeleteObject(Texts->font);
      Texts->font = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

// The static text control breaks lines at CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

int ShowErrorDialog(HWND owner, const std::string& fatalErrorText, const std::string& stackTrace) {
  DialogTexts* previous = Texts;
  int result = -1;
  try {
    DialogTexts texts;
    texts.fatalErrorText = platform::Widen(WithCrLf(fatalErrorText));
    texts.stackTrace = platform::Widen(stackTrace);
    texts.fatalErrorUtf8 = fatalErrorText;
    texts.stackTraceUtf8 = stackTrace;
    Texts = &texts;
    std::vector<WORD> dialogTemplate = ErrorDialogTemplate();
    INT_PTR ended = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate.data()),
        owner, ErrorDialogProc, 0);
    result = ended == 1 ? 1 : ended == 0 ? 0 : -1;
  } catch (...) {
    result = -1;
  }
  Texts = previous;
  return result;
}

}  // namespace crash
