// In-process tests of the front end: the compiled resources, the main
// window made exactly as WinMain makes it, dropping files and the About box.
#include "ui/main_window.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>
// Builds on the types of windows.h.
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/system/path_limits.h"
#include "res/resource.h"
#include "res/version.h"
#include "ui/about_box.h"
#include "ui/messages.h"
#include "ui/placement.h"

namespace karvel {
namespace {

const WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

// Reads a dialog template the way the dialog manager does.
class TemplateReader {
 public:
  // Wraps a raw pointer into a loaded resource. Nothing bounds the reads, so each test must walk
  // the template's layout field by field in order; one field too many or too few shifts every
  // later read.
  explicit TemplateReader(const void* data) : at_(static_cast<const BYTE*>(data)) {}

  // Each getter reads the next value of its size and moves past it. For example, Word then Dword
  // moves six bytes.
  WORD Word() { return Take<WORD>(); }
  DWORD Dword() { return Take<DWORD>(); }
  BYTE Byte() { return Take<BYTE>(); }
  short Short() { return Take<short>(); }

  // A name or, after 0xFFFF, an ordinal written as "#n"; "" when absent.
  std::wstring NameOrOrdinal() {
    WORD first = Word();
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    std::wstring text;
    for (WORD c = first; c != 0; c = Word()) text += static_cast<wchar_t>(c);
    return text;
  }

  // Controls in a template start on DWORD boundaries. This aligns the absolute address, which
  // matches the template's own offsets only when the resource itself starts on a DWORD boundary.
  void AlignToDword() {
    while (reinterpret_cast<uintptr_t>(at_) % 4 != 0) ++at_;
  }

 private:
  // Template fields need not be aligned, for example a DWORD after an odd number of WORDs, so the
  // value is copied out with memcpy rather than read through a cast pointer.
  template <class T>
  T Take() {
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  const BYTE* at_;
};

// Looks the resource up in the running executable (null module) under the Japanese language only.
// A resource tagged with another language gives nullptr here even if it exists, which is what
// AllTaggedJapanese relies on. The returned pointer points into the loaded image.
const void* LoadJapaneseResource(LPCSTR type, int id) {
  HRSRC found = FindResourceExA(nullptr, type, MAKEINTRESOURCEA(id), kJapanese);
  if (found == nullptr) return nullptr;
  return LockResource(LoadResource(nullptr, found));
}

// One control as read from a template. The test compares these against the expected rows so that
// one failure shows every field.
struct Control {
  int id;
  std::wstring windowClass;  // "#128" button, "#129" edit, "#130" static
  std::wstring text;
  DWORD style;

