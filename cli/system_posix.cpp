#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#ifdef KARVEL_HAVE_PR_SET_DUMPABLE
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cli/system.h"
#include "engine/format/wipe.h"

namespace karvel::cli {

const char kTrashName[] = "the trash";

namespace {

// Each of them ends the program by default; caught, it is Ctrl+C's equal.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// A signal handler may touch only atomics that need no lock.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::atomic<bool>*>::is_always_lock_free);

std::atomic<int> caught{0};  // the signal that asked the program to stop, 0 for none
// Set by the handler itself, so that a transform sees a signal at its very next check.
std::atomic<std::atomic<bool>*> cancel{nullptr};
// The handler writes a byte into it, so that a read waiting for a line wakes even when the
// signal came just before the read began.
int wakeUp[2] = {-1, -1};

void Note(int number) {
  int saved = errno;
  int none = 0;
  caught.compare_exchange_strong(none, number);  // the first decides how the program ends
  std::atomic<bool>* flag = cancel.load();
  if (flag != nullptr) *flag = true;
  if (wakeUp[1] >= 0) {
    ssize_t ignored = write(wakeUp[1], "", 1);
    (void)ignored;
  }
  errno = saved;
}

void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

// A limit of 0 stops a core written to a file; on Linux a process that may not be dumped also stops
// one handed to a program (systemd-coredump, apport), which no limit stops. Elsewhere there is only
// the limit. The hard limit goes too, so that nothing the program runs can raise it again.
void KeepOutOfCores() {
  rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
#ifdef KARVEL_HAVE_PR_SET_DUMPABLE
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void LockInMemory(void* data, size_t size) { mlock(data, size); }

void UnlockInMemory(void* data, size_t size) { munlock(data, size); }

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void WriteError(const std::string& text) { WriteAll(STDERR_FILENO, text.data(), text.size()); }

// The terminal's own line editing stays; only the echo of the typed characters goes. A
// Ctrl+C there ends the read: ReadByte wakes on it.
LineResult AskHidden(const char* prompt, char (&text)[kTextSize]) {
  int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return LineResult::NoTerminal;
  termios saved;
  if (tcgetattr(terminal, &saved) != 0) {
    close(terminal);
    return LineResult::NoTerminal;
  }
  termios hidden = saved;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  hidden.c_lflag |= ECHONL;
  // Hidden before the prompt shows, so that nothing typed after it is echoed; what was typed
  // before it is dropped.
  tcsetattr(terminal, TCSAFLUSH, &hidden);
  WriteAll(terminal, prompt, std::strlen(prompt));
  LineResult result = ReadLine(terminal, text);
  // The rest of a line too long is dropped, so that it never reaches the shell as a command.
  tcsetattr(terminal, result == LineResult::TooLong ? TCSAFLUSH : TCSADRAIN, &saved);
  if (result == LineResult::Interrupted) WriteAll(terminal, "\n", 1);
  close(terminal);
  return result;
}

int OpenForReading(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

bool UseDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

int ReadByte(int fd, char* byte) {
  for (;;) {
    if (Interrupted()) return -1;
    pollfd ready[2] = {{fd, POLLIN, 0}, {wakeUp[0], POLLIN, 0}};
    int polled = poll(ready, wakeUp[0] >= 0 ? 2 : 1, -1);
    if (polled < 0 && errno != EINTR) return -1;
    if (polled <= 0 || ready[1].revents != 0) continue;
    ssize_t got = read(fd, byte, 1);
    if (got >= 0) return static_cast<int>(got);
    if (errno != EINTR) return -1;
  }
}

void CloseDescriptor(int fd) { close(fd); }

int SystemCodePage() { return 0; }

void CatchInterrupts() {
  if (pipe(wakeUp) == 0) {
    for (int end : wakeUp) {
      fcntl(end, F_SETFD, FD_CLOEXEC);
      fcntl(end, F_SETFL, O_NONBLOCK);
    }
  }
  struct sigaction action = {};
  action.sa_handler = Note;
  action.sa_flags = SA_RESTART;  // the engine's file calls go on; the prompt's poll wakes anyway
  sigemptyset(&action.sa_mask);
  for (int number : kStopSignals) sigaddset(&action.sa_mask, number);
  for (int number : kStopSignals) {
    struct sigaction before = {};
    sigaction(number, nullptr, &before);
    // A shell starts background work with SIGINT ignored, nohup with SIGHUP: it stays so.
    if (before.sa_handler != SIG_IGN) sigaction(number, &action, nullptr);
  }
}

// The handler runs on whichever thread the signal interrupts: the caller must have joined every
// other thread before it lets *cancel go.
void CancelOnInterrupt(std::atomic<bool>* flag) {
  cancel = flag;
  if (flag != nullptr && Interrupted()) *flag = true;
}

bool Interrupted() { return caught != 0; }

// A shell that sees its command end by the signal stops its script too, which an exit code would
// not do. SIGQUIT's own end writes no core: KeepOutOfCores has seen to that.
void EndAsInterrupted() {
  int number = caught;
  signal(number, SIG_DFL);
  raise(number);
  _exit(128 + number);
}

}  // namespace karvel::cli
