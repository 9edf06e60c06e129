#include "ui/messages.h"

#include "res/resource.h"

namespace karvel {

namespace {

constexpr int kMessageUnits = 128;  // every message and caption is a short text

struct StatusMessage {
  JobStatus status;
  UINT textId;
  int box;
};
constexpr StatusMessage kStatusMessages[] = {
    {JobStatus::Ok, IDS_DONE, IDC_TARGET_FILE},
    {JobStatus::OpenFailed, IDS_OPEN_FAILED, IDC_TARGET_FILE},
    {JobStatus::NoTargetPath, IDS_NO_TARGET, IDC_TARGET_FILE},
    {JobStatus::NoPassphrase, IDS_NO_PASSPHRASE, IDC_PASSPHRASE},
    {JobStatus::HeaderMismatch, IDS_INVALID_KEY, IDC_PASSPHRASE},
    {JobStatus::ReadFailed, IDS_READ_FAILED, IDC_TARGET_FILE},
    {JobStatus::WriteFailed, IDS_WRITE_FAILED, IDC_OUTPUT},
    {JobStatus::ReplaceFailed, IDS_REPLACE_FAILED, IDC_OUTPUT},
    {JobStatus::OutputIsFolder, IDS_OUTPUT_IS_FOLDER, IDC_OUTPUT},
    {JobStatus::OutputReadOnly, IDS_OUTPUT_READ_ONLY, IDC_OUTPUT},
    {JobStatus::OutputFolderMissing, IDS_OUTPUT_FOLDER_MISSING, IDC_OUTPUT},
    {JobStatus::PassphraseTooLong, IDS_PASSPHRASE_TOO_LONG, IDC_PASSPHRASE},
    {JobStatus::PathTooLong, IDS_PATH_TOO_LONG, IDC_TARGET_FILE},
    {JobStatus::Cancelled, IDS_CANCELLED, IDC_TARGET_FILE},
    {JobStatus::PassphraseUnusable, IDS_PASSPHRASE_UNUSABLE, IDC_PASSPHRASE},
    {JobStatus::TargetChanged, IDS_TARGET_CHANGED, IDC_TARGET_FILE},
    {JobStatus::TargetHasOtherNames, IDS_TARGET_HAS_OTHER_NAMES, IDC_TARGET_FILE},
    {JobStatus::OutputNotAFile, IDS_OUTPUT_NOT_A_FILE, IDC_OUTPUT},
    {JobStatus::Damaged, IDS_DAMAGED, IDC_TARGET_FILE},
    {JobStatus::LinkUnresolved, IDS_LINK_UNRESOLVED, IDC_TARGET_FILE},
    {JobStatus::AlreadyEncoded, IDS_ALREADY_ENCODED, IDC_PASSPHRASE},
    {JobStatus::OutputChanged, IDS_OUTPUT_CHANGED, IDC_OUTPUT},
};

struct NoteMessage {
  Note note;
  UINT textId;
};
constexpr NoteMessage kNoteMessages[] = {
    {Note::EncodedElsewhere, IDS_NOTE_ENCODED_ELSEWHERE},
    {Note::NeverEncodedHere, IDS_NOTE_NEVER_ENCODED_HERE},
    {Note::Unchecked, IDS_NOTE_UNCHECKED},
    {Note::RestoreOriginal, IDS_NOTE_RESTORE_ORIGINAL},
    {Note::HeaderRepaired, IDS_NOTE_HEADER_REPAIRED},
};

const StatusMessage* MessageFor(JobStatus status) {
  for (const StatusMessage& entry : kStatusMessages) {
    if (entry.status == status) return &entry;
  }
  return nullptr;
}

std::wstring LoadText(HWND window, UINT id) {
  auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
  wchar_t text[kMessageUnits];
  if (LoadStringW(instance, id, text, kMessageUnits) == 0) text[0] = L'\0';
  return text;
}

// "... in the Recycle Bin as NAME" or "... kept as PATH".
std::wstring Place(HWND window, OriginalPlace place, const std::wstring& path, UINT inTrashId,
                   UINT keptAsId) {
  return LoadText(window, place == OriginalPlace::Trash ? inTrashId : keptAsId) + path;
}

// The paragraphs after the status's text. Only a result in place can be wrong in a way the
// original corrects; after a failure the original is only said to be where it is.
std::wstring Report(HWND window, JobStatus status, const JobReport& report) {
  std::wstring text;
  const std::wstring paragraph = L"\n\n";
  if (status == JobStatus::HeaderMismatch) {
    Note note = report.recordFound ? Note::EncodedElsewhere : Note::NeverEncodedHere;
    text += paragraph + LoadText(window, NoteTextId(note));
  }
  if (report.unchecked) text += paragraph + LoadText(window, NoteTextId(Note::Unchecked));
  if (report.headerRepaired) {
    text += paragraph + LoadText(window, NoteTextId(Note::HeaderRepaired));
  }
  if (report.replacedPlace != OriginalPlace::None) {
    text += paragraph + Place(window, report.replacedPlace, report.replacedPath,
                              IDS_REPLACED_IN_TRASH, IDS_REPLACED_KEPT_AS);
  }
  if (report.originalPlace != OriginalPlace::None) {
    text += paragraph + Place(window, report.originalPlace, report.originalPath,
                              IDS_ORIGINAL_IN_TRASH, IDS_ORIGINAL_KEPT_AS);
    if (report.unchecked) text += L"\n" + LoadText(window, NoteTextId(Note::RestoreOriginal));
  }
  return text;
}

}  // namespace

UINT StatusTextId(JobStatus status) {
  const StatusMessage* entry = MessageFor(status);
  return entry != nullptr ? entry->textId : 0;
}

int BoxFor(JobStatus status) {
  const StatusMessage* entry = MessageFor(status);
  return entry != nullptr ? entry->box : IDC_TARGET_FILE;
}

UINT NoteTextId(Note note) {
  for (const NoteMessage& entry : kNoteMessages) {
    if (entry.note == note) return entry.textId;
  }
  return 0;
}

// Without an icon, on purpose: the terse messages are the ones users have always had.
void ShowMessage(HWND window, UINT textId, UINT captionId, int boxId) {
  MessageBoxW(window, LoadText(window, textId).c_str(), LoadText(window, captionId).c_str(), MB_OK);
  FocusBox(window, boxId);
}

// A path in the report may be as long as any path, so this text has no fixed size.
void ShowStatus(HWND window, JobStatus status, UINT captionId, int boxId, const JobReport& report) {
  const std::wstring text = LoadText(window, StatusTextId(status)) + Report(window, status, report);
  MessageBoxW(window, text.c_str(), LoadText(window, captionId).c_str(), MB_OK);
  FocusBox(window, boxId);
}

void ShowRefusal(HWND window, JobStatus status, int boxId) {
  ShowStatus(window, status, IDS_ERROR, boxId, JobReport());
}

// A letter typed where a button or the window itself has the keyboard would
// press a button by its mnemonic; in a box it is only text.
void FocusBox(HWND window, int boxId) {
  HWND box = GetDlgItem(window, boxId);
  SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(box), TRUE);
  SendMessageW(box, EM_SETSEL, 0, -1);
}

}  // namespace karvel