  // Lets EXPECT_EQ compare a whole control.
  bool operator==(const Control& other) const {
    return id == other.id && windowClass == other.windowClass && text == other.text &&
           style == other.style;
  }
};

// Found by googletest through argument-dependent lookup, so a failing EXPECT_EQ on Control prints
// its fields instead of raw bytes. The style is printed in hex and the stream is set back to
// decimal afterwards.
void PrintTo(const Control& control, std::ostream* out) {
  *out << "id " << control.id << " class " << ::testing::PrintToString(control.windowClass)
       << " text " << ::testing::PrintToString(control.text) << " style 0x" << std::hex
       << control.style << std::dec;
}

// Style sets the templates are expected to give each kind of control. Every set includes WS_CHILD
// and WS_VISIBLE.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kLabel = kChild | SS_LEFT | WS_GROUP;
constexpr DWORD kEdit = kChild | ES_LEFT | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kButton = kChild | BS_PUSHBUTTON | WS_TABSTOP;

// Walks the extended dialog template header in its fixed order: version, signature, help id,
// extended style, style, control count, four coordinates, then menu, class and title, and
// DS_SETFONT's font fields.
TEST(MainTemplate, HeaderFields) {
  const void* data = LoadJapaneseResource(RT_DIALOG, IDD_MAIN);
  ASSERT_NE(data, nullptr);
  TemplateReader reader(data);
  EXPECT_EQ(reader.Word(), 1);       // version of the extended template
  EXPECT_EQ(reader.Word(), 0xFFFF);  // its signature
  EXPECT_EQ(reader.Dword(), 0u);     // help id
  // The DWORD{...} braces give both sides of EXPECT_EQ the same unsigned type.
  EXPECT_EQ(reader.Dword(), DWORD{WS_EX_APPWINDOW | WS_EX_CLIENTEDGE});
  EXPECT_EQ(reader.Dword(), DWORD{WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                                  DS_MODALFRAME | DS_SETFONT});
  // The control count; it must agree with the eight rows that ControlsInTemplateOrder expects.
  EXPECT_EQ(reader.Word(), 8);
  for (int edge = 0; edge < 4; ++edge) reader.Short();
  // The menu field, given by ordinal.
  EXPECT_EQ(reader.NameOrOrdinal(), L"#129");
  // The resource compiler writes the class name in capitals; class names ignore case.
  EXPECT_EQ(
      CompareStringOrdinal(reader.NameOrOrdinal().c_str(), -1, L"" KARVEL_CLASS_NAME, -1, TRUE),
      CSTR_EQUAL);
  // The caption text is compared as a whole, so changing the window title means changing it here
  // too.
  EXPECT_EQ(reader.NameOrOrdinal(), L"Karvel ver 2.10");
  EXPECT_EQ(reader.Word(), 9);  // points
  EXPECT_EQ(reader.Word(), 0);  // weight
  EXPECT_EQ(reader.Byte(), 0);  // italic
  EXPECT_EQ(reader.Byte(), 1);  // character set
  EXPECT_EQ(reader.NameOrOrdinal(), L"MS UI Gothic");
}

// Compares every control of the main template in template order, which is also the tab order.
TEST(MainTemplate, ControlsInTemplateOrder) {
  const Control expected[] = {
      {IDC_STATIC, L"#130", L"&Target File", kLabel},
      {IDC_TARGET_FILE, L"#129", L"", kEdit},
      {IDC_STATIC, L"#130", L"&Passphrase", kLabel},
      {IDC_PASSPHRASE, L"#129", L"", kEdit | ES_PASSWORD},
      {IDC_STATIC, L"#130", L"&Output", kLabel},
      {IDC_OUTPUT, L"#129", L"", kEdit},
      {IDC_ENCODE, L"#128", L"&Encode", kButton},
      {IDC_DECODE, L"#128", L"&Decode", kButton},
  };
  const void* data = LoadJapaneseResource(RT_DIALOG, IDD_MAIN);
  ASSERT_NE(data, nullptr);
  TemplateReader reader(data);
  // Skips the header that HeaderFields already checks, then the menu, class, title and font, to
  // reach the first control.
  for (int skip = 0; skip < 12; ++skip) reader.Word();  // the fixed part up to the menu
  for (int name = 0; name < 3; ++name) reader.NameOrOrdinal();
  reader.Dword();  // points and weight
  reader.Word();   // italic and character set
  reader.NameOrOrdinal();
  // Each extended control is help id, extended style, style, four coordinates, a DWORD id, class,
  // text and a creation-data word. Its fields are read in exactly that order.
  for (const Control& want : expected) {
    reader.AlignToDword();
    Control got;
    reader.Dword();  // help id
    EXPECT_EQ(reader.Dword(), 0u) << "extended style";
    got.style = reader.Dword();
    for (int edge = 0; edge < 4; ++edge) reader.Short();
    // The id is a DWORD in an extended template, so IDC_STATIC written as 0xFFFFFFFF comes back as
    // -1 through the int cast.
    got.id = static_cast<int>(reader.Dword());
    got.windowClass = reader.NameOrOrdinal();
    got.text = reader.NameOrOrdinal();
    EXPECT_EQ(reader.Word(), 0) << "creation data";
    EXPECT_EQ(got, want);
  }
}

// A classic template: style and extended style come first, there is no version or signature, and
// with DS_SETFONT the font is only a point size and a face name.
TEST(AboutTemplate, ClassicTemplateWithFullWidthFontName) {
  const void* data = LoadJapaneseResource(RT_DIALOG, IDD_ABOUT);
  ASSERT_NE(data, nullptr);
  TemplateReader reader(data);
  EXPECT_EQ(reader.Dword(), DWORD{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT});
  EXPECT_EQ(reader.Dword(), 0u);
  // Five controls, matching the five expected rows below.
  EXPECT_EQ(reader.Word(), 5);
  for (int edge = 0; edge < 4; ++edge) reader.Short();
  // An empty menu, and then an empty class, each a single zero word.
  EXPECT_EQ(reader.NameOrOrdinal(), L"");
  EXPECT_EQ(reader.NameOrOrdinal(), L"");
  EXPECT_EQ(reader.NameOrOrdinal(), L"About Karvel");
  EXPECT_EQ(reader.Word(), 9);
  // "ＭＳ Ｐゴシック": full-width M, S and P, then katakana.
  EXPECT_EQ(reader.NameOrOrdinal(), L"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF");

  // The "#101" text of an SS_ICON static names the icon resource by ordinal.
  const Control expected[] = {
      {IDC_STATIC, L"#130", L"#101", kChild | SS_ICON},
      {IDC_STATIC, L"#130", L"karvel Version 2.10", kLabel | SS_NOPREFIX},
      {IDC_STATIC, L"#130", L"Copyright (C) 2026 tovik", kLabel},
      {IDOK, L"#128", L"OK", kChild | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
      {IDC_STATIC, L"#130", L"\thttp://tovik.example/\n\ttovik@tovik.example", kLabel},
  };
  for (const Control& want : expected) {
    reader.AlignToDword();
    Control got;
    got.style = reader.Dword();
    EXPECT_EQ(reader.Dword(), 0u) << "extended style";
    for (int edge = 0; edge < 4; ++edge) reader.Short();
    // A classic control id is a WORD. Casting it to short turns 0xFFFF back into -1, so IDC_STATIC
    // compares equal.
    got.id = static_cast<short>(reader.Word());
    got.windowClass = reader.NameOrOrdinal();
    got.text = reader.NameOrOrdinal();
    EXPECT_EQ(reader.Word(), 0) << "creation data";
    EXPECT_EQ(got, want);
  }
}

// Checks only the layout facts that matter: four controls in this order, a progress-bar class for
// the bar, and the header fields.
TEST(ProgressTemplate, ClassicTemplateInTheAboutBoxStyle) {
  const void* data = LoadJapaneseResource(RT_DIALOG, IDD_PROGRESS);
  ASSERT_NE(data, nullptr);
  TemplateReader reader(data);
  EXPECT_EQ(reader.Dword(), DWORD{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT});
  EXPECT_EQ(reader.Dword(), 0u);
  EXPECT_EQ(reader.Word(), 4);
  for (int edge = 0; edge < 4; ++edge) reader.Short();
  EXPECT_EQ(reader.NameOrOrdinal(), L"");
  EXPECT_EQ(reader.NameOrOrdinal(), L"");
  // The title is empty in the template; the dialog's caption is set when it is shown.
  EXPECT_EQ(reader.NameOrOrdinal(), L"") << "the direction's caption comes when it shows";
  EXPECT_EQ(reader.Word(), 9);
  EXPECT_EQ(reader.NameOrOrdinal(), L"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF");
  const int expectedIds[] = {IDC_PROGRESS_FILE, IDC_PROGRESS_BAR, IDC_PROGRESS_TEXT, IDCANCEL};
  for (int id : expectedIds) {
    reader.AlignToDword();
    reader.Dword();  // style
    reader.Dword();  // extended style
    for (int edge = 0; edge < 4; ++edge) reader.Short();
    EXPECT_EQ(static_cast<short>(reader.Word()), id);
    std::wstring windowClass = reader.NameOrOrdinal();
    if (id == IDC_PROGRESS_BAR) {
      // Class names ignore case, so the comparison does too.
      EXPECT_EQ(CompareStringOrdinal(windowClass.c_str(), -1, L"msctls_progress32", -1, TRUE),
                CSTR_EQUAL);
    }
    reader.NameOrOrdinal();
    EXPECT_EQ(reader.Word(), 0) << "creation data";
  }
}

// Same walk as the progress template. Only the masked passphrase box and the default OK button are
// checked, because those decide how the box behaves.
TEST(ConfirmTemplate, ClassicTemplateInTheAboutBoxStyleWithAMaskedBox) {
  const void* data = LoadJapaneseResource(RT_DIALOG, IDD_CONFIRM);
  ASSERT_NE(data, nullptr);
  TemplateReader reader(data);
  EXPECT_EQ(reader.Dword(), DWORD{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT});
  EXPECT_EQ(reader.Dword(), 0u);
  EXPECT_EQ(reader.Word(), 4);
  for (int edge = 0; edge < 4; ++edge) reader.Short();
  EXPECT_EQ(reader.NameOrOrdinal(), L"");
  EXPECT_EQ(reader.NameOrOrdinal(), L"");
  EXPECT_EQ(reader.NameOrOrdinal(), L"karvel - encoding key");
  EXPECT_EQ(reader.Word(), 9);
  EXPECT_EQ(reader.NameOrOrdinal(), L"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF");
  const int expectedIds[] = {IDC_STATIC, IDC_CONFIRM_PASSPHRASE, IDOK, IDCANCEL};
  for (int id : expectedIds) {
    reader.AlignToDword();
    DWORD style = reader.Dword();
    reader.Dword();  // extended style
    for (int edge = 0; edge < 4; ++edge) reader.Short();
    EXPECT_EQ(static_cast<short>(reader.Word()), id);
    if (id == IDC_CONFIRM_PASSPHRASE) {
      EXPECT_TRUE(style & ES_PASSWORD) << "masked";
    }
    if (id == IDOK) {
      // BS_TYPEMASK isolates the button type, so other style bits on OK do not affect the check.
      EXPECT_EQ(style & BS_TYPEMASK, DWORD{BS_DEFPUSHBUTTON}) << "Enter is OK";
    }
    reader.NameOrOrdinal();
    reader.NameOrOrdinal();
    EXPECT_EQ(reader.Word(), 0) << "creation data";
  }
}

// Current visual styles, no elevation, per-monitor DPI awareness and long paths.
TEST(Resources, ManifestAsksForCommonControls6AsInvokerPerMonitorDpiAndLongPaths) {
  // The manifest resource under the standard process-manifest id.
  HRSRC found =
      FindResourceExA(nullptr, RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID, kJapanese);
  ASSERT_NE(found, nullptr);
  const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  // The manifest is raw XML with no terminating zero, so its length comes from SizeofResource.
  std::string manifest(data, SizeofResource(nullptr, found));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
  // The manifest is included as it is: no macro reaches it.
  EXPECT_NE(manifest.find("<description>" KARVEL_CAPTION "</description>"), std::string::npos);
}

// Each lookup is tied to the Japanese language, so a resource compiled under another language tag
// fails here.
TEST(Resources, AllTaggedJapanese) {
  EXPECT_NE(LoadJapaneseResource(RT_DIALOG, IDD_MAIN), nullptr);
  EXPECT_NE(LoadJapaneseResource(RT_DIALOG, IDD_ABOUT), nullptr);
  EXPECT_NE(LoadJapaneseResource(RT_DIALOG, IDD_PROGRESS), nullptr);
  EXPECT_NE(LoadJapaneseResource(RT_MENU, IDR_MAINMENU), nullptr);
  EXPECT_NE(LoadJapaneseResource(RT_GROUP_ICON, IDI_MAIN), nullptr);
  EXPECT_NE(LoadJapaneseResource(RT_VERSION, VS_VERSION_INFO), nullptr);
}

// The window shows the string table's texts; the command line and the tests, the engine's.
TEST(Resources, EveryRefusalSaysWhatTheEngineSays) {
  // Tries every value from 0 to 63 as a status. An empty StatusText marks a value that names no
  // status, so it is skipped.
  for (int value = 0; value < 64; ++value) {
    const auto status = static_cast<JobStatus>(value);
    if (StatusText(status)[0] == '\0') continue;  // no status of that value
    // A string longer than 127 characters would be cut by LoadStringA and then fail the
    // comparison.
    char text[128] = "";
    EXPECT_GT(LoadStringA(GetModuleHandleA(nullptr), StatusTextId(status), text, sizeof text), 0)
        << value;
    EXPECT_STREQ(text, StatusText(status)) << value;
  }
}

// The notes after a status, one table for the window and the command line alike.
TEST(Resources, EveryNoteSaysWhatTheEngineSays) {
  // Every note listed must have a string-table entry equal to the engine's NoteText. A new note
  // has to be added to this list to be checked.
  for (Note note : {Note::EncodedElsewhere, Note::NeverEncodedHere, Note::Unchecked,
                    Note::RestoreOriginal, Note::HeaderRepaired}) {
    char text[128] = "";
    EXPECT_GT(LoadStringA(GetModuleHandleA(nullptr), NoteTextId(note), text, sizeof text), 0)
        << static_cast<int>(note);
    EXPECT_STREQ(text, NoteText(note)) << static_cast<int>(note);
  }
}

// Reads the icon group directory: reserved word, type, image count, then the single entry's width,
// height, colour count and reserved byte, planes and bit count.
TEST(Resources, IconIsOne32PixelImageIn16Colours) {
  const BYTE* group = static_cast<const BYTE*>(LoadJapaneseResource(RT_GROUP_ICON, IDI_MAIN));
  ASSERT_NE(group, nullptr);
  TemplateReader reader(group);
  EXPECT_EQ(reader.Word(), 0);
  EXPECT_EQ(reader.Word(), 1);  // icon
  EXPECT_EQ(reader.Word(), 1);  // one image
  EXPECT_EQ(reader.Byte(), 32);
  EXPECT_EQ(reader.Byte(), 32);
  EXPECT_EQ(reader.Byte(), 16);
  EXPECT_EQ(reader.Byte(), 0);
  EXPECT_EQ(reader.Word(), 1);  // planes
  EXPECT_EQ(reader.Word(), 4);  // bits per pixel
}

// One expected menu item: which popup it is in, its position there, its command id, its text and
// the state bits it must show.
struct MenuEntry {
  int popup;
  int position;
  UINT id;  // 0 for a separator
  const char* text;
  UINT state;
};

// LoadMenuA picks the menu by the thread's language rather than by kJapanese.
TEST(Resources, MenuItemsInOrder) {
  const MenuEntry expected[] = {
      {0, 0, IDM_OPEN, "&open", MF_ENABLED},
      {0, 1, 0, "", MF_SEPARATOR},
      {0, 2, IDM_EXIT, "e&xit", MF_ENABLED},
      {1, 0, IDM_MASK_PASSPHRASE, "&mask passphrase", MF_CHECKED},
      {2, 0, IDM_VIEW_HELP, "&view help", MF_ENABLED},
      {2, 1, IDM_WEBSITE, "&visit tovik's web site", MF_ENABLED},
      {2, 2, 0, "", MF_SEPARATOR},
      {2, 3, IDM_ABOUT, "&about karvel...", MF_ENABLED},
  };
  HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINMENU));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 3);
  const char* popups[] = {"&file", "&option", "&help"};
  const int itemCounts[] = {3, 1, 4};
  for (int popup = 0; popup < 3; ++popup) {
    char text[64];
    GetMenuStringA(menu, popup, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, popups[popup]);
    bool grayed = (GetMenuState(menu, popup, MF_BYPOSITION) & MF_GRAYED) != 0;
    // Only the second popup, "&option", is grayed at the top level, even though its one item is
    // checked.
    EXPECT_EQ(grayed, popup == 1) << popups[popup];
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(menu, popup)), itemCounts[popup]);
  }
  for (const MenuEntry& entry : expected) {
    HMENU items = GetSubMenu(menu, entry.popup);
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(GetMenuItemID(items, entry.position), entry.id);
    char text[64] = "";
    GetMenuStringA(items, entry.position, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, entry.text);
    UINT state = GetMenuState(items, entry.position, MF_BYPOSITION);
    // A separator is checked for the separator bit alone. Other items are checked for separator,
    // checked and grayed together, so an enabled item must show none of them and "mask passphrase"
    // only MF_CHECKED.
    UINT shown = entry.id == 0 ? MF_SEPARATOR : MF_SEPARATOR | MF_CHECKED | MF_GRAYED;
    EXPECT_EQ(state & shown, entry.state);
  }
  DestroyMenu(menu);
}

