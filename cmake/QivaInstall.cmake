# Installation and the Debian package: the programs, the example key set and the systemd
# units. `cmake --install <build> [--prefix DIR]` installs them; `cpack -G DEB` in the build
# directory packs the same for /usr.
include(GNUInstallDirs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qiva-service)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "qiva_service developers <qiva-dev@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "key-management daemon of a vehicle control unit")
set(CPACK_PACKAGE_DESCRIPTION
    "qiva_service keeps the vehicle's key set in a trusted application, accepts encrypted \
download containers from a diagnostic tester and answers UDS diagnostics over SOME/IP. The \
package holds the daemon, the simulated trusted-application host qiva-tee-sim, the tools \
qiva-dlc and qiva-stm, an example key set and systemd units for both services.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The daemon logs to DLT when a DLT daemon runs; it works without one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS dlt-daemon)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

# Called once at the end of the top-level CMakeLists, when every program target is known.
function(qiva_add_install_rules)
    install(TARGETS qiva_service qiva-tee-sim qiva-dlc qiva-stm
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    foreach(optional qiva-tester qiva-sim-immobilizer qiva-sim-dem)
        if(TARGET ${optional})
            install(TARGETS ${optional} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        endif()
    endforeach()

    # The key set names its certificate file relative to itself.
    install(FILES ${PROJECT_SOURCE_DIR}/tests/dlc/vectors/keyset_full.json
                  ${PROJECT_SOURCE_DIR}/tests/dlc/vectors/cert_600.der
                  ${PROJECT_SOURCE_DIR}/tests/dlc/vectors/root_key.bin
            DESTINATION ${CMAKE_INSTALL_DATADIR}/qiva/examples)

    # The units name absolute paths, which are known only when installing (the prefix may be
    # given to `cmake --install`, and cpack installs for /usr), so they are filled in then,
    # each install in a directory of its own.
    foreach(unit qiva-tee-sim.service qiva_service.service)
        install(CODE "
            set(QIVA_UNIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
            set(QIVA_UNIT_DATADIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/qiva\")
            string(SHA1 _qiva_tag \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
            set(_qiva_unit_dir \"${PROJECT_BINARY_DIR}/packaging/\${_qiva_tag}\")
            configure_file(\"${PROJECT_SOURCE_DIR}/packaging/systemd/${unit}.in\"
                           \"\${_qiva_unit_dir}/${unit}\" @ONLY)
            file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\"
                 TYPE FILE FILES \"\${_qiva_unit_dir}/${unit}\")
            file(REMOVE_RECURSE \"\${_qiva_unit_dir}\")
        ")
    endforeach()
endfunction()
