# What cmake --install puts where: the command, its plug-in module, the
# manual page man finds, and the bash completion; the installed command
# runs. Run as cmake -DBUILD=... -DPREFIX=... -P install_layout.cmake.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE installed
                OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/vorn lib/vorn/plug_ins/vorn.api share/man/man1/vorn.1 share/bash-completion/completions/vorn)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()
execute_process(COMMAND man -M ${PREFIX}/share/man -w vorn OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT found STREQUAL "${PREFIX}/share/man/man1/vorn.1")
  message(FATAL_ERROR "man finds \"${found}\", not the installed page")
endif()
execute_process(COMMAND ${PREFIX}/bin/vorn --version OUTPUT_VARIABLE version RESULT_VARIABLE ran)
if(NOT ran EQUAL 0 OR NOT version MATCHES "^vorn ")
  message(FATAL_ERROR "the installed vorn does not run: ${version}")
endif()
file(REMOVE_RECURSE ${PREFIX})
