# The hardening every program of the build gets, so that it does not depend on the compiler's
# defaults: the stack protector on every function with arrays or taken addresses, the C
# library's checked string and memory calls (_FORTIFY_SOURCE=2, in the optimised builds, which
# it needs), and on Linux position-independent executables whose relocations are read-only and
# whose symbols are all bound at load (full RELRO). The Windows programs' address randomisation
# and no-execute pages are in KilnWindowsProgram.cmake; there the protector's runtime (libssp)
# is linked statically, as the rest of the runtime is.
#
# The sanitizer builds keep their own checks of the string calls: no _FORTIFY_SOURCE there.

add_compile_options(-fstack-protector-strong)
if(NOT KILN_SANITIZE AND NOT KILN_SANITIZE_THREAD AND NOT KILN_FUZZ)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

if(WIN32)
  # mingw-w64 puts the protector's and the checked calls' functions in libssp.
  link_libraries(-Wl,-Bstatic ssp)
else()
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_link_options(LINKER:-z,relro,-z,now)
endif()