struct VersionString {
  const char* key;
  const char* value;
};

// Reads the executable's own version resource through the version API rather than the raw
// template.
TEST(Resources, VersionBlock) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  DWORD size = GetFileVersionInfoSizeA(self, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(self, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path "\\" gives the fixed-size VS_FIXEDFILEINFO block.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, DWORD{VOS_NT_WINDOWS32});
  EXPECT_EQ(fixed->dwFileType, DWORD{VFT_APP});

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // The translation pair is language 0x0411, which is kJapanese, and code page 1200. Written as
  // hex, the pair forms the "041104b0" block name used below.
  EXPECT_EQ(translation[0], 0x0411);
  EXPECT_EQ(translation[1], 1200);

  const VersionString expected[] = {
      {"Comments", ""},
      {"CompanyName", "tovik"},
      {"FileDescription", "Karvel ver 2.10"},
      {"FileVersion", "2.10"},
      {"InternalName", "karvel"},
      {"LegalCopyright", "Copyright(C)2026 tovik"},
      {"LegalTrademarks", ""},
      {"OriginalFilename", "karvel.exe"},
      {"PrivateBuild", ""},
      {"ProductName", "Karvel"},
      {"ProductVersion", "2.10"},
      {"SpecialBuild", ""},
  };
  for (const VersionString& entry : expected) {
    // Every string is looked up in the block for that one translation.
    std::string key = std::string("\\StringFileInfo\\041104b0\\") + entry.key;
    char* value = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        << entry.key;
    // An empty value can come back with length 0; such a value is compared as "".
    EXPECT_STREQ(length ? value : "", entry.value) << entry.key;
  }
}

