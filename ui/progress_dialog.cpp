#include "ui/progress_dialog.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <string>

#include "engine/progress_text.h"
#include "engine/system/paths.h"
#include "engine/system/windows_text.h"
#include "res/resource.h"

namespace karvel {

namespace {

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 100;
constexpr int kBarSteps = 1000;  // a 32-bit range cannot hold a size in bytes
constexpr int kCaptionUnits = 64;
constexpr double kMsPerSecond = 1000.0;

// What one dialog shows and reports to, attached to it from WM_INITDIALOG on.
struct ProgressView {
  UINT captionId = 0;
  const char* path = nullptr;  // UTF-8
  JobProgress* progress = nullptr;
  HWND* shown = nullptr;  // the caller's record of the dialog on the screen
  HWND owner = nullptr;
  ITaskbarList3* taskbar = nullptr;  // null where the shell has no taskbar list
  bool comStarted = false;
  ULONGLONG startMs = 0;
  SpeedMeter speed;
  std::wstring line;  // the figures shown, changed only when they are
};

ProgressView& ViewOf(HWND dialog) {
  return *reinterpret_cast<ProgressView*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// The name after the path's last separator; in UTF-8 no separator byte is part of another
// character.
std::wstring FileName(const char* path) {
  std::wstring wide;
  if (!ToWide(path + FolderLength(path), &wide)) return std::wstring();
  return wide;
}

void StartTaskbarProgress(ProgressView& view) {
  view.comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  ITaskbarList3* taskbar = nullptr;
  if (CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                       reinterpret_cast<void**>(&taskbar)) != S_OK) {
    return;
  }
  if (taskbar->HrInit() != S_OK) {
    taskbar->Release();
    return;
  }
  view.taskbar = taskbar;
  view.taskbar->SetProgressState(view.owner, TBPF_NORMAL);
}

void StopTaskbarProgress(ProgressView& view) {
  if (view.taskbar != nullptr) {
    view.taskbar->SetProgressState(view.owner, TBPF_NOPROGRESS);
    view.taskbar->Release();
    view.taskbar = nullptr;
  }
  if (view.comStarted) CoUninitialize();
  view.comStarted = false;
}

// Nothing until the transform knows the target's size; the speed and the time left once the
// speed is known.
void ShowFigures(HWND dialog, ProgressView& view, uint64_t done, uint64_t total) {
  if (total == 0) return;
  view.speed.Add(static_cast<double>(GetTickCount64() - view.startMs) / kMsPerSecond, done);
  const std::string figures = ProgressText(done, total, view.speed.BytesPerSecond());
  const std::wstring line(figures.begin(), figures.end());  // digits, letters and signs of ASCII
  if (line == view.line) return;
  view.line = line;
  SetDlgItemTextW(dialog, IDC_PROGRESS_TEXT, line.c_str());
}

void OnProgressTick(HWND dialog) {
  ProgressView& view = ViewOf(dialog);
  uint64_t done = view.progress->bytesDone.load();
  uint64_t total = view.progress->bytesTotal.load();
  int step = total == 0 ? 0 : static_cast<int>(done * kBarSteps / total);
  SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETPOS, step, 0);
  ShowFigures(dialog, view, done, total);
  if (view.taskbar != nullptr) view.taskbar->SetProgressValue(view.owner, done, total);
}

void OnProgressInit(HWND dialog, ProgressView* view) {
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(view));
  *view->shown = dialog;
  view->owner = GetWindow(dialog, GW_OWNER);
  view->startMs = GetTickCount64();
  wchar_t caption[kCaptionUnits];
  auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  if (LoadStringW(instance, view->captionId, caption, kCaptionUnits) > 0) {
    SetWindowTextW(dialog, caption);
  }
  SetDlgItemTextW(dialog, IDC_PROGRESS_FILE, FileName(view->path).c_str());
  SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, kBarSteps);
  StartTaskbarProgress(*view);
  OnProgressTick(dialog);
  SetTimer(dialog, kRefreshTimer, kRefreshMs, nullptr);
}

// The dialog stays until the transform has stopped and its temporary file is gone.
void OnProgressCommand(HWND dialog, WORD command) {
  if (command != IDCANCEL) return;
  ViewOf(dialog).progress->cancelRequested = true;
  EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
}

void OnProgressDestroy(HWND dialog) {
  KillTimer(dialog, kRefreshTimer);
  auto* view = reinterpret_cast<ProgressView*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (view == nullptr) return;  // destroyed before WM_INITDIALOG
  StopTaskbarProgress(*view);
  *view->shown = nullptr;
}

}  // namespace

void ShowProgressDialog(HINSTANCE instance, HWND owner, UINT captionId, const char* path,
                        JobProgress& progress, HWND* shown) {
  ProgressView view;
  view.captionId = captionId;
  view.path = path;
  view.progress = &progress;
  view.shown = shown;
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_PROGRESS), owner, ProgressDlgProc,
                  reinterpret_cast<LPARAM>(&view));
}

void EndProgressDialog(HWND dialog) { EndDialog(dialog, 0); }

// Escape, the title-bar close button and Alt+F4 all come as IDCANCEL, like the Cancel button; so
// does Enter, since Cancel is the dialog's default button.
INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OnProgressInit(dialog, reinterpret_cast<ProgressView*>(lParam));
      return TRUE;
    case WM_TIMER:
      OnProgressTick(dialog);
      return TRUE;
    case WM_COMMAND:
      OnProgressCommand(dialog, LOWORD(wParam));
      return TRUE;
    case WM_DESTROY:
      OnProgressDestroy(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace karvel
