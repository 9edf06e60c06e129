// karvel-cli: the window's encode and decode for files named on the command
// line, on the same engine, with the same texts and passphrase bytes.
#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/passphrase.h"
#include "cli/progress_line.h"
#include "cli/system.h"
#include "engine/encoding_job.h"
#include "engine/format/wipe.h"
#include "engine/operations.h"
#include "engine/stream_transform.h"
#include "engine/system/file_services.h"
#include "engine/system/paths.h"
#include "res/version.h"

namespace karvel::cli {

namespace {

// Documented in the help's footer and the manual page; a FILE's status gives its code.
constexpr int kExitDone = static_cast<int>(ExitClass::Done);
constexpr int kExitUsage = static_cast<int>(ExitClass::Usage);
constexpr int kExitUnchecked = 5;
// Not an exit code: the program ends as the interruption that cancelled the FILE.
constexpr int kCancelled = -1;

constexpr char kExitCodes[] =
    "Exit codes:\n"
    "  0    every FILE done\n"
    "  1    a FILE could not be read, written or put in place, or was refused as it is\n"
    "  2    usage: the arguments or the passphrase cannot be used; no FILE touched\n"
    "  3    invalid key: a FILE is not encoded under the passphrase\n"
    "  4    a FILE is damaged\n"
    "  5    an older FILE without a record: its header passed, its content cannot be checked\n"
    "  When FILEs fail in different ways, the first one's code. Ctrl+C, a hang-up,\n"
    "  SIGTERM, SIGQUIT or SIGPIPE cancels the running FILE, leaving it as it was, and\n"
    "  ends the program as that signal does; a FILE already past its last step is done.";

// Older files check neither the whole passphrase nor the content: see the manual page.
constexpr char kOlderFiles[] =
    "\n\nOlder files (from other programs or older versions) decoded in place, under a\n"
    "passphrase whose length they do not fully check, keep their encoded original:\n"
    "it goes to the trash as FILE.encoded, or where the trash cannot take it, stays\n"
    "beside the result as FILE.encoded. The file's line says where; if the result is\n"
    "wrong, restore the original and decode it again.";

constexpr char kPipes[] =
    "\n\nFILE - reads standard input and writes standard output, as does -o - for a FILE:\n"
    "  tar c dir | karvel-cli encode --passphrase-file key - > dir.tar.karvel\n"
    "  karvel-cli decode --passphrase-file key - < dir.tar.karvel | tar x\n"
    "  karvel-cli verify --passphrase-file key dir.tar.karvel\n"
    "Decoding to standard output checks the content at its end: exit code 4 says that\n"
    "what was written is not the content that was encoded.";

// The name that stands for standard input as FILE and for standard output as OUTPUT.
constexpr char kStandardStream[] = "-";

// From the start of a transform until its progress shows, as in the window.
constexpr std::chrono::milliseconds kProgressDelay{500};
constexpr std::chrono::milliseconds kWatchInterval{100};

struct Command {
  const char* name;
  const char* help;
  const char* doneWord;        // for the summary
  const Operation* operation;  // nullptr: the FILEs are checked, nothing is written
};

const Command kCommands[] = {
    {"encode", "Encode each FILE under the passphrase", "encoded", &kEncode},
    {"decode", "Decode each FILE under the passphrase", "decoded", &kDecode},
    {"verify", "Check each FILE's passphrase and content; write nothing", "verified", nullptr},
};

// What the options say; each subcommand takes them, and so does the program before it.
struct Settings {
  std::string output;
  bool force = false;
  std::string passphraseFile;
  PassphraseSource source;
};

using Passphrase = SecretBuffer<kPassphraseFieldSize>;

// The job's copy of the passphrase, locked in memory as the program's own while the job lives; no
// other secret shares its page, which is on the heap.
class JobPassphraseLock {
 public:
  explicit JobPassphraseLock(EncodingJob& job) : job_(job) {
    LockInMemory(job_.passphrase, sizeof job_.passphrase);
  }
  ~JobPassphraseLock() {
    Wipe(job_.passphrase, sizeof job_.passphrase);
    UnlockInMemory(job_.passphrase, sizeof job_.passphrase);
  }
  JobPassphraseLock(const JobPassphraseLock&) = delete;
  JobPassphraseLock& operator=(const JobPassphraseLock&) = delete;

