# The Debian package: `cpack -G DEB` in a build folder makes
# sgifilter_<version>-<revision>_<arch>.deb, the files `cmake --install`
# puts in place, under /usr, as Debian packages image loaders: the gdk-pixbuf
# loader in gdk-pixbuf's loaders folder and the MIME entries in
# share/mime/packages, where gdk-pixbuf's and shared-mime-info's package
# triggers rebuild the loaders cache and the MIME database on install and
# removal, so that nobody runs their tools by hand. Its dependencies are
# what dpkg-shlibdeps finds the files need. What a Debian package carries
# beside them (the copyright file, the changelog, the manual page
# compressed, no separate licence file: debian/deb-staging.cmake) goes into
# the package's staging folder only, never into `cmake --install`'s tree or
# the archives.
#
# Made from a plain build: the sanitizers' builds need their runtimes
# preloaded, which no installed program has.

# The package's version: the project's, and the revision of its packaging,
# which starts again at 1 for each new version of the project.
set(SGI_DEB_REVISION 1 CACHE STRING "The Debian revision of the package (the part after the project's version)")
set(SGI_DEB_MAINTAINER "The sgifilter developers <sgifilter@example.org>" CACHE STRING
    "The Maintainer field of the Debian package: who answers for it")

set(CPACK_DEBIAN_PACKAGE_RELEASE ${SGI_DEB_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SGI_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# cpack adds maintainer scripts that run ldconfig, for libraries that need
# none (debian/lintian-overrides says why).
# Below the synopsis (the project's description, which cpack puts first);
# cpack indents each line by one space, so that the lines given with one
# space of their own are shown as they are, and takes the spaces off the
# start of the last line. No line may begin with a dot: Debian reads " ."
# as the end of a paragraph.
set(SGI_DEB_DESCRIPTION "A filter module for the SGI image format (verbatim and run-length files,
8 and 16 bits per sample), with the stand-in host kernel it is loaded
with on Linux, and its hosts:
 - sgihost, a command-line program that probes, loads, saves and
   converts SGI files through the module, many at a time;")
set(SGI_DEB_DESCRIPTION_END "The module, the kernel and the loader library lie in /usr/${SGI_INSTALL_MODULEDIR}.")
if(TARGET pixbufloader-sgi)
  string(APPEND SGI_DEB_DESCRIPTION "
 - a gdk-pixbuf loader, with which GTK programs, image viewers and
   file managers' thumbnails read and write SGI files: by the names
   sgi, rgb, rgba, bw, int and inta, and by their first bytes;")
  string(APPEND SGI_DEB_DESCRIPTION_END "
Installed, the gdk-pixbuf loader and its MIME entries are taken up at once
by gdk-pixbuf's and shared-mime-info's triggers.")
  # What the loader's thumbnailer entry runs, and what reads the MIME
  # entries: programs, which dpkg-shlibdeps cannot see.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgdk-pixbuf2.0-bin, shared-mime-info")
endif()
string(APPEND SGI_DEB_DESCRIPTION "
 - the header of the module's boundary, for hosts of one's own.")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${SGI_DEB_DESCRIPTION}\n${SGI_DEB_DESCRIPTION_END}")

# For the DEB generator only (debian/cpack-options.cmake): stripped files,
# and the staging step.
set(CPACK_SGI_DEBIAN_DIR ${CMAKE_SOURCE_DIR}/cmake/debian)
set(CPACK_SGI_DEB_VERSION ${PROJECT_VERSION}-${SGI_DEB_REVISION})
set(CPACK_SGI_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_SGI_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/debian/cpack-options.cmake)
