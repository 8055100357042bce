# portbios_library(<target> [SOURCES file...] [USES target...])
#
# One folder, one library. Its headers are reached as "<folder>/<file>.h",
# through an include root of its own in the build tree that holds nothing but
# a link to the folder: a file sees the headers of its own library and of the
# libraries it uses (and theirs), and no other. So an #include that crosses a
# direction ARCHITECTURE.md does not allow fails to compile, besides failing
# scripts/check-dependencies.
function(portbios_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;USES")
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  # A link that an earlier layout left above this one (its library's folder
  # one level up) would put the new link inside the sources: the old link
  # goes, not what it names.
  string(REPLACE "/" ";" parts ${folder})
  list(POP_BACK parts)
  set(above ${root})
  foreach(part IN LISTS parts)
    set(above ${above}/${part})
    if(IS_SYMLINK ${above})
      file(REMOVE ${above})
    endif()
  endforeach()
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  if(arg_SOURCES)
    add_library(${target} STATIC ${arg_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${root})
  if(arg_USES)
    target_link_libraries(${target} ${scope} ${arg_USES})
  endif()
endfunction()