// Reads at most 511 characters of a control's text; a longer text comes back cut.
std::string BoxText(HWND window, int id) {
  char text[512] = "";
  GetDlgItemTextA(window, id, text, sizeof text);
  return text;
}

// The control's text on one line in its font fits inside it.
void ExpectTextFits(HWND control) {
  char text[128] = "";
  GetWindowTextA(control, text, sizeof text);
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
  RECT needed = {};
  DrawTextA(dc, text, -1, &needed, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  RECT inside;
  GetClientRect(control, &inside);
  EXPECT_LE(needed.right, inside.right) << text;
  EXPECT_LE(needed.bottom, inside.bottom) << text;
}

// The main window as WinMain makes it, torn down again so the next test can register the class.
class MainWindowTest : public ::testing::Test {
 protected:
  // Both settings files are removed before the window is made, so a position saved by an earlier
  // run cannot change the 350x230 frame that a later test checks.
  void SetUp() override {
    char settings[MAX_PATH];
    GetWindowsDirectoryA(settings, MAX_PATH);
    lstrcatA(settings, "\\karvel.ini");
    DeleteFileA(settings);  // the window opens at its default rectangle
    DeleteFileW(SettingsFilePath().c_str());
    window_ = StartMainWindow(GetModuleHandleA(nullptr));
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
    // Without this pump, the quit message posted on destroy would stay queued and reach the next
    // test's loop.
    PumpMessages();  // takes the quit message the destroy posts
    UnregisterClassA(KARVEL_CLASS_NAME, GetModuleHandleA(nullptr));
  }

  // Drains the queue without blocking, so each test can post a message and then see its effect.
  // WM_QUIT is skipped so the drain continues. IsDialogMessageA gives the window dialog-style
  // keyboard handling, as a real message loop would.
  void PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      if (window_ != nullptr && IsDialogMessageA(window_, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }

  HWND window_ = nullptr;
};

// Builds the memory block a shell drop hands over: a DROPFILES header, then each ANSI path with
// its zero, then one more zero ending the list. pFiles is the offset of the list from the start of
// the block. GMEM_ZEROINIT leaves the drop point and the non-client flag zero.
HDROP MakeDrop(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) list += path + '\0';
  list += '\0';
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + list.size());
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = FALSE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), list.size());
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// The passphrase box is filled first to show that a drop writes only the target and output boxes,
// and that only the first of several files is taken.
TEST_F(MainWindowTest, DropOfThreeFilesTakesTheFirstIntoBothBoxes) {
  SetDlgItemTextA(window_, IDC_PASSPHRASE, "kept");
  HDROP drop = MakeDrop({"C:\\one\\first.txt", "C:\\two\\second.txt", "C:\\three\\third.txt"});
  ASSERT_TRUE(PostMessageA(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0));
  PumpMessages();
  EXPECT_EQ(BoxText(window_, IDC_TARGET_FILE), "C:\\one\\first.txt");
  EXPECT_EQ(BoxText(window_, IDC_OUTPUT), "C:\\one\\first.txt");
  EXPECT_EQ(BoxText(window_, IDC_PASSPHRASE), "kept");
}

