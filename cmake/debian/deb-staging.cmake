# Run by cpack in the Debian package's staging folder once the project is
# installed there, before the package is made (CPACK_PRE_BUILD_SCRIPTS, set
# for the DEB generator alone by cpack-options.cmake): what a Debian package
# carries beside the installed tree.
#  - The copyright file, in Debian's machine-readable format, which holds
#    the licence: a licence file of its own in the documentation folder
#    would be a second copy.
#  - The changelog, compressed. Its newest entry must be the package's
#    version: a package whose changelog names another version is refused
#    here rather than made.
#  - The manual pages, compressed at the highest level, as man reads them.
#  - Lintian's overrides of its warnings that do not apply, with why.
# Compressed with gzip -n: no name or time in the header, so the same
# build makes the same package.
set(usr ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${usr}/${CPACK_SGI_DOCDIR})

function(sgi_gzip from to)
  execute_process(COMMAND gzip -9nc ${from} OUTPUT_FILE ${to} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9nc ${from} failed: ${failed}")
  endif()
  file(CHMOD ${to} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

file(READ ${CPACK_SGI_DEBIAN_DIR}/changelog text LIMIT 500)
string(REGEX MATCH "^[^\n]*" newest "${text}")
if(NOT newest MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_SGI_DEB_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins with \"${newest}\", not an entry for "
                      "${CPACK_PACKAGE_NAME} ${CPACK_SGI_DEB_VERSION}: add one for this version")
endif()

file(MAKE_DIRECTORY ${doc})
sgi_gzip(${CPACK_SGI_DEBIAN_DIR}/changelog ${doc}/changelog.Debian.gz)
file(COPY_FILE ${CPACK_SGI_DEBIAN_DIR}/copyright ${doc}/copyright)
file(CHMOD ${doc}/copyright PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(REMOVE ${doc}/LICENSE ${doc}/LICENSE.md ${doc}/LICENSE.txt)

file(GLOB pages ${usr}/${CPACK_SGI_MANDIR}/man*/*)
foreach(page ${pages})
  if(NOT page MATCHES "\\.gz$")
    sgi_gzip(${page} ${page}.gz)
    file(REMOVE ${page})
  endif()
endforeach()

# Lintian's overrides, each with its reason.
file(MAKE_DIRECTORY ${usr}/share/lintian/overrides)
file(COPY_FILE ${CPACK_SGI_DEBIAN_DIR}/lintian-overrides ${usr}/share/lintian/overrides/${CPACK_PACKAGE_NAME})
file(CHMOD ${usr}/share/lintian/overrides/${CPACK_PACKAGE_NAME} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
