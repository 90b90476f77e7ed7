# Runs at install time: the systemd units of deploy/systemd with their programs' paths under the
# prefix being installed to (the files themselves name /usr/local/bin, the default prefix).
foreach(unit flink-backend.service flink-server@.service)
  file(READ "${FLINK_UNITS_SOURCE}/${unit}" text)
  string(REPLACE "/usr/local/bin/" "${CMAKE_INSTALL_PREFIX}/${FLINK_BINDIR}/" text "${text}")
  set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${FLINK_UNITDIR}")
  file(MAKE_DIRECTORY "${dest}")
  message(STATUS "Installing: ${dest}/${unit}")
  file(WRITE "${dest}/${unit}" "${text}")
endforeach()
