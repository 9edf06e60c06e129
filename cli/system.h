// What karvel-cli needs from the system beside the engine's file calls: its
// arguments, standard error, the terminal, a passphrase's sources,
// and Ctrl+C. Implemented once on POSIX and once on Win32; texts are UTF-8.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/encoding_job.h"
#include "engine/format/wipe.h"
#include "engine/system/code_page.h"

namespace karvel::cli {

// NotText: a line with a zero byte.
enum class LineResult { Ok, TooLong, NotText, NoTerminal, Failed, Interrupted };

// What the user's trash is called here, as in "the encoded original is in the trash".
extern const char kTrashName[];

// Called first: from the passphrase on the process holds it and the content it reads, which no
// core or error report may keep, whatever limit or handler the system or the caller set.
void KeepOutOfCores();

// Keeps the pages of size bytes at data in memory, out of the swap, where the system allows it (a
// limit on locked memory may forbid it: the secret is then kept as any other memory).
void LockInMemory(void* data, size_t size);
void UnlockInMemory(void* data, size_t size);

// Unlocking a page unlocks it for everything on it: each secret has pages of its own, the largest
// page of the systems the program is built for being 16 KiB (Apple's ARM Macs).
constexpr size_t kSecretAlignment = 16384;

// A buffer that holds a secret: locked in memory while it lives, wiped before it is unlocked.
template <size_t Size>
struct alignas(kSecretAlignment) SecretBuffer {
  SecretBuffer() { LockInMemory(bytes, sizeof bytes); }
  ~SecretBuffer() {
    Wipe(bytes, sizeof bytes);
    UnlockInMemory(bytes, sizeof bytes);
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  char bytes[Size];
};

// The program's arguments as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

bool ErrorIsTerminal();
bool OutputIsTerminal();
// Writes text to standard error as it stands, no line end added.
void WriteError(const std::string& text);

// Asks on the terminal, even when standard input and error go elsewhere, and
// reads one line without showing it; the text is UTF-8 without its line end.
LineResult AskHidden(const char* prompt, char (&text)[kTextSize]);

// A descriptor open for reading the file path names; -1 when it cannot be opened.
int OpenForReading(const char* path);
// True when descriptor fd is open; readies it for reading bytes as they are.
bool UseDescriptor(int fd);
// Reads one byte of descriptor fd into *byte; 0 at its end, -1 on an error or an interruption.
int ReadByte(int fd, char* byte);
void CloseDescriptor(int fd);
// Reads the first line of descriptor fd a byte at a time, so that nothing after it is
// consumed; the text without its line end (LF or CR LF). TooLong as soon as the line
// passes kMaxTextLength bytes, nothing after them read. text is wiped on refusal.
LineResult ReadLine(int fd, char (&text)[kTextSize]);

// The ANSI code page karvel.exe uses on this system; 0 where there is none.
int SystemCodePage();

// From now on Ctrl+C and every other request to stop the program (a hang-up, SIGTERM, SIGQUIT,
// SIGPIPE; Ctrl+Break, the console's closing) is noted instead of ending it; one ignored stays so.
void CatchInterrupts();
// Until the next call, an interruption also sets *cancel, at once when one came already; nullptr
// ends that before *cancel goes.
void CancelOnInterrupt(std::atomic<bool>* cancel);
bool Interrupted();
// Ends the program as the interruption it caught would have ended it.
[[noreturn]] void EndAsInterrupted();

}  // namespace karvel::cli
