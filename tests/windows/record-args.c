/* A stand-in for a browser in the Windows tests: writes the arguments it
   was started with, as the system splits its wide command line, one per
   line in UTF-8, to the file that SEALDEX_RECORD names, and exits 0. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <wchar.h>

int main(void) {
  wchar_t record[1024];
  if (!GetEnvironmentVariableW(L"SEALDEX_RECORD", record, 1024)) return 2;
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  FILE* out = _wfopen(record, L"ab");
  if (!out || !args) return 3;
  for (int i = 1; i < count; ++i) {
    char text[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, args[i], -1, text, sizeof text, NULL, NULL);
    if (n > 0) fprintf(out, "%s\n", text);
  }
  fclose(out);
  return 0;
}
