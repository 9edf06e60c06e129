#include <windows.h>

#include "ui/main_window.h"

namespace {

// Error reporting writes its dump, which would hold the passphrase and the content, from the
// default handler of an exception nothing caught: ended before it, the process leaves none.
LONG WINAPI EndWithoutReport(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showState) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(EndWithoutReport);
  // A portable program often runs from a Downloads folder, where a planted
  // DLL named like a system one would otherwise be loaded first.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  HWND mainWindow = karvel::StartMainWindow(instance);
  if (mainWindow == nullptr) return -1;
  ShowWindow(mainWindow, showState);
  UpdateWindow(mainWindow);
  return karvel::RunMessageLoop(mainWindow);
}
