// Messages owned by the main window, their texts from the string table, and
// the box the keyboard goes to after each.
#pragma once

#include <windows.h>

#include <string>

#include "engine/encoding_job.h"

namespace karvel {

// The string that says what status means; the engine's StatusText says the same.
UINT StatusTextId(JobStatus status);

// The box of the field a refusal with status is about: the user corrects it there.
int BoxFor(JobStatus status);

// A message box owned by the window; afterwards the keyboard is in box boxId, its text selected.
void ShowMessage(HWND window, UINT textId, UINT captionId, int boxId);

// What a job found beyond its status: said after the status's text, a paragraph each.
struct JobReport {
  bool recordFound = false;     // the target's header carries a record that checks
  bool unchecked = false;       // an older file decoded: nothing could check the result
  bool headerRepaired = false;  // decoded, though the header was damaged: the content checks
  OriginalPlace originalPlace = OriginalPlace::None;  // where an older file's original went
  std::wstring originalPath;  // its name in the Recycle Bin, or its path beside the result
  OriginalPlace replacedPlace = OriginalPlace::None;  // where an existing other output went
  std::wstring replacedPath;                          // likewise
};

// The string that says what note means; the engine's NoteText says the same.
UINT NoteTextId(Note note);

// The status's text under captionId, then what report adds to it; afterwards the keyboard is in
// box boxId.
void ShowStatus(HWND window, JobStatus status, UINT captionId, int boxId, const JobReport& report);

// A refusal's message under the caption "error".
void ShowRefusal(HWND window, JobStatus status, int boxId);

// Gives the keyboard to a box of the window with its whole text selected.
void FocusBox(HWND window, int boxId);

}  // namespace karvel
