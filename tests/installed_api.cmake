# The library as a user gets it: the development files installed into a
# scratch prefix, every installed header compiled on its own against that
# prefix, and examples/walk_subjects configured, built and run against it.
# A header that includes one the installation leaves out fails here.
#
#   cmake -DBUILD=<build dir> -DSOURCE=<source dir> -DWORK=<scratch dir>
#         -DCXX=<compiler> -DCXX_FLAGS=<flags> -DLINK_FLAGS=<flags>
#         -DFIXTURE=<JAM base path> -P installed_api.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}\nfailed (${rc}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component development)

separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
file(GLOB_RECURSE headers ${prefix}/include/*.h)
if(NOT headers)
  message(FATAL_ERROR "no headers installed under ${prefix}/include")
endif()
foreach(header ${headers})
  file(RELATIVE_PATH name ${prefix}/include/kwibbler ${header})
  file(WRITE ${WORK}/header_alone.cc "#include \"${name}\"\n")
  run(${CXX} -std=c++20 ${cxx_flags} -Wall -Wextra -Wpedantic -Werror -fsyntax-only
      -I${prefix}/include/kwibbler ${WORK}/header_alone.cc)
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE}/examples/walk_subjects -B ${WORK}/walk_subjects
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS} -Wall -Wextra -Werror"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/walk_subjects)
run(${WORK}/walk_subjects/walk_subjects J${FIXTURE})
set(want "1: TEST\n2: tEST2\n3: Private\n")
if(NOT run_output STREQUAL want)
  message(FATAL_ERROR "walk_subjects printed\n${run_output}\ninstead of\n${want}")
endif()
