# Each library exports a folder of the build tree that holds only its own
# module (links into the sources), never the whole source root: a file reaches
# the headers of its own module and of the targets it links, so an include
# against the layering fails to compile. scripts/check-layering keeps the rules
# themselves, as a table, and the finer ones (what a module may include of what
# it links transitively).
#   zelkor_module_includes(<target> <folder> [EXCEPT <subfolder>...])
# EXCEPT leaves out the subfolders that are modules of their own.
function(zelkor_module_includes target folder)
  cmake_parse_arguments(M "" "" "EXCEPT" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/modules/${target})
  set(source ${CMAKE_SOURCE_DIR}/${folder})
  set(destination ${root}/${folder})
  get_filename_component(parent ${destination} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT M_EXCEPT)
    if(NOT IS_SYMLINK ${destination})
      file(CREATE_LINK ${source} ${destination} SYMBOLIC)
    endif()
  else()
    # A folder of links, one per entry: new headers appear at the next configure.
    file(MAKE_DIRECTORY ${destination})
    file(GLOB entries CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*)
    foreach(entry IN LISTS entries)
      if(NOT entry IN_LIST M_EXCEPT AND NOT IS_SYMLINK ${destination}/${entry})
        file(CREATE_LINK ${source}/${entry} ${destination}/${entry} SYMBOLIC)
      endif()
    endforeach()
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
