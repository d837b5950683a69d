# What a shipped Windows program declares to the system, and the header it is linked with.
#
# Every program of the Windows build is linked for Windows 7 and later (subsystem and OS version
# 6.1), large-address-aware (4 GB of address space on 64-bit Windows), aware of terminal
# servers, and with the loader's address randomisation and no-execute pages, which the linker
# would set by itself but which must not depend on its default. The test programs get the same
# header, so that they run as the shipped programs do.
#
# kiln_windows_program(TARGET DESCRIPTION text PRODUCT text LEVEL level [DIALOGS]) gives the
# program TARGET its own manifest and version information, compiled by windres into an object
# of its own beside the shared resources (resources/CMakeLists.txt):
#   DESCRIPTION  the FileDescription the file's properties and the elevation prompt show
#   PRODUCT      the ProductName
#   LEVEL        the requested execution level: asInvoker, or requireAdministrator for a
#                program that writes the machine's registry and the game's directory by design
#                and so must never run with its writes redirected to the user's VirtualStore
#   DIALOGS      the program shows dialogs: themed controls (Common Controls 6) and DPI
#                awareness, which lets the dialog units scale with the system font
# The version is STAGER_VERSION of script/Version.h ("2.23" gives 2.23.0.0), read here so that
# a new version is one edit there. On Linux the function does nothing.

if(WIN32)
  add_link_options(LINKER:--large-address-aware,--tsaware,--dynamicbase,--nxcompat
                   LINKER:--major-subsystem-version,6,--minor-subsystem-version,1
                   LINKER:--major-os-version,6,--minor-os-version,1)
endif()

set(kiln_version_header ${PROJECT_SOURCE_DIR}/script/Version.h)
file(STRINGS ${kiln_version_header} kiln_version_line REGEX "^#define STAGER_VERSION \"")
if(NOT kiln_version_line MATCHES "^#define STAGER_VERSION \"([0-9]+)\\.([0-9]+)\"$")
  message(FATAL_ERROR "script/Version.h: no STAGER_VERSION of the form \"MAJOR.MINOR\"")
endif()
set(KILN_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
set(KILN_VERSION_NUMBERS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},0,0")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${kiln_version_header})

function(kiln_windows_program target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "DIALOGS" "DESCRIPTION;PRODUCT;LEVEL" "")
  if(NOT ARG_DESCRIPTION OR NOT ARG_PRODUCT OR NOT ARG_LEVEL)
    message(FATAL_ERROR "kiln_windows_program(${target}) needs DESCRIPTION, PRODUCT and LEVEL")
  endif()
  if(NOT ARG_LEVEL MATCHES "^(asInvoker|requireAdministrator)$")
    message(FATAL_ERROR "kiln_windows_program(${target}): LEVEL ${ARG_LEVEL} is neither "
                        "asInvoker nor requireAdministrator")
  endif()
  if(NOT WIN32)
    return()
  endif()
  set(templates ${PROJECT_SOURCE_DIR}/resources/win32)
  set(KILN_PROGRAM_NAME ${target})
  set(KILN_PROGRAM_FILE ${target}${CMAKE_EXECUTABLE_SUFFIX})
  set(KILN_PROGRAM_DESCRIPTION ${ARG_DESCRIPTION})
  set(KILN_PROGRAM_PRODUCT ${ARG_PRODUCT})
  set(KILN_PROGRAM_LEVEL ${ARG_LEVEL})
  set(KILN_PROGRAM_DIALOG_PARTS "")
  if(ARG_DIALOGS)
    file(READ ${templates}/ProgramDialogs.manifest.in dialog_parts)
    string(STRIP "${dialog_parts}" dialog_parts)
    set(KILN_PROGRAM_DIALOG_PARTS "\n  ${dialog_parts}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${templates}/ProgramDialogs.manifest.in)
  endif()
  set(KILN_PROGRAM_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${KILN_PROGRAM_FILE}.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${KILN_PROGRAM_FILE}.rc)
  configure_file(${templates}/Program.manifest.in ${KILN_PROGRAM_MANIFEST} @ONLY)
  configure_file(${templates}/Program.rc.in ${rc} @ONLY)
  # windres reads the manifest's file, which no dependency scan of the script finds.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${KILN_PROGRAM_MANIFEST})
  target_sources(${target} PRIVATE ${rc})
endfunction()
