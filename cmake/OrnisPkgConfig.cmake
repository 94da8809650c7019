# pkg-config files, installed in <libdir>/pkgconfig beside the CMake package. The prefix is the one of the
# installation itself (`cmake --install --prefix` included), so the file is written at install time.

# Installs cmake/<name>.pc.in as <libdir>/pkgconfig/<name>.pc.
function(ornis_install_pkg_config name)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(ORNIS_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  else()
    set(ORNIS_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(ORNIS_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  else()
    set(ORNIS_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  # Everything but the prefix now; the prefix at install time.
  set(ORNIS_PC_PREFIX "@ORNIS_PC_PREFIX@")
  set(template ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc.in)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${template} @ONLY)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  else()
    set(destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  endif()
  install(CODE "
    set(ORNIS_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${template}\" \"${output}\" @ONLY)
    file(INSTALL DESTINATION \"${destination}\" TYPE FILE FILES \"${output}\")")
endfunction()
