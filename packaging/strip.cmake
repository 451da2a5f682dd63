# Run by CPack on the programs it is about to package (CPACK_PRE_BUILD_SCRIPTS): strips them as Debian's
# dh_strip does, symbols and the compiler's .comment and .note sections too.
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
if(NOT programs)
  message(FATAL_ERROR "strip.cmake: no programs under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_ACPROBE_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip.cmake: ${CPACK_ACPROBE_STRIP} failed on ${program}")
  endif()
endforeach()
