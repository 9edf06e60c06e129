#include <windows.h>

#include "engine/format/wipe.h"
#include "engine/system/code_page.h"
#include "engine/system/windows_text.h"

namespace karvel {

// The window's own conversion, for a code page given instead of the system's.
Conversion ToCodePage(const char* utf8, int codePage, char (&bytes)[kPassphraseFieldSize]) {
  if (!IsValidCodePage(static_cast<UINT>(codePage))) return Conversion::NoCodePage;
  wchar_t wide[kTextSize];
  Conversion result = Conversion::Unusable;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide,
                          static_cast<int>(kTextSize)) != 0) {
    result = PassphraseBytes(wide, static_cast<UINT>(codePage), bytes);
  }
  Wipe(wide, sizeof wide);
  if (result != Conversion::Ok) Wipe(bytes, sizeof bytes);
  return result;
}

}  // namespace karvel
