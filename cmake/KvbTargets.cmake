# kvb_library(NAME SOURCES... [DEPS ...] [HEADERS ...])
# One static library per subsystem. Headers are included as "subsystem/file.h"
# from the source tree, and from include/kvb once installed.
function(kvb_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kvb>)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  # Its headers need C++20 (std::span, designated initialisers): a usage
  # requirement, so that a project linking the library compiles them so too.
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  string(REPLACE "kvb_" "" short ${name})
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${short})
  add_library(Kvb::${short} ALIAS ${name})
  get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kvb/${dir})
endfunction()

# kvb_program(NAME SOURCES... DEPS ...)
# A program and its manual page NAME.1, which stands beside its sources.
function(kvb_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
