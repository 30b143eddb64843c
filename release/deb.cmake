# Run by cpack on the files staged for the Debian package: what Debian's
# policy asks of a package beyond what `cmake --install` puts there. The
# manual page goes compressed, and the package carries its licence, in
# Debian's machine-readable form, and its changelog. The licence of the
# package as a whole, CPACK_X_LICENSE, is that of what the program holds:
# x's own code and the start-up code of the C library and of GCC.
set(usr ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${usr}/share/doc/${CPACK_PACKAGE_NAME})

file(READ ${CMAKE_CURRENT_LIST_DIR}/../LICENSE licence)
string(REGEX MATCH "^Copyright \\(c\\) ([^\n]*)" line "${licence}")
set(holders ${CMAKE_MATCH_1})
string(FIND "${licence}" "\n\n" at)
math(EXPR at "${at} + 2")
string(SUBSTRING "${licence}" ${at} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${doc}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: x
License: ${CPACK_X_LICENSE}
Comment: usr/bin/x holds x's own code, under the licence below, and the
 start-up code that the C library and GCC link into every program, under
 /usr/share/common-licenses/LGPL-2.1 and GPL-3 with the GCC Runtime Library
 Exception. It loads the C library, which is of the package libc6.

Files: *
Copyright: ${holders}
License: ${CPACK_X_OWN_LICENSE}
 ${terms}
")

# Debian's modes, not the checkout's, whatever the umask it was made with.
file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/changelog ${doc}/changelog)
file(CHMOD ${doc}/changelog PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(file ${doc}/changelog ${usr}/share/man/man1/x.1)
  execute_process(COMMAND gzip -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
