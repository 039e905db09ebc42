# SPDX-License-Identifier: MIT
# The hardening flags Debian builds its packages with, on what the packages
# ship (the library and the two programs) in optimised builds: checked
# bounds on the C library's string and memory calls, canaries on stack
# frames that hold arrays, relocations read-only and bound at start, and
# position-independent programs. Debug builds are left alone (the checked
# calls need optimisation), and so are the sanitizer and fuzzing builds,
# whose run-time libraries check the same calls their own way.
include(CheckPIESupported)

if(NOT SANITIZE AND NOT TSAN AND NOT FUZZ)
  check_pie_supported()
  set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  foreach(target codec_objects file_system cli cruncher archiver codec_shared)
    # A compiler that defines _FORTIFY_SOURCE itself would warn at a second
    # definition.
    target_compile_options(${target} PRIVATE
                           "$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
    target_link_options(${target} PRIVATE "$<${optimised}:LINKER:-z,relro;LINKER:-z,now>")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endforeach()
endif()
