// The resources of the Windows build's sealdex.exe, by number: read by the
// resource compiler (src/wizard/Sealdex.rc.in) and by the window. Plain
// macros, which both understand.
#pragma once

// The program's icon, its first icon resource: the one the shell shows.
#define kIconResource 1

// The pictures, as the files of src/wizard/pictures (RCDATA): the pages'
// JPEG pictures, and each button's PNG picture at 16 pixels, followed by
// the same at 32 pixels (number + 1).
#define kPicturePage0 200
#define kPictureSelect 210
#define kPicturePreview 212
#define kPictureCreate 214
#define kPictureShow 216
#define kPictureHelp 218
#define kPicturePrev 220
#define kPictureNext 222
#define kPictureExit 224
#define kPictureReveal 226
#define kPictureConceal 228
