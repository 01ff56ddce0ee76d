# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE):
# what differs for the Debian package. Its files are stripped, as Debian
# ships them (a release build keeps its symbols for the archives and the
# benchmarks' profiles), and its staging folder gets what a Debian package
# carries beside the installed tree (deb-staging.cmake).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PRE_BUILD_SCRIPTS ${CPACK_SGI_DEBIAN_DIR}/deb-staging.cmake)
endif()
