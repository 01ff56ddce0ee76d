# Module-definition files (.def) for the Windows builds.
#
# They are written for the 32-bit DLLs, whose __stdcall names carry the size
# of their arguments (fltInfo@4), so that the link fails when a signature
# changes. On x64 there is one calling convention and no decoration: a name
# with @N would not match the symbol, and an import library made from it
# would bind the wrong name. The 64-bit build therefore uses copies made at
# configure time with the @N suffixes taken off; the names, ordinals and
# NONAME flags stay as written, so there is one source of them.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(SGI_DLLTOOL_MACHINE i386:x86-64)
else()
  set(SGI_DLLTOOL_MACHINE i386)
endif()

# sgi_module_definition(<out-var> <def>): the file to build with for <def>:
# <def> itself in the 32-bit build, its undecorated copy in the 64-bit one.
function(sgi_module_definition out def)
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(${out} ${def} PARENT_SCOPE)
    return()
  endif()
  # Named after where <def> lies, so that hostkernel/hostkernel.def and the
  # build's dist/hostkernel.def get copies of their own.
  string(FIND "${def}" "${CMAKE_BINARY_DIR}/" in_build)
  if(in_build EQUAL 0)
    file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${def})
  else()
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${def})
  endif()
  set(undecorated ${CMAKE_BINARY_DIR}/generated/x64/${relative})
  file(READ ${def} text)
  # name@N -> name; an ordinal (" @282") has no name character before its @.
  string(REGEX REPLACE "([A-Za-z0-9_])@[0-9]+" "\\1" text "${text}")
  file(WRITE ${undecorated}.new "${text}")
  # Rewritten only when it differs, so a new configure relinks nothing.
  configure_file(${undecorated}.new ${undecorated} COPYONLY)
  file(REMOVE ${undecorated}.new)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  set(${out} ${undecorated} PARENT_SCOPE)
endfunction()

# sgi_x64_host_kernel(<target> <def>): a host kernel build made with <def>
# (decorated) builds on x64 with the undecorated copy instead. Its by-name
# import library for test programs, which a 32-bit dlltool step writes after
# the link, is then written again for this machine.
function(sgi_x64_host_kernel target def)
  sgi_module_definition(undecorated ${def})
  get_target_property(sources ${target} SOURCES)
  list(REMOVE_ITEM sources ${def})
  list(APPEND sources ${undecorated})
  set_target_properties(${target} PROPERTIES SOURCES "${sources}" LINK_DEPENDS ${undecorated})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -m ${SGI_DLLTOOL_MACHINE} -D hostkernel.dll -d ${undecorated}
            -l $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()
