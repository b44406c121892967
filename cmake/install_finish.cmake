# The install's last step, where the prefix is known (cmake --install --prefix
# chooses it late): the links, the desktop entry, the state folder and its
# marker, the group tolvik-zelkor and the capabilities. DESTDIR set means a
# staged install (the package): the state folder, the group and the
# capabilities are then left to the package's postinst.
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

# Only members of the group tolvik-zelkor run the executables (they carry the
# network capabilities) and share the state folder with zelkorctl: the
# adapter's state belongs to the machine. The folder is setgid, so what a
# member writes there stays the group's; files are replaced by rename.
set(group tolvik-zelkor)
set(add_member "sudo adduser USER ${group} (then log in again)")
execute_process(COMMAND getent group ${group} RESULT_VARIABLE group_missing OUTPUT_QUIET)
if(NOT group_missing EQUAL 0)
  find_program(addgroup_tool addgroup PATHS /usr/sbin /sbin NO_CACHE)
  find_program(groupadd_tool groupadd PATHS /usr/sbin /sbin NO_CACHE)
  if(addgroup_tool)
    execute_process(COMMAND "${addgroup_tool}" --quiet --system ${group} RESULT_VARIABLE group_missing)
  elseif(groupadd_tool)
    execute_process(COMMAND "${groupadd_tool}" -r ${group} RESULT_VARIABLE group_missing)
  endif()
  if(group_missing EQUAL 0)
    message(STATUS "Created the system group ${group}; add the technicians: ${add_member}")
  endif()
endif()
file(MAKE_DIRECTORY "${state}")
if(NOT group_missing EQUAL 0)
  # Left to root alone rather than opened to every user.
  message(WARNING "No group ${group} (${group_missing}): the programs and ${state} stay root's. "
                  "As root: addgroup --system ${group}, then install again, and ${add_member}")
  file(CHMOD "${state}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  foreach(name IN LISTS executables)
    file(CHMOD "${program_dir}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  endforeach()
  return()
endif()

# chown clears file capabilities: the group first, then the capabilities.
execute_process(COMMAND chown root:${group} "${state}" RESULT_VARIABLE owned)
execute_process(COMMAND chmod 2770 "${state}")
foreach(name IN LISTS executables)
  execute_process(COMMAND chown root:${group} "${program_dir}/${name}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    set(owned "${result}")
  endif()
  file(CHMOD "${program_dir}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE)
endforeach()
if(NOT owned EQUAL 0)
  message(WARNING "Could not give ${state} and the programs to the group ${group} (${owned}): "
                  "install as root")
endif()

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
message(STATUS "Members of the group ${group} run tolvik-zelkor and zelkorctl; add one: ${add_member}")
