// The user's trash, where a file goes that the user may still want back.
#pragma once

#include <string>

#include "engine/system/file_services.h"

namespace karvel {

// Moves the file at path into the trash of its own volume, never copying it; false, the file left
// where it is, when no trash there takes it.
bool MoveToTrash(const SystemPath& path);

#ifndef _WIN32
// Moves the file at path into folder under its own name, or where an entry has that, the first
// free one numbered as the names beside a file are (report.1.pdf); false, the file left where it
// is, when no name is free or the move fails. macOS's trash takes a file so.
bool MoveIntoFolder(const SystemPath& path, const std::string& folder);
#endif

}  // namespace karvel
