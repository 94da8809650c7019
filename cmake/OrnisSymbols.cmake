# The dynamic symbols of an installed library. Visibility (hidden by default, ORNIS_EXPORT on the public
# declarations) decides for the library's own code; but template code of the standard library and of
# dependencies whose headers declare their types visible (boost through cpprestsdk, spdlog, std::regex)
# would still be exported, and with it those libraries' versions. A version script keeps the library's own
# scopes and nothing else.

# Links `target` with a version script exporting the symbols of the namespaces or classes `SCOPES` (with
# their type information, virtual tables and thunks) and the global functions `FUNCTIONS`; everything else
# is local.
function(ornis_export_only target)
  cmake_parse_arguments(ARG "" "" "SCOPES;FUNCTIONS" ${ARGN})
  set(patterns "")
  foreach(scope ${ARG_SCOPES})
    foreach(prefix "" "typeinfo?for?" "typeinfo?name?for?" "vtable?for?" "VTT?for?" "construction?vtable?for?"
        "non-virtual?thunk?to?" "virtual?thunk?to?" "covariant?return?thunk?to?")
      string(APPEND patterns "      ${prefix}${scope}::*;\n")
    endforeach()
  endforeach()
  foreach(function ${ARG_FUNCTIONS})
    string(APPEND patterns "      ${function}?*;\n")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${script}.new "{\n  global:\n    extern \"C++\" {\n${patterns}    };\n  local: *;\n};\n")
  # Rewritten only when it changes, so that a new configure does not relink.
  configure_file(${script}.new ${script} COPYONLY)
  target_link_options(${target} PRIVATE -Wl,--version-script=${script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
