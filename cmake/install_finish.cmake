# The install's last step, where the prefix is known (cmake --install --prefix
# chooses it late): the links, the desktop entry, the state folder and its
# marker, the capabilities. DESTDIR set means a staged install (the package):
# the state folder and the capabilities are then left to the package's postinst.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(stage "$ENV{DESTDIR}")
if(ZELKOR_STATE_DIR)
  set(state "${ZELKOR_STATE_DIR}")
elseif(prefix STREQUAL "/usr")
  set(state "/var/lib/tolvik-zelkor")
else()
  set(state "${prefix}/var/lib/tolvik-zelkor")
endif()
set(program_dir "${prefix}/${ZELKOR_PROGRAM_DIR}")
set(executables tolvik-zelkor zelkorctl)

macro(installed_file path)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${stage}${path}")
  message(STATUS "Installing: ${stage}${path}")
endmacro()

file(WRITE "${stage}${program_dir}/state-folder" "${state}\n")
installed_file("${program_dir}/state-folder")

file(MAKE_DIRECTORY "${stage}${prefix}/bin")
foreach(name IN LISTS executables)
  file(CREATE_LINK "../${ZELKOR_PROGRAM_DIR}/${name}" "${stage}${prefix}/bin/${name}" SYMBOLIC)
  installed_file("${prefix}/bin/${name}")
endforeach()

# The theme finds the icon by name under /usr; any other prefix names the file.
if(prefix STREQUAL "/usr")
  set(icon tolvik-zelkor)
else()
  set(icon "${prefix}/share/icons/hicolor/32x32/apps/tolvik-zelkor.png")
endif()
# Path= is what lets the program find its language folders.
file(WRITE "${stage}${prefix}/share/applications/tolvik-zelkor.desktop"
"[Desktop Entry]
Type=Application
Name=Tolvik Zelkor
Comment=Connect to a device on the cable and open its pages
Exec=${program_dir}/tolvik-zelkor
Path=${program_dir}
Icon=${icon}
Terminal=false
Categories=Network;
")
installed_file("${prefix}/share/applications/tolvik-zelkor.desktop")

if(stage)
  return()
endif()

# Shared by every user of the program and by zelkorctl: the adapter's state
# belongs to the machine. Files are replaced by rename, so no sticky bit.
file(MAKE_DIRECTORY "${state}")
file(CHMOD "${state}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE
     GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)

find_program(setcap_tool setcap PATHS /usr/sbin /sbin NO_CACHE)
foreach(name IN LISTS executables)
  set(result "setcap not found")
  if(setcap_tool)
    execute_process(COMMAND "${setcap_tool}" cap_net_admin,cap_net_raw,cap_net_bind_service+ep
                            "${program_dir}/${name}" RESULT_VARIABLE result ERROR_QUIET)
  endif()
  if(NOT result EQUAL 0)
    message(WARNING "No network capabilities on ${program_dir}/${name} (${result}): run "
                    "sudo setcap cap_net_admin,cap_net_raw,cap_net_bind_service+ep ${program_dir}/${name}")
  endif()
endforeach()
