/*
 * Builds paths of files beside the running executable and tests whether a path names an existing
 * non-directory.
 */
#include "ui/program_folder.h"

#include <windows.h>

#include "engine/system/path_limits.h"

namespace karvel {

std::wstring ProgramFolderFile(const wchar_t* name) {
  std::wstring path(kMaxPathUnits + 1, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  // A length equal to the buffer size means the name was cut short, so any failure gives an empty
  // path.
  if (length == 0 || length >= path.size()) return std::wstring();
  path.resize(length);
  size_t folderEnd = path.rfind(L'\\');
  if (folderEnd == std::wstring::npos) return std::wstring();
  path.resize(folderEnd + 1);
  return path + name;
}

bool IsFile(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace karvel