 private:
  EncodingJob& job_;
};

// The exit code of a FILE that ended with status.
int ExitCodeFor(JobStatus status) { return static_cast<int>(StatusExit(status)); }

void Say(const std::string& line) { WriteError(line + "\n"); }

// Control characters in a name would move the terminal's cursor or change its colours.
std::string Shown(const std::string& name) {
  std::string shown = name;
  for (char& byte : shown) {
    if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) byte = '?';
  }
  return shown;
}

// Runs the transform, which an interruption cancels, while a second thread shows, on a
// terminal, how far it has come once it has lasted kProgressDelay and its size is known.
JobStatus RunWatched(const std::string& name, const std::function<JobStatus(JobProgress*)>& run) {
  JobProgress progress;
  CancelOnInterrupt(&progress.cancelRequested);
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  std::thread watcher([&] {
    const bool terminal = ErrorIsTerminal();
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    std::unique_lock<std::mutex> lock(mutex);
    while (!ended.wait_for(lock, kWatchInterval, [&] { return finished; })) {
      std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      if (!terminal || elapsed < kProgressDelay || progress.bytesTotal == 0) continue;
      WriteError("\r" +
                 ProgressLine(name, progress.bytesDone, progress.bytesTotal, elapsed.count()));
      shown = true;
    }
    if (shown) WriteError("\r" + std::string(kProgressColumns, ' ') + "\r");
  });
  JobStatus status = run(&progress);
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  ended.notify_one();
  watcher.join();
  CancelOnInterrupt(nullptr);
  return status;
}

std::string Noted(Note note) { return std::string("; ") + NoteText(note); }

// Where a file that stepped aside for the result went, for the file's line, what naming it; ""
// when it is back at its name.
std::string PlaceNote(const char* what, OriginalPlace place, const char* path) {
  switch (place) {
    case OriginalPlace::None:
      break;
    case OriginalPlace::Trash:
      return std::string("; the ") + what + " is in " + kTrashName + " as " +
             Shown(path + FolderLength(path));
    case OriginalPlace::Beside:
      return std::string("; the ") + what + " is kept as " + Shown(path);
  }
  return "";
}

// What a FILE's line says after its status of what came of an original a transform moved aside,
// and of a result that nothing could check.
std::string Notes(const Command& command, JobStatus status, const JobOutcome& outcome) {
  std::string notes;
  if (status == JobStatus::Ok && command.operation == &kDecode && !outcome.recordFound) {
    notes += Noted(Note::Unchecked);
  }
  if (status == JobStatus::Ok && command.operation == &kDecode && outcome.headerRepaired) {
    notes += Noted(Note::HeaderRepaired);
  }
  notes += PlaceNote("encoded original", outcome.originalPlace, outcome.originalPath);
  if (status == JobStatus::Ok && outcome.originalPlace != OriginalPlace::None) {
    notes += Noted(Note::RestoreOriginal);
  }
  return notes;
}

// A status as said of a FILE: where no OUTPUT was named, the output is the FILE itself.
std::string Said(JobStatus status, const std::string& output) {
  if (status == JobStatus::OutputExists) {
    return Shown(output) + " exists: give --force to replace it";
  }
  if (status == JobStatus::OutputReadOnly && output.empty()) return "file is read-only";
  // In place the output is FILE's own name, taken by another program while the original stood
  // aside.
  if (status == JobStatus::OutputChanged && output.empty()) {
    return StatusText(JobStatus::TargetChanged);
  }
  return StatusText(status);
}

// Why a FILE failed, where more is known than its status says: what the system said, or whether
// the file shows that it was encoded at all; "" otherwise.
std::string Cause(JobStatus status, const JobOutcome& outcome) {
  if (status == JobStatus::HeaderMismatch) {
    // Only a record tells a wrong passphrase from a file that was never encoded.
    return ": " + std::string(NoteText(outcome.recordFound ? Note::EncodedElsewhere
                                                           : Note::NeverEncodedHere));
  }
  if (outcome.systemError == 0) return "";
  char text[kErrorTextSize];
  ErrorText(outcome.systemError, text, sizeof text);
  return std::string(": ") + text;
}

// Checks and transforms one FILE as the window does, and says how it went; returns its exit code,
// or kCancelled.
int RunFile(const Command& command, const std::string& target, const Settings& settings,
            const char* passphrase) {
  const std::string& output = settings.output;
  auto job = std::make_unique<EncodingJob>();  // four path fields of 96 KiB each
  const JobPassphraseLock locked(*job);
  // Without --force another file at OUTPUT, through links too, is refused when the transform
  // looks there; one that appears later fails the transform and stays as it is.
  job->replacedFile = settings.force ? ReplacedFile::Removed : ReplacedFile::Refused;
  JobStatus status = job->SetTargetPath(target.c_str());
  if (status == JobStatus::Ok) status = job->SetPassphrase(passphrase);
  if (status == JobStatus::Ok) status = job->SetOutputPath(output.c_str());
  if (status == JobStatus::Ok) status = command.operation->Check(*job);
  const std::string name = Shown(target);
  if (status == JobStatus::Ok) {
    status = RunWatched(name, [&](JobProgress* progress) {
      return command.operation->Run(*job, SystemFileServices(), progress);
    });
  }
  Say(name + ": " + Said(status, output) + Cause(status, job->outcome) +
      Notes(command, status, job->outcome));
  return status == JobStatus::Cancelled ? kCancelled : ExitCodeFor(status);
}

// What a stream's content shows of its damage, known from its record; "" when it has none.
std::string DamageCause(const JobOutcome& outcome) {
  if (!outcome.recordFound) return ": its header is damaged";
  const std::string encoded = std::to_string(outcome.recordedLength);
  if (outcome.contentLength < outcome.recordedLength) {
    return ": its content ends after " + std::to_string(outcome.contentLength) + " of " + encoded +
           " bytes";
  }
  if (outcome.contentLength > outcome.recordedLength) {
    return ": its content has " + std::to_string(outcome.contentLength) + " bytes where " +
           encoded + " were encoded";
  }
  return ": its content is not the one that was encoded";
}

// What a FILE's line says of a check that passed.
std::string Checked(const JobOutcome& outcome) {
  return outcome.recordFound
             ? "passphrase and content checked"
             : "header checked; an older file without a record: its content cannot be checked";
}

// Checks a FILE, or transforms one from standard input or to standard output, where nothing is
// replaced, and says how it went; returns its exit code, or kCancelled.
int RunStream(const Command& command, const std::string& target, const char* passphrase) {
  FileServices& files = SystemFileServices();
  const bool fromInput = target == kStandardStream;
  const std::string name = Shown(target);
  auto held = std::make_unique<JobOutcome>();  // two path fields of 96 KiB each
  JobOutcome& outcome = *held;
  JobStatus status = JobStatus::Ok;
  SystemPath path;
  FileHandle input = kNoFile;
  if (fromInput) {
    input = files.StandardInput();
  } else if (files.Prepare(target.c_str(), &path) == PathForm::Ok) {
    input = files.OpenForReading(path);
  }
  if (input == kNoFile) {
    status = JobStatus::OpenFailed;
    outcome.systemError = files.LastError();
  } else {
    status = RunWatched(name, [&](JobProgress* progress) {
      if (command.operation == nullptr) {
        return DecodeStream(files, input, kNoFile, passphrase, progress, &outcome);
      }
      auto transform = command.operation == &kEncode ? EncodeStream : DecodeStream;
      return transform(files, input, files.StandardOutput(), passphrase, progress, &outcome);
    });
    if (!fromInput) files.Close(input);
  }
  if (status == JobStatus::Ok && command.operation == nullptr) {
    Say(name + ": " + Checked(outcome) +
        (outcome.headerRepaired ? Noted(Note::HeaderRepaired) : ""));
    return outcome.recordFound ? kExitDone : kExitUnchecked;
  }
  if (status == JobStatus::Ok) {
    const bool unchecked = command.operation == &kDecode && !outcome.recordFound;
    Say(name + ": " + StatusText(status) + (unchecked ? Noted(Note::Unchecked) : "") +
        (outcome.headerRepaired ? Noted(Note::HeaderRepaired) : ""));
    return kExitDone;
  }
  Say(name + ": " + StatusText(status) +
      (status == JobStatus::Damaged ? DamageCause(outcome) : Cause(status, outcome)));
  return status == JobStatus::Cancelled ? kCancelled : ExitCodeFor(status);
}

// Why the FILEs and OUTPUT cannot be taken together, where standard input or output are among
// them or nothing is written; "" when they can.
std::string StreamRefusal(const Command& command, const std::vector<std::string>& files,
                          const std::string& output, int passphraseDescriptor) {
  if (command.operation == nullptr && !output.empty()) return "verify writes nothing: no -o";
  bool fromInput = false;
  for (const std::string& file : files) fromInput = fromInput || file == kStandardStream;
  if (!fromInput) return "";
  if (files.size() != 1) return "FILE - (standard input) must be the only FILE";
  if (!output.empty() && output != kStandardStream) {
    return "FILE - writes standard output: redirect it instead of -o";
  }
  // Encoded bytes would only garble the terminal, unless asked for in so many words.
  if (command.operation == &kEncode && output.empty() && OutputIsTerminal()) {
    return "standard output is a terminal: redirect it, or give -o - to write the encoded bytes "
           "there";
  }
  if (passphraseDescriptor == 0) {
    return "--passphrase-fd 0 is standard input, which FILE - reads: give the passphrase on "
           "another descriptor, by --passphrase-file or on the terminal";
  }
  return "";
}

// A whole number from 0 on that an int holds, as a descriptor is.
CLI::Validator Descriptor() {
  return CLI::Validator(
      [](std::string& text) {
        int number = 0;
        const char* end = text.data() + text.size();
        auto [stop, error] = std::from_chars(text.data(), end, number);
        return error == std::errc() && stop == end && number >= 0
                   ? std::string()
                   : text + " is not a descriptor number";
      },
      "");
}

// One of kCodePages.
CLI::Validator CodePage() {
  return CLI::Validator(
      [](std::string& text) {
        std::string pages;
        for (int page : kCodePages) {
          if (std::to_string(page) == text) return std::string();
          pages += (pages.empty() ? "" : ", ") + std::to_string(page);
        }
        return text + " is not one of " + pages;
      },
      "");
}

// The options every subcommand takes, added to app.
void AddOptions(CLI::App* app, Settings& settings) {
  app->add_option("-o,--output", settings.output,
                  "Write the result to OUTPUT (one FILE only), - for\n"
                  "standard output; a new file unless --force; through\n"
                  "a link there, to the file it leads to, kept a link")
      ->type_name("OUTPUT");
  app->add_flag("--force", settings.force, "Replace an OUTPUT that exists");
  app->add_option("--passphrase-file", settings.passphraseFile, "Passphrase: FILE's first line")
      ->type_name("FILE");
  app->add_option("--passphrase-fd", settings.source.descriptor,
                  "Passphrase: the first line of descriptor N")
      ->type_name("N")
      ->check(Descriptor());
  app->add_option("--code-page", settings.source.codePage,
                  "The passphrase's bytes beyond ASCII: those of the\n"
                  "Windows ANSI code page N that opens the file in the\n"
                  "window (874, 932, 936, 949, 950, 1250-1258, 65001)")
      ->type_name("N")
      ->check(CodePage());
}

// How often option was given, before the subcommand and after it.
size_t Given(const CLI::App& app, const Command& command, const char* option) {
  return app.count(option) + app.get_subcommand(command.name)->count(option);
}

// True when -o is given an empty OUTPUT, as a script's -o "$OUT" with OUT unset does: the file
// would be transformed in place. Looked for before CLI11, which takes --output= as --output and
// the next argument, a FILE, as its value.
bool NamesNoOutput(const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--output=") return true;
    if ((argument == "-o" || argument == "--output") && i + 1 < arguments.size() &&
        arguments[i + 1].empty()) {
      return true;
    }
  }
  return false;
}

