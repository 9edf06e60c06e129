#include "ui/messages.h"

#include "res/resource.h"

namespace karvel {

namespace {

constexpr int kMessageUnits = 128;  // every message and caption is a short text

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

UINT StatusTextId(JobStatus status) { return IDS_STATUS_BASE + static_cast<UINT>(status); }

int BoxFor(JobStatus status) {
  switch (StatusField(status)) {
    case JobField::Passphrase:
      return IDC_PASSPHRASE;
    case JobField::Output:
      return IDC_OUTPUT;
    case JobField::Target:
      break;
  }
  return IDC_TARGET_FILE;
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
