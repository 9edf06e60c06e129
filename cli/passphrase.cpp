/*
 * Reads the encoding key from a file, a descriptor or a hidden terminal prompt, and turns it into
 * the fixed-size passphrase field. ReadText fills a secret Text buffer, LineRefusal turns the
 * read's result into a message, and ToBytes checks the text as strict UTF-8 and converts it.
 * Without a code page only ASCII passes, copied as it is; with one, ToCodePage converts it. Every
 * function returns "" on success, and ReadPassphrase wipes the output field whenever it refuses.
 */
#include "cli/passphrase.h"

#include <cstring>

#include "cli/system.h"
#include "engine/format/wipe.h"

namespace karvel::cli {

namespace {

using Text = SecretBuffer<kTextSize>;

constexpr char kNotUtf8[] = "encoding key is not UTF-8 text";

// The number of bytes that follow lead in its character; -1 when no character starts so.
int FollowingBytes(unsigned lead) {
  // 0xC0 and 0xC1 are skipped because they only start overlong two-byte forms; leads above 0xF4
  // would pass U+10FFFF.
  if (lead < 0x80) return 0;
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;
}

// Strict UTF-8: no overlong form, no surrogate, nothing beyond U+10FFFF.
bool ValidUtf8(const char* text) {
  const auto* byte = reinterpret_cast<const unsigned char*>(text);
  while (*byte != 0) {
    unsigned lead = *byte++;
    int following = FollowingBytes(lead);
    if (following < 0) return false;
    // Keeps the lead's payload bits: 0x1F for one following byte, 0x0F for two, 0x07 for three.
    unsigned code = lead & (0x3Fu >> following);
    for (int i = 0; i < following; ++i, ++byte) {
      if ((*byte & 0xC0) != 0x80) return false;  // the terminator among them too
      code = code << 6 | (*byte & 0x3Fu);
    }
    // Two-byte overlongs are already excluded by the lead test; E0 80 80 decodes to 0, below
    // 0x800, and is refused.
    if ((following == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (following == 3 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
  }
  return true;
}

bool Ascii(const char* text) {
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  }
  return true;
}

std::string LineRefusal(LineResult result, const PassphraseSource& source) {
  switch (result) {
    case LineResult::Ok:
      return "";
    case LineResult::TooLong:
      return StatusText(JobStatus::PassphraseTooLong);
    case LineResult::NotText:
      return kNotUtf8;
    case LineResult::NoTerminal:
      return "no terminal to ask for the encoding key: give --passphrase-file FILE or "
             "--passphrase-fd N";
    case LineResult::Failed:
      if (source.file != nullptr)
        return std::string("encoding key cannot be read from ") + source.file;
      if (source.descriptor >= 0) {
        return "encoding key cannot be read from descriptor " + std::to_string(source.descriptor);
      }
      return "encoding key cannot be read from the terminal";
    case LineResult::Interrupted:
      return StatusText(JobStatus::Cancelled);
  }
  // Reached only by a value outside the listed cases.
  return "";
}

LineResult ReadText(const PassphraseSource& source, const char* prompt, Text& text) {
  if (source.file != nullptr) {
    int file = OpenForReading(source.file);
    if (file < 0) return LineResult::Failed;
    LineResult result = ReadLine(file, text.bytes);
    CloseDescriptor(file);
    return result;
  }
  if (source.descriptor >= 0) {
    return UseDescriptor(source.descriptor) ? ReadLine(source.descriptor, text.bytes)
                                            : LineResult::Failed;
  }
  // With neither file nor descriptor, the prompt is shown on the terminal without echo.
  return AskHidden(prompt, text.bytes);
}

// Characters beyond ASCII have other bytes in every code page, and nothing
// about a terminal or a file tells which one the file's other end uses.
std::string NeedsCodePage() {
  std::string text =
      "encoding key has characters beyond ASCII, whose bytes depend on the code page: give "
      "--code-page N, the ANSI code page of the Windows systems that open the file with "
      "karvel (932 Japanese, 1252 Western European; see --help)";
  // Zero means the system's code page is unknown, and the hint is left off.
  int system = SystemCodePage();
  if (system != 0) text += "; this system's is " + std::to_string(system);
  return text;
}

std::string ToBytes(const char* text, int codePage, char (&bytes)[kPassphraseFieldSize]) {
  // An empty line is refused before any other check.
  if (text[0] == '\0') return StatusText(JobStatus::NoPassphrase);
  if (!ValidUtf8(text)) return kNotUtf8;
  if (codePage == 0) {
    if (!Ascii(text)) return NeedsCodePage();
    // Checked only here, since ASCII bytes match the characters one for one; ToCodePage reports
    // its own TooLong.
    if (std::strlen(text) > kMaxPassphraseLength) return StatusText(JobStatus::PassphraseTooLong);
    std::memcpy(bytes, text, std::strlen(text) + 1);
    return "";
  }
  switch (ToCodePage(text, codePage, bytes)) {
    case Conversion::Ok:
      return "";
    case Conversion::Unusable:
      return "encoding key has a character code page " + std::to_string(codePage) + " cannot use";
    case Conversion::TooLong:
      return StatusText(JobStatus::PassphraseTooLong);
    case Conversion::NoCodePage:
      return "code page " + std::to_string(codePage) + " is not available on this system";
  }
  return "";
}

}  // namespace

// Asked twice, the two are compared as typed: the conversion takes no two texts to the same bytes.
std::string ReadPassphrase(const PassphraseSource& source, char (&bytes)[kPassphraseFieldSize]) {
  Text typed;
  std::string refusal = LineRefusal(ReadText(source, "Passphrase: ", typed), source);
  if (refusal.empty()) refusal = ToBytes(typed.bytes, source.codePage, bytes);
  // Only the terminal prompt is confirmed; a file or a descriptor gives one line.
  bool asked = source.file == nullptr && source.descriptor < 0;
  if (refusal.empty() && source.confirm && asked) {
    Text again;
    refusal = LineRefusal(ReadText(source, "Passphrase again: ", again), source);
    if (refusal.empty() && std::strcmp(again.bytes, typed.bytes) != 0) {
      refusal = "encoding keys differ";
    }
  }
  // Bytes that ToBytes already wrote, as before a failed confirmation, do not outlive the refusal.
  if (!refusal.empty()) Wipe(bytes, sizeof bytes);
  return refusal;
}

}  // namespace karvel::cli
