// A passphrase's bytes in a Windows ANSI code page, as the window takes a typed passphrase,
// made from UTF-8 text: with Windows' own conversion there, with iconv and Windows' tables
// elsewhere, so that a file encoded in the window opens under the same characters anywhere.
#pragma once

#include <cstddef>

#include "engine/format/format.h"

namespace karvel {

// A byte of an ANSI code page stands for a character of at most three UTF-8
// bytes, so a longer text can never fit kMaxPassphraseLength bytes.
constexpr size_t kMaxTextLength = 3 * kMaxPassphraseLength;
constexpr size_t kTextSize = kMaxTextLength + 1;

// The ANSI code pages of Windows, single- and double-byte, and UTF-8.
constexpr int kCodePages[] = {874,  932,  936,  949,  950,  1250, 1251, 1252,
                              1253, 1254, 1255, 1256, 1257, 1258, 65001};

enum class Conversion { Ok, Unusable, TooLong, NoCodePage };

// The bytes of valid UTF-8 text in Windows code page codePage (one of kCodePages): Unusable
// for a character without its own exact form there (no look-alike, no default character),
// TooLong beyond kMaxPassphraseLength bytes, NoCodePage when the system lacks the code page.
// bytes is wiped on refusal.
Conversion ToCodePage(const char* utf8, int codePage, char (&bytes)[kPassphraseFieldSize]);

}  // namespace karvel
