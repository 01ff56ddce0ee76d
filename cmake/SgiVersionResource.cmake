# The Windows version resource (VERSIONINFO) of a DLL or program, made from
# project()'s version, which is what Explorer's details, installers and
# support scripts read to tell which build a host has loaded.
#
#   sgi_version_resource(<target> DESCRIPTION <text>)
#
# Does nothing outside Windows builds.
function(sgi_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 sgi "" "DESCRIPTION" "")
  if(NOT WIN32)
    return()
  endif()
  if(NOT sgi_DESCRIPTION)
    message(FATAL_ERROR "sgi_version_resource(${target}): DESCRIPTION is required")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(SGI_RC_FILETYPE VFT_APP)
  else()
    set(SGI_RC_FILETYPE VFT_DLL)
  endif()
  set(SGI_RC_TARGET ${target})
  # The resource compiler takes the text as it stands inside quotes.
  string(REPLACE "\"" "\"\"" SGI_RC_DESCRIPTION "${sgi_DESCRIPTION}")
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
  # The file name comes from the target, once the generator knows it.
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc}.in @ONLY)
  file(GENERATE OUTPUT ${rc} INPUT ${rc}.in)
  target_sources(${target} PRIVATE ${rc})
endfunction()
