# Run by `cmake --install`: writes the menu entry with the installed program's full path, so the
# entry starts it even where the prefix's bin folder is not on the session's PATH (~/.local/bin
# before the next login). Set by the install code before it: KELVARO_DESKTOP_SOURCE,
# KELVARO_INSTALL_BINDIR, KELVARO_INSTALL_APPLICATIONSDIR (relative to the prefix).
file(READ "${KELVARO_DESKTOP_SOURCE}" entry)
string(REGEX REPLACE "\nExec=kelvaro([^\n]*)" "\nExec=${CMAKE_INSTALL_PREFIX}/${KELVARO_INSTALL_BINDIR}/kelvaro\\1"
       entry "${entry}")
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KELVARO_INSTALL_APPLICATIONSDIR}/kelvaro.desktop")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${entry}")
