# Writes the table that the include check reads: one line per target of this
# build (but those marked TOVRANE_COMPILES_LIBRARY_SOURCES), with tab-separated
# fields
#   name, type, source folder, sources, link libraries, interface link libraries,
#   libraries whose headers it uses without linking them (TOVRANE_HEADERS_OF)
# where list fields keep CMake's ';' separator. The check derives from it which
# library owns each header (by the folders of the library's sources) and which
# libraries a target may include (what it links, and what they pass on).

function(_tovrane_collect_targets dir out)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _tovrane_collect_targets("${_sub}" _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

function(tovrane_write_include_table output)
  _tovrane_collect_targets("${PROJECT_SOURCE_DIR}" _targets)
  set(_text "")
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "UTILITY")
      continue()
    endif()
    # Programs that compile other libraries' sources into themselves (the
    # fuzzers, for their instrumentation) stay out: those sources are checked
    # with their own libraries, the programs' own sources with a twin target.
    get_target_property(_copies ${_target} TOVRANE_COMPILES_LIBRARY_SOURCES)
    if(_copies)
      continue()
    endif()
    set(_line "${_target}\t${_type}")
    foreach(_property SOURCE_DIR SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES TOVRANE_HEADERS_OF)
      get_target_property(_value ${_target} ${_property})
      if(NOT _value)
        set(_value "")
      endif()
      # Tabs and line feeds never occur in target names, paths or link items.
      string(APPEND _line "\t${_value}")
    endforeach()
    string(APPEND _text "${_line}\n")
  endforeach()
  file(WRITE "${output}.tmp" "${_text}")
  file(COPY_FILE "${output}.tmp" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.tmp")
endfunction()