// The wide variant: fWide is TRUE, the list is one UTF-16 path followed by two zero units, and its
// byte count is twice its unit count.
HDROP MakeWideDrop(const std::wstring& path) {
  std::wstring list = path + L'\0' + L'\0';
  size_t bytes = list.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + bytes);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), bytes);
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

std::wstring WideBoxText(HWND window, int id) {
  // One unit more than the text length leaves room for the terminating zero, which resize then
  // drops; "kept" gives a buffer of 5 and a result of 4.
  std::wstring text(GetWindowTextLengthW(GetDlgItem(window, id)) + 1, L'\0');
  GetDlgItemTextW(window, id, text.data(), static_cast<int>(text.size()));
  text.resize(text.size() - 1);
  return text;
}

// Text of the last error box that DismissMessageBox closed.
std::string shownMessage;

// Runs on a thread timer, so the message box's own modal loop calls it while the box is up. It
// finds the dialog-class window titled "error", records its text and presses OK through a posted
// command. Until the box exists, each tick does nothing.
void CALLBACK DismissMessageBox(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = FindWindowA("#32770", "error");
  if (box == nullptr) return;
  char text[128] = "";
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  shownMessage = text;
  PostMessageA(box, WM_COMMAND, IDOK, 0);
}

// Names no code page holds, and the longest path Windows takes, arrive whole;
// a longer one would arrive cut, naming another file, and is refused.
TEST_F(MainWindowTest, WideDropsArriveWholeOrAreRefused) {
  // "C:\\" plus kMaxPathUnits - 3 letters is exactly kMaxPathUnits units, the longest path the
  // window must take whole.
  const std::wstring longest = L"C:\\" + std::wstring(kMaxPathUnits - 3, L'x');
  // The first path holds CJK, Hangul and an emoji outside the basic plane, which no single ANSI
  // code page can represent.
  for (const std::wstring& path : {std::wstring(L"C:\\表ソ能十\\한국어😀.bin"), longest}) {
    ASSERT_TRUE(
        PostMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeWideDrop(path)), 0));
    PumpMessages();
    EXPECT_EQ(WideBoxText(window_, IDC_TARGET_FILE), path);
    EXPECT_EQ(WideBoxText(window_, IDC_OUTPUT), path);
  }
  // The boxes are set to known texts so the test can see that the refused drop leaves them
  // untouched.
  SetDlgItemTextW(window_, IDC_TARGET_FILE, L"kept");
  SetDlgItemTextW(window_, IDC_OUTPUT, L"kept too");
  shownMessage.clear();
  UINT_PTR timer = SetTimer(nullptr, 0, 50, DismissMessageBox);
  ASSERT_TRUE(PostMessageW(window_, WM_DROPFILES,
                           reinterpret_cast<WPARAM>(MakeWideDrop(longest + L"y")), 0));
  PumpMessages();
  KillTimer(nullptr, timer);
  EXPECT_EQ(shownMessage, "file name too long");
  EXPECT_EQ(WideBoxText(window_, IDC_TARGET_FILE), L"kept");
  EXPECT_EQ(WideBoxText(window_, IDC_OUTPUT), L"kept too");
}

