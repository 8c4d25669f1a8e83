# Libraries that hold translated guest functions.
#
# zandoro_guest_library(<name> SOURCES <files...> [LINK <targets...>] [TEST_ONLY])
#   Builds the static library <name> and a companion library <name>_table
#   holding the sorted table of the functions that <name>'s sources register
#   with GUEST_FUNCTION, GUEST_ALIAS, GUEST_REPLACED_BODY and HOST_CALLBACK.
#   Tests link the companion to install exactly those functions. Unless
#   TEST_ONLY, the sources also join the program-wide table that
#   zandoro_generate_program_table builds.

set(ZANDORO_GUEST_TABLE_TOOL ${PROJECT_SOURCE_DIR}/tools/gen_guest_table.py)

function(zandoro_guest_library name)
  cmake_parse_arguments(ARG "TEST_ONLY" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC zandoro_options ${ARG_LINK})

  set(abs_sources "")
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND abs_sources ${abs})
  endforeach()
  if(NOT ARG_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY ZANDORO_GUEST_SOURCES ${abs_sources})
    set_property(GLOBAL APPEND PROPERTY ZANDORO_GUEST_LIBRARIES ${name})
  endif()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_guest_table.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${ZANDORO_GUEST_TABLE_TOOL} --symbol ${name} --output ${out} ${abs_sources}
    DEPENDS ${ZANDORO_GUEST_TABLE_TOOL} ${abs_sources}
    COMMENT "Guest function table of ${name}"
    VERBATIM)
  add_library(${name}_table STATIC ${out})
  target_link_libraries(${name}_table PUBLIC ${name})
endfunction()

# Builds <name> (the table of every translated function of the program,
# failing on any address claimed twice) and <name>_names (the same addresses
# with their function names, for the review tool).
function(zandoro_generate_program_table name)
  get_property(sources GLOBAL PROPERTY ZANDORO_GUEST_SOURCES)
  set(out ${CMAKE_BINARY_DIR}/${name}.cpp)
  set(names ${CMAKE_BINARY_DIR}/${name}_names.cpp)
  set(list_file ${CMAKE_BINARY_DIR}/${name}_sources.txt)
  list(JOIN sources "\n" sources_text)
  file(GENERATE OUTPUT ${list_file} CONTENT "${sources_text}\n")
  add_custom_command(
    OUTPUT ${out} ${names}
    COMMAND ${Python3_EXECUTABLE} ${ZANDORO_GUEST_TABLE_TOOL} --symbol program --output ${out}
            --names-output ${names} --sources-from ${list_file}
    DEPENDS ${ZANDORO_GUEST_TABLE_TOOL} ${sources} ${list_file}
    COMMENT "Guest function table of the program"
    VERBATIM)
  add_library(${name} STATIC ${out})
  target_link_libraries(${name} PUBLIC zandoro_options)
  add_library(${name}_names STATIC ${names})
  target_link_libraries(${name}_names PUBLIC zandoro_options)
endfunction()
