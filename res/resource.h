// Identifiers of the resources karvel.exe carries; the numbers are part of its resource interface.
#pragma once

#define IDD_ABOUT 100
#define IDI_MAIN 101
#define IDD_MAIN 102
#define IDD_PROGRESS 103
#define IDD_CONFIRM 104
#define IDR_MAINMENU 129

#define IDC_STATIC -1
#define IDC_TARGET_FILE 1000
#define IDC_PASSPHRASE 1001
#define IDC_OUTPUT 1002
#define IDC_ENCODE 1003
#define IDC_DECODE 1004
#define IDC_PROGRESS_FILE 1005
#define IDC_PROGRESS_BAR 1006
#define IDC_CONFIRM_PASSPHRASE 1007
#define IDC_PROGRESS_TEXT 1008

// The window's messages and captions.
#define IDS_ERROR 200
#define IDS_ENCODING_CAPTION 202
#define IDS_DECODING_CAPTION 203
#define IDS_KEYS_DIFFER 204
#define IDS_WEBSITE_FAILED 205
#define IDS_HELP_FAILED 206
#define IDS_SHUTDOWN_REASON 207
// A status's message each, numbered as its status from IDS_STATUS_BASE on.
#define IDS_STATUS_BASE 300
#define IDS_DONE 300
#define IDS_OPEN_FAILED 301
#define IDS_NO_TARGET 302
#define IDS_NO_PASSPHRASE 303
#define IDS_INVALID_KEY 304
#define IDS_READ_FAILED 305
#define IDS_WRITE_FAILED 306
#define IDS_REPLACE_FAILED 307
#define IDS_OUTPUT_IS_FOLDER 308
#define IDS_OUTPUT_READ_ONLY 309
#define IDS_OUTPUT_FOLDER_MISSING 310
#define IDS_PASSPHRASE_TOO_LONG 312
#define IDS_PATH_TOO_LONG 313
#define IDS_CANCELLED 314
#define IDS_PASSPHRASE_UNUSABLE 315
#define IDS_TARGET_CHANGED 316
#define IDS_TARGET_HAS_OTHER_NAMES 317
#define IDS_OUTPUT_NOT_A_FILE 318
#define IDS_DAMAGED 319
#define IDS_LINK_UNRESOLVED 320
#define IDS_ALREADY_ENCODED 321
#define IDS_OUTPUT_CHANGED 322
// A note after a status's text each, numbered as its note from 400 on.
#define IDS_NOTE_ENCODED_ELSEWHERE 400
#define IDS_NOTE_NEVER_ENCODED_HERE 401
#define IDS_NOTE_UNCHECKED 402
#define IDS_NOTE_RESTORE_ORIGINAL 403
#define IDS_NOTE_HEADER_REPAIRED 404
// Where a file that stepped aside for the result went, each followed by its name.
#define IDS_ORIGINAL_IN_TRASH 500
#define IDS_ORIGINAL_KEPT_AS 501
#define IDS_REPLACED_IN_TRASH 502
#define IDS_REPLACED_KEPT_AS 503

#define IDM_OPEN 32771
#define IDM_EXIT 32772
#define IDM_WEBSITE 32773
#define IDM_VIEW_HELP 32774
#define IDM_ABOUT 32775
#define IDM_MASK_PASSPHRASE 40001