TEST_F(MainWindowTest, AcceptsDroppedFiles) {
  // Without WS_EX_ACCEPTFILES the shell sends the window no WM_DROPFILES at all.
  EXPECT_TRUE(GetWindowLongA(window_, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

// With the fonts the display has, the fixed-size window must show every control and its text whole.
TEST_F(MainWindowTest, EveryControlAndItsTextFitInTheWindow) {
  RECT frame;
  GetWindowRect(window_, &frame);
  // The frame size is fixed and checked in pixels; SetUp removed any saved placement.
  EXPECT_EQ(frame.right - frame.left, 350);
  EXPECT_EQ(frame.bottom - frame.top, 230);
  RECT client;
  GetClientRect(window_, &client);
  int controls = 0;
  // Walks the direct children in z order and checks that each lies inside the client area once its
  // screen rectangle is mapped to client coordinates.
  for (HWND child = GetWindow(window_, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    ++controls;
    char text[64] = "";
    GetWindowTextA(child, text, sizeof text);
    SCOPED_TRACE(std::string("control ") + std::to_string(GetDlgCtrlID(child)) + " " + text);
    RECT place;
    GetWindowRect(child, &place);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&place), 2);
    EXPECT_GE(place.left, client.left);
    EXPECT_GE(place.top, client.top);
    EXPECT_LE(place.right, client.right);
    EXPECT_LE(place.bottom, client.bottom);
    // Empty controls, such as the edit boxes, have no text to measure.
    if (text[0] == '\0') continue;
    ExpectTextFits(child);
  }
  // Eight children, the same count as the main template declares.
  EXPECT_EQ(controls, 8);
}

// TRUE on WM_INITDIALOG lets the dialog manager set the default focus. FALSE for every other
// message leaves it all to the dialog manager, so the template is shown with no behaviour of its
// own.
INT_PTR CALLBACK TemplateOnly(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG;
}

// Its longest line, "100%" of a size just short of a TiB at a speed just short of a GiB a second
// and ten hours left, fits beside everything else, and no control covers another.
TEST(ProgressTemplate, TheLongestLineFitsAndNoControlCoversAnother) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS),
                                   nullptr, TemplateOnly, 0);
  ASSERT_NE(dialog, nullptr);
  SetDlgItemTextA(dialog, IDC_PROGRESS_FILE, "report.doc");
  // The widest status line the test uses; the file name is set too so that its control is measured
  // as well.
  SetDlgItemTextA(dialog, IDC_PROGRESS_TEXT, "100% 1023.99/1023.99 GiB 1023.9 MiB/s 10:00:00 left");
  RECT client;
  GetClientRect(dialog, &client);
  std::vector<RECT> placed;
  for (int id : {IDC_PROGRESS_FILE, IDC_PROGRESS_BAR, IDC_PROGRESS_TEXT, IDCANCEL}) {
    SCOPED_TRACE(id);
    HWND control = GetDlgItem(dialog, id);
    RECT place;
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    EXPECT_GE(place.left, client.left);
    EXPECT_GE(place.top, client.top);
    EXPECT_LE(place.right, client.right);
    EXPECT_LE(place.bottom, client.bottom);
    // IntersectRect returns nonzero when two rectangles share any area, so each control is checked
    // against every one placed before it.
    for (const RECT& other : placed) {
      RECT overlap;
      EXPECT_FALSE(IntersectRect(&overlap, &place, &other));
    }
    placed.push_back(place);
    // The bar has no text to measure.
    if (id != IDC_PROGRESS_BAR) ExpectTextFits(control);
  }
  DestroyWindow(dialog);
}

