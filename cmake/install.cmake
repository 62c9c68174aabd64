# make install: the program, its daemon name, the man page, the directory
# schema, the examples and the systemd unit. Honours DESTDIR and the install
# prefix (CMAKE_INSTALL_PREFIX, or cmake --install --prefix).
include(GNUInstallDirs)

set(ZONARIUM_DATADIR ${CMAKE_INSTALL_DATADIR}/zonarium)
set(ZONARIUM_UNITDIR lib/systemd/system)

install(TARGETS zonarium RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
# zonariumd: the same program, which detaches under this name.
install(FILES ${CMAKE_BINARY_DIR}/zonariumd DESTINATION ${CMAKE_INSTALL_SBINDIR})

install(FILES doc/zonarium.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
file(CREATE_LINK zonarium.8 ${CMAKE_BINARY_DIR}/zonariumd.8 SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/zonariumd.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

install(FILES schema/zonarium.schema schema/zonarium.ldif schema/zonarium-389ds.ldif
        DESTINATION ${ZONARIUM_DATADIR}/schema)
install(FILES examples/sample.ldif examples/zonarium.default
        DESTINATION ${ZONARIUM_DATADIR}/examples)
install(PROGRAMS examples/reload-servers DESTINATION ${ZONARIUM_DATADIR}/examples)

# The unit names the installed binary, so it is made at install time, when
# the prefix is final.
install(CODE "
  function(zonarium_install_dir var rel)
    if(IS_ABSOLUTE \"\${rel}\")
      set(\${var} \"\${rel}\" PARENT_SCOPE)
    else()
      set(\${var} \"\${CMAKE_INSTALL_PREFIX}/\${rel}\" PARENT_SCOPE)
    endif()
  endfunction()
  zonarium_install_dir(ZONARIUM_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
  zonarium_install_dir(ZONARIUM_EXAMPLESDIR \"${ZONARIUM_DATADIR}/examples\")
  configure_file(\"${PROJECT_SOURCE_DIR}/dist/zonarium.service.in\"
                 \"${CMAKE_BINARY_DIR}/dist/zonarium.service\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/dist/zonarium.service\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${ZONARIUM_UNITDIR}\")
")
