# What the POSIX builds use beyond POSIX, each only where this build finds it, never by the
# system's name: karvel_engine_features and karvel_cli_features list a KARVEL_HAVE_ definition per
# feature found, karvel_engine_libraries what the engine then links. KARVEL_PORTABLE looks for
# none of them and builds as a system with POSIX calls alone would.
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)
include(CheckStructHasMember)

set(karvel_engine_features)
set(karvel_engine_libraries)
set(karvel_cli_features)

# Nanosecond times: POSIX names them st_mtim, macOS st_mtimespec. Not a choice, so never left out.
check_struct_has_member("struct stat" st_mtim sys/stat.h KARVEL_HAVE_ST_MTIM LANGUAGE CXX)
if(NOT KARVEL_HAVE_ST_MTIM)
  check_struct_has_member("struct stat" st_mtimespec sys/stat.h KARVEL_HAVE_ST_MTIMESPEC
    LANGUAGE CXX)
  if(NOT KARVEL_HAVE_ST_MTIMESPEC)
    message(FATAL_ERROR "struct stat keeps no time in nanoseconds here")
  endif()
  list(APPEND karvel_engine_features KARVEL_HAVE_ST_MTIMESPEC)
endif()

if(NOT KARVEL_PORTABLE)
  # Linux: a file opened as a path alone; an unnamed file that linkat names through /proc (one
  # feature: the file is useless without its name).
  check_cxx_symbol_exists(O_PATH fcntl.h KARVEL_HAVE_O_PATH)
  check_cxx_source_compiles("
    #include <fcntl.h>
    #include <unistd.h>
    int main() {
      return open(\".\", O_TMPFILE | O_WRONLY, 0600) +
             linkat(AT_FDCWD, \"/proc/self/fd/0\", AT_FDCWD, \"x\", AT_SYMLINK_FOLLOW);
    }" KARVEL_HAVE_O_TMPFILE)
  check_cxx_source_compiles("
    #include <fcntl.h>
    #include <stdio.h>
    int main() { return renameat2(AT_FDCWD, \"a\", AT_FDCWD, \"b\", RENAME_NOREPLACE); }"
    KARVEL_HAVE_RENAMEAT2)
  # Writing started early, and the flush that runs behind it on the system's worker.
  check_cxx_source_compiles("
    #include <aio.h>
    #include <fcntl.h>
    int main() {
      aiocb request{};
      return sync_file_range(0, 0, 0, SYNC_FILE_RANGE_WRITE) + aio_fsync(O_DSYNC, &request);
    }" KARVEL_HAVE_SYNC_FILE_RANGE)
  check_cxx_symbol_exists(getrandom sys/random.h KARVEL_HAVE_GETRANDOM)
  # A pipe made larger by its reader.
  check_cxx_symbol_exists(F_SETPIPE_SZ fcntl.h KARVEL_HAVE_F_SETPIPE_SZ)
  # Linux's extended attributes: flistxattr without the options argument macOS's has.
  check_cxx_source_compiles("
    #include <errno.h>
    #include <linux/limits.h>
    #include <sys/xattr.h>
    static char names[XATTR_LIST_MAX], value[XATTR_SIZE_MAX];
    int main() {
      return flistxattr(0, names, sizeof names) + fgetxattr(0, names, value, sizeof value) +
             fsetxattr(0, names, value, 0, 0) + ENODATA;
    }" KARVEL_HAVE_LINUX_XATTR)
  # POSIX draft access lists through libacl, with its minimal-list test.
  find_library(acl_library acl)
  if(acl_library)
    set(CMAKE_REQUIRED_LIBRARIES ${acl_library})
    check_cxx_source_compiles("
      #include <sys/acl.h>
      #include <acl/libacl.h>
      int main() {
        acl_t list = acl_get_fd(0);
        return acl_equiv_mode(list, nullptr) + acl_set_fd(0, acl_from_mode(0600));
      }" KARVEL_HAVE_LIBACL)
    unset(CMAKE_REQUIRED_LIBRARIES)
  endif()
  # macOS: the flush that empties the drive's cache too, and the extended access lists.
  check_cxx_symbol_exists(F_FULLFSYNC fcntl.h KARVEL_HAVE_F_FULLFSYNC)
  check_cxx_source_compiles("
    #include <sys/types.h>
    #include <sys/acl.h>
    int main() {
      acl_t list = acl_get_fd_np(0, ACL_TYPE_EXTENDED);
      return acl_set_fd_np(0, list, ACL_TYPE_EXTENDED);
    }" KARVEL_HAVE_EXTENDED_ACL)
  check_cxx_symbol_exists(PR_SET_DUMPABLE sys/prctl.h KARVEL_HAVE_PR_SET_DUMPABLE)
  if(KARVEL_HAVE_PR_SET_DUMPABLE)
    list(APPEND karvel_cli_features KARVEL_HAVE_PR_SET_DUMPABLE)
  endif()

  foreach(feature O_PATH O_TMPFILE RENAMEAT2 SYNC_FILE_RANGE GETRANDOM F_SETPIPE_SZ LINUX_XATTR
      LIBACL F_FULLFSYNC EXTENDED_ACL)
    if(KARVEL_HAVE_${feature})
      list(APPEND karvel_engine_features KARVEL_HAVE_${feature})
    endif()
  endforeach()
  if(KARVEL_HAVE_LIBACL)
    list(APPEND karvel_engine_libraries ${acl_library})
  endif()
  # What a Linux build without libacl would lose is the result's access list: it has to be asked
  # for by name.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT KARVEL_HAVE_LIBACL)
    message(FATAL_ERROR "libacl not found (libacl1-dev); -DKARVEL_PORTABLE=ON builds without it")
  endif()
endif()
message(STATUS "Beyond POSIX: ${karvel_engine_features} ${karvel_cli_features}")