// Messages posted one per timer tick to the About box while it runs its modal loop.
struct AboutStep {
  UINT message;
  WPARAM wParam;
};

// One About-box run: a name for the trace, the messages to post in order, and the result
// ShowAboutBox must return.
struct AboutScript {
  const char* name;
  std::vector<AboutStep> steps;
  INT_PTR result;
};

// State shared between the test loop and the timer callback, reset for each script.
const AboutScript* runningScript;
size_t nextStep;

void CALLBACK PlayAboutStep(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = FindWindowA("#32770", "About Karvel");
  if (box == nullptr) return;
  // Posts one step per tick to the box found by its caption. Once every step has been posted and
  // the box is still open, ending it with -1 makes the expected result fail instead of leaving the
  // test stuck in the modal loop.
  if (nextStep < runningScript->steps.size()) {
    const AboutStep& step = runningScript->steps[nextStep++];
    PostMessageA(box, step.message, step.wParam, 0);
  } else {
    EndDialog(box, -1);  // the script did not close it: fail instead of hanging
  }
}

TEST_F(MainWindowTest, AboutBoxEndsOnlyByOkEnterOrClose) {
  // Escape and a cancel command must not close the box, so OK follows them and the expected result
  // is still 1. Only a close from the title bar or WM_CLOSE ends it with IDCANCEL.
  const AboutScript scripts[] = {
      {"OK button", {{WM_COMMAND, IDOK}}, 1},
      {"Enter", {{WM_KEYDOWN, VK_RETURN}}, 1},
      {"Escape, then OK", {{WM_KEYDOWN, VK_ESCAPE}, {WM_COMMAND, IDOK}}, 1},
      {"cancel command, then OK", {{WM_COMMAND, IDCANCEL}, {WM_COMMAND, IDOK}}, 1},
      {"title-bar close", {{WM_SYSCOMMAND, SC_CLOSE}}, IDCANCEL},
      {"close message", {{WM_CLOSE, 0}}, IDCANCEL},
  };
  for (const AboutScript& script : scripts) {
    SCOPED_TRACE(script.name);
    runningScript = &script;
    nextStep = 0;
    UINT_PTR timer = SetTimer(nullptr, 0, 50, PlayAboutStep);
    INT_PTR result = ShowAboutBox(GetModuleHandleA(nullptr), window_);
    KillTimer(nullptr, timer);
    EXPECT_EQ(result, script.result);
    // Equal to the step count only if no step after the closing one was needed; a box that closed
    // early leaves steps unplayed.
    EXPECT_EQ(nextStep, script.steps.size());
    EXPECT_EQ(FindWindowA("#32770", "About Karvel"), nullptr);
    // The owner must be enabled again once the modal box has ended.
    EXPECT_TRUE(IsWindowEnabled(window_));
  }
}