// The subcommands named in a list, as "encode, decode or verify".
std::string SubcommandNames() {
  std::string names;
  const size_t count = std::size(kCommands);
  for (size_t i = 0; i < count; ++i) {
    names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + kCommands[i].name;
  }
  return names;
}

// A first word that names no subcommand is taken for a mistyped one; "" when there is none.
std::string UnknownSubcommand(const CLI::App& app) {
  if (!app.get_subcommands().empty()) return "";
  for (const std::string& word : app.remaining()) {
    if (word.empty() || word[0] == '-') continue;
    return "karvel-cli: unknown subcommand '" + Shown(word) + "'; the subcommands are " +
           SubcommandNames();
  }
  return "";
}

// What CLI11 says of arguments it cannot take, in the program's words: lower case, as every
// other message of the program.
std::string ParseFailure(const CLI::App& app, const CLI::Error& error) {
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && app.get_subcommands().empty()) {
    return "a subcommand is required: " + SubcommandNames();
  }
  std::string text = error.what();
  const size_t tooMany = text.find(": At Most ");
  if (tooMany != std::string::npos) return text.substr(0, tooMany) + ": given more than once";
  // Not a name in capitals, such as FILE.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

int Run(std::vector<std::string> arguments) {
  CLI::App app(
      "Encodes and decodes files under a passphrase as the karvel window does, each FILE\n"
      "in place or into OUTPUT. The passphrase is asked on the terminal, twice to encode,\n"
      "unless a file or a descriptor gives it.",
      "karvel-cli");
  app.set_version_flag("--version", KARVEL_CLI_TITLE);
  app.footer(std::string(kExitCodes) + kOlderFiles + kPipes);
  app.require_subcommand(1);
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "karvel-cli: " + ParseFailure(*failed, error) + "\nRun karvel-cli --help for more.\n";
  });

  std::vector<std::string> files;
  Settings settings;
  AddOptions(&app, settings);
  for (const Command& command : kCommands) {
    CLI::App* subcommand = app.add_subcommand(command.name, command.help);
    AddOptions(subcommand, settings);
    subcommand->add_option("FILE", files, "The files, each on its own; - for standard input")
        ->type_name("")
        ->required();
    subcommand->fallthrough();
  }

  if (NamesNoOutput(arguments)) {
    Say("karvel-cli: -o names no OUTPUT: give a file name, or - for standard output");
    return kExitUsage;
  }
  // CLI11 takes the arguments last first, without the program's name.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    const std::string unknown = error.get_exit_code() == 0 ? "" : UnknownSubcommand(app);
    if (unknown.empty()) return app.exit(error) == 0 ? kExitDone : kExitUsage;
    Say(unknown);
    return kExitUsage;
  }
  const Command* command = &kCommands[0];
  for (const Command& each : kCommands) {
    if (app.got_subcommand(each.name)) command = &each;
  }
  const bool fromFile = Given(app, *command, "--passphrase-file") > 0;
  if (fromFile && Given(app, *command, "--passphrase-fd") > 0) {
    Say("karvel-cli: --passphrase-file and --passphrase-fd exclude each other");
    return kExitUsage;
  }
  if (!settings.output.empty() && files.size() != 1) {
    Say("karvel-cli: -o takes one FILE");
    return kExitUsage;
  }
  const std::string streamRefusal =
      StreamRefusal(*command, files, settings.output, settings.source.descriptor);
  if (!streamRefusal.empty()) {
    Say("karvel-cli: " + streamRefusal);
    return kExitUsage;
  }

  CatchInterrupts();
  Passphrase passphrase;
  PassphraseSource& source = settings.source;
  if (fromFile) source.file = settings.passphraseFile.c_str();
  source.confirm = command->operation != nullptr && command->operation->confirmsPassphrase;
  std::string refusal = ReadPassphrase(source, passphrase.bytes);
  if (Interrupted()) EndAsInterrupted();
  if (!refusal.empty()) {
    Say("karvel-cli: " + refusal);
    return kExitUsage;
  }

  // An interruption that comes after a FILE's last step leaves it done: the program then stops
  // before the next FILE, or, after the last, ends as though none had come.
  int exitCode = kExitDone;
  size_t done = 0;
  bool cancelled = false;
  for (const std::string& file : files) {
    const bool stream = command->operation == nullptr || file == kStandardStream ||
                        settings.output == kStandardStream;
    int code = Interrupted() ? kCancelled
               : stream      ? RunStream(*command, file, passphrase.bytes)
                             : RunFile(*command, file, settings, passphrase.bytes);
    cancelled = code == kCancelled;
    if (cancelled) break;
    if (code == kExitDone) ++done;
    if (exitCode == kExitDone) exitCode = code;
  }
  Say(std::string("karvel-cli: ") + command->doneWord + " " + std::to_string(done) + " of " +
      std::to_string(files.size()) + (files.size() == 1 ? " file" : " files"));
  if (cancelled) EndAsInterrupted();
  return exitCode;
}

}  // namespace

}  // namespace karvel::cli

int main(int argc, char** argv) {
  karvel::cli::KeepOutOfCores();
  return karvel::cli::Run(karvel::cli::Arguments(argc, argv));
}
