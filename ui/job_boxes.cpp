#include "ui/job_boxes.h"

#include <string>

#include "engine/format/wipe.h"
#include "engine/system/windows_text.h"
#include "res/resource.h"

namespace karvel {

namespace {

// Explorer's "Copy as path" puts a path in double quotes; a quote cannot be part of a Windows
// name, so one pair around the whole text only encloses the path.
void Unquote(std::wstring* path) {
  if (path->size() >= 2 && path->front() == L'"' && path->back() == L'"') {
    *path = path->substr(1, path->size() - 2);
  }
}

// The box's path in UTF-8, unquoted; PathTooLong when that is more than kMaxPathUnits units.
JobStatus ReadPathBox(HWND box, std::string* utf8) {
  int units = GetWindowTextLengthW(box);
  std::wstring wide(static_cast<size_t>(units) + 1, L'\0');
  wide.resize(static_cast<size_t>(GetWindowTextW(box, &wide[0], units + 1)));
  Unquote(&wide);
  if (wide.size() > kMaxPathUnits) return JobStatus::PathTooLong;
  *utf8 = Narrow(wide);
  return JobStatus::Ok;
}

}  // namespace

JobStatus FillJob(HWND window, EncodingJob& job, int* refusedBox) {
  std::string path;
  *refusedBox = IDC_TARGET_FILE;
  JobStatus status = ReadPathBox(GetDlgItem(window, IDC_TARGET_FILE), &path);
  if (status == JobStatus::Ok) status = job.SetTargetPath(path.c_str());
  if (status != JobStatus::Ok) return status;

  *refusedBox = IDC_PASSPHRASE;
  char bytes[kPassphraseFieldSize];
  status = ReadPassphraseBox(GetDlgItem(window, IDC_PASSPHRASE), bytes);
  if (status == JobStatus::Ok) status = job.SetPassphrase(bytes);
  Wipe(bytes, sizeof bytes);
  if (status != JobStatus::Ok) return status;

  *refusedBox = IDC_OUTPUT;
  status = ReadPathBox(GetDlgItem(window, IDC_OUTPUT), &path);
  if (status == JobStatus::Ok) status = job.SetOutputPath(path.c_str());
  return status;
}

JobStatus ReadPassphraseBox(HWND box, char (&bytes)[kPassphraseFieldSize]) {
  if (GetWindowTextLengthW(box) > static_cast<int>(kMaxPassphraseLength)) {
    return JobStatus::PassphraseTooLong;  // every character takes at least one byte
  }
  wchar_t typed[kMaxPassphraseLength + 1];
  GetWindowTextW(box, typed, kMaxPassphraseLength + 1);
  Conversion conversion = PassphraseBytes(typed, GetACP(), bytes);
  Wipe(typed, sizeof typed);
  if (conversion == Conversion::TooLong) return JobStatus::PassphraseTooLong;
  return conversion == Conversion::Ok ? JobStatus::Ok : JobStatus::PassphraseUnusable;
}

void ErasePassphraseBox(HWND box) {
  wchar_t filler[kMaxPassphraseLength + 1];
  int units = GetWindowTextLengthW(box);
  if (units > static_cast<int>(kMaxPassphraseLength)) units = kMaxPassphraseLength;
  for (int i = 0; i < units; ++i) filler[i] = L'x';
  filler[units] = L'\0';
  SetWindowTextW(box, filler);
  SetWindowTextW(box, L"");
}

}  // namespace karvel