// Hit-test answers collected inside the About box's modal loop, read after ShowAboutBox returns.
struct HitTests {
  LRESULT caption;
  LRESULT closeButton;
};
HitTests aboutHits;

void CALLBACK HitTestAbout(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = FindWindowA("#32770", "About Karvel");
  if (box == nullptr) return;
  RECT frame;
  GetWindowRect(box, &frame);
  // The point is halfway down the caption row, below the dialog frame. closeX is half a caption
  // button in from the right frame edge, where the close button sits.
  int y = frame.top + GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
  int closeX = frame.right - GetSystemMetrics(SM_CXDLGFRAME) - GetSystemMetrics(SM_CXSIZE) / 2;
  aboutHits.caption = SendMessageA(box, WM_NCHITTEST, 0, MAKELPARAM(frame.left + 40, y));
  aboutHits.closeButton = SendMessageA(box, WM_NCHITTEST, 0, MAKELPARAM(closeX, y));
  // Ends the box after a single tick so ShowAboutBox returns.
  EndDialog(box, IDOK);
}

// What the box's procedure does not handle it must leave to the dialog manager
// (FALSE), never answer itself: a default answer of its own is handled a second
// time by the dialog manager, and a title-bar drag then never ends.
TEST_F(MainWindowTest, AboutBoxLeavesWhatItDoesNotHandleToTheDialogManager) {
  // Calls AboutDlgProc directly with the main window's handle; no box is shown.
  RECT frame;
  GetWindowRect(window_, &frame);
  // A screen point 40 pixels in from the left edge and 10 down from the top of the main window,
  // taken as a point on a caption.
  const LPARAM onCaption = MAKELPARAM(frame.left + 40, frame.top + 10);
  const struct {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  } unhandled[] = {
      {WM_NCHITTEST, 0, onCaption},
      {WM_SETCURSOR, reinterpret_cast<WPARAM>(window_), MAKELPARAM(HTCAPTION, WM_MOUSEMOVE)},
      {WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)},
      {WM_NCMOUSEMOVE, HTCAPTION, onCaption},
  };
  for (const auto& message : unhandled) {
    EXPECT_EQ(AboutDlgProc(window_, message.message, message.wParam, message.lParam), FALSE)
        << message.message;
  }
}

// Unlike the direct calls above, this asks the real box while it runs, so the dialog manager's own
// answers are checked too.
TEST_F(MainWindowTest, AboutBoxTitleBarAnswersTheMouse) {
  aboutHits = {};
  UINT_PTR timer = SetTimer(nullptr, 0, 50, HitTestAbout);
  ShowAboutBox(GetModuleHandleA(nullptr), window_);
  KillTimer(nullptr, timer);
  EXPECT_EQ(aboutHits.caption, HTCAPTION);
  EXPECT_EQ(aboutHits.closeButton, HTCLOSE);
}

}  // namespace
}  // namespace karvel
