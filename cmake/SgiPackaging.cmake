# What `cmake --install` puts in place and what `cpack` packs.
#
# Linux: bin/sgihost, which finds the module in <libdir>/sgifilter/ beside
# the host kernel and the loader library (every RUNPATH relative to its
# file, so the tree may be moved); the boundary header for hosts to compile
# against; sgihost's man page and bash completion; the README, the
# reference it links to (docs/) and the licence. The
# gdk-pixbuf loader, where the build has one, installs itself from hosts/gtk/
# (into gdk-pixbuf's loaders folder under the prefix, with its thumbnailer
# entry and MIME database entries), and is packed with the rest.
#
# Windows: the DLLs, and sgihost.exe and the WIC codec (sgiwic.dll) when
# the hosts are built, in bin/, where the loader finds them beside each
# other; the header, the README, docs/ and the licence. hosts/wic/ makes
# the installer too.
#
# The host kernel installed is the build without the test controls, and
# only its DLL or shared object: a host brings its own kernel library.

install(FILES ${CMAKE_SOURCE_DIR}/host/host_abi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sgifilter)

# The README's links reach docs/ beside it, installed as in the sources.
file(GLOB SGI_DOCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)

if(WIN32)
  install(TARGETS sgifilter hostkernel_dist RUNTIME DESTINATION ${SGI_INSTALL_MODULEDIR})
  if(TARGET sgihost)
    install(TARGETS sgihost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  if(TARGET sgiwic)
    install(TARGETS sgiwic RUNTIME DESTINATION ${SGI_INSTALL_MODULEDIR})
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)
  install(FILES ${SGI_DOCS} DESTINATION docs)
else()
  # Run-time files only: no symbolic link for linking against the kernel.
  install(TARGETS sgifilter sgiloader hostkernel_dist
    LIBRARY DESTINATION ${SGI_INSTALL_MODULEDIR} NAMELINK_SKIP)
  if(TARGET sgihost)
    install(TARGETS sgihost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CMAKE_SOURCE_DIR}/hosts/sgihost/sgihost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_SOURCE_DIR}/hosts/sgihost/sgihost-completion.bash
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME sgihost)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${SGI_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  # The DLLs are stripped at link in a release; this takes sgihost.exe and
  # any other build type too, since the archive goes to hosts.
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()

# --- Linux: the Debian package (cpack -G DEB), cmake/SgiDebian.cmake ------
if(NOT WIN32)
  include(SgiDebian)
endif()

include(CPack)
