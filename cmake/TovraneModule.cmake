# tovrane_module(<target> SOURCES <files...> [PUBLIC <libs...>] [PRIVATE <libs...>])
# One module folder, one static library: its sources, the project root as its
# include root, its public and private links, and our warnings.
function(tovrane_module target)
  cmake_parse_arguments(M "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${target} STATIC ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${M_PUBLIC} PRIVATE tovrane_warnings ${M_PRIVATE})
endfunction()
