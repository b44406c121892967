# cmake --install: one self-contained tree under the prefix.
#   lib/tolvik-zelkor/   the executables, the language folders (found from the
#                        current directory, which the desktop entry sets, else
#                        beside the executable) and state-folder, naming where
#                        the settings and trace live
#   bin/                 links to the two executables
#   share/               desktop entry, icons, manual pages
#   state folder         /var/lib/tolvik-zelkor for the prefix /usr (the package),
#                        else <prefix>/var/lib/tolvik-zelkor; ZELKOR_STATE_DIR overrides
# Installed as root, the executables get their network capabilities at once,
# runnable by the group tolvik-zelkor only; the package does so in its postinst
# (a .deb carries no file capabilities).

set(ZELKOR_STATE_DIR "" CACHE PATH
    "State folder of an installed program (empty: chosen from the prefix at install time)")
set(ZELKOR_PROGRAM_DIR lib/tolvik-zelkor)

install(TARGETS tolvik-zelkor zelkorctl RUNTIME DESTINATION ${ZELKOR_PROGRAM_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
file(GLOB language_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/languages/*/language.json)
foreach(source IN LISTS language_sources)
  get_filename_component(folder ${source} DIRECTORY)
  get_filename_component(id ${folder} NAME)
  install(FILES ${CMAKE_BINARY_DIR}/bin/${id}/Language.dll DESTINATION ${ZELKOR_PROGRAM_DIR}/${id})
endforeach()
# English needs no library, only its folder for the configuration dialog to offer it.
install(DIRECTORY DESTINATION ${ZELKOR_PROGRAM_DIR}/1033)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/program32.png
        DESTINATION share/icons/hicolor/32x32/apps RENAME tolvik-zelkor.png)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/program16.png
        DESTINATION share/icons/hicolor/16x16/apps RENAME tolvik-zelkor.png)
# Every page in docs/man, also those added later.
file(GLOB manual_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
install(FILES ${manual_pages} DESTINATION share/man/man1)

install(CODE "set(ZELKOR_STATE_DIR \"${ZELKOR_STATE_DIR}\")
              set(ZELKOR_PROGRAM_DIR \"${ZELKOR_PROGRAM_DIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_finish.cmake)

include(${CMAKE_SOURCE_DIR}/cmake/ZelkorPackage.cmake)
