# Installation and the Debian package: the two programs, manual pages and shell completions
# generated from the built quillbank, the README and the copyright file.
include(GNUInstallDirs)

set(QUILLBANK_MAINTAINER "The quillbank developers <maintainers@quillbank.example>" CACHE STRING "Package maintainer")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debian versions sort "~" before the release, so a preview comes before 0.1.0 itself.
string(REPLACE "-" "~" QUILLBANK_DEB_VERSION "${QUILLBANK_VERSION}")
# The changelog Debian asks for; its date follows SOURCE_DATE_EPOCH when that is set.
string(TIMESTAMP QUILLBANK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)

set(docs ${PROJECT_BINARY_DIR}/docs)
set(sandbox_args)
set(sandbox_target)
if(TARGET quillbank-sandbox)
  set(sandbox_args -DSANDBOX=$<TARGET_FILE:quillbank-sandbox>)
  set(sandbox_target quillbank-sandbox)
endif()
add_custom_command(
  OUTPUT ${docs}/stamp
  COMMAND ${CMAKE_COMMAND} -DQUILLBANK=$<TARGET_FILE:quillbank> ${sandbox_args}
          -DCHANGELOG=${PROJECT_BINARY_DIR}/changelog -DOUT=${docs}
          -P ${PROJECT_SOURCE_DIR}/cmake/generate_docs.cmake
  DEPENDS quillbank ${sandbox_target} ${PROJECT_SOURCE_DIR}/cmake/generate_docs.cmake ${PROJECT_BINARY_DIR}/changelog
  COMMENT "Writing the manual pages and completion scripts")
add_custom_target(quillbank-docs ALL DEPENDS ${docs}/stamp)

install(TARGETS quillbank RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quillbank-sandbox)
  install(TARGETS quillbank-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${docs}/man1/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 FILES_MATCHING PATTERN "*.1.gz")
install(FILES ${docs}/completions/quillbank DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${docs}/completions/_quillbank DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${docs}/completions/quillbank.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright ${docs}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillbank)
set(CPACK_PACKAGE_VERSION ${QUILLBANK_DEB_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUILLBANK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the QuillBank subscription service")
# Debian shows the description as written: lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Sign in to QuillBank once, choose a project and an app, then connect the"
  "app's App Store and Google Play credentials, migrate catalog configuration"
  "from a catalog file, RevenueCat or the connected stores, and submit verified"
  "purchase evidence from a CSV file with a resumable checkpoint."
  "."
  "The package also holds quillbank-sandbox, a local stand-in for the QuillBank"
  "service for trying the client out and for tests.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${QUILLBANK_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLBANK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# quillbank loads libcurl at run time (on its first request), so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= ${CURL_VERSION_STRING})")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
