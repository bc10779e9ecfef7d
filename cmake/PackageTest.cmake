# Builds the Debian packages of a built tree into a scratch folder, runs
# lintian on both (any error or warning fails) and checks the unpacked
# runtime package: every program with its man page and bash completion, the
# copyright file and the changelog. Run with cmake -P:
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P PackageTest.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "PackageTest.cmake: -D${var}=... is required")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

foreach(tool cpack lintian dpkg-deb dpkg-shlibdeps man)
  find_program(path_${tool} ${tool})
  if(NOT path_${tool})
    message(FATAL_ERROR "${tool} not found: scripts/ensure-deps.sh installs it")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run("cpack" cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR})
file(GLOB runtime_deb ${WORK_DIR}/strewmill_*.deb)
file(GLOB dev_deb ${WORK_DIR}/strewmill-dev_*.deb)
list(LENGTH runtime_deb n_runtime)
list(LENGTH dev_deb n_dev)
if(NOT n_runtime EQUAL 1 OR NOT n_dev EQUAL 1)
  message(FATAL_ERROR "expected one strewmill and one strewmill-dev package, got: "
                      "${runtime_deb} ${dev_deb}")
endif()

# Overrides ship inside the packages, each with its reason; anything else
# lintian reports at warning level or above fails.
# With -DPYTHON=ON the Python module's package too.
set(python_deb)
if(PYTHON)
  file(GLOB python_deb ${WORK_DIR}/python3-strewmill_*.deb)
  list(LENGTH python_deb n_python)
  if(NOT n_python EQUAL 1)
    message(FATAL_ERROR "expected one python3-strewmill package, got: ${python_deb}")
  endif()
endif()

run("lintian" lintian --fail-on error,warning --tag-display-limit 0 ${runtime_deb} ${dev_deb}
    ${python_deb})
if(run_output MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "lintian reports:\n${run_output}")
endif()

set(root ${WORK_DIR}/root)
foreach(deb ${runtime_deb} ${dev_deb} ${python_deb})
  run("dpkg-deb -x ${deb}" dpkg-deb -x ${deb} ${root})
endforeach()
foreach(package strewmill strewmill-dev)
  foreach(f copyright changelog.gz)
    if(NOT EXISTS ${root}/usr/share/doc/${package}/${f})
      message(FATAL_ERROR "${package} has no /usr/share/doc/${package}/${f}")
    endif()
  endforeach()
endforeach()
run("check-installed.sh" bash ${SOURCE_DIR}/packaging/check-installed.sh ${root}/usr)
if(PYTHON)
  foreach(f copyright changelog.gz)
    if(NOT EXISTS ${root}/usr/share/doc/python3-strewmill/${f})
      message(FATAL_ERROR "python3-strewmill has no /usr/share/doc/python3-strewmill/${f}")
    endif()
  endforeach()
  # The module imports from Debian's path for Python packages (lines, not
  # semicolons: the command is a CMake list).
  run("import strewmill" ${CMAKE_COMMAND} -E env PYTHONPATH=${root}/usr/lib/python3/dist-packages
      /usr/bin/python3 -c "import strewmill\nprint(strewmill.__file__)\nhelp(strewmill.read_bake)")
  if(NOT run_output MATCHES "/usr/lib/python3/dist-packages/strewmill/__init__.py")
    message(FATAL_ERROR "strewmill imported from elsewhere:\n${run_output}")
  endif()
endif()

message(STATUS "both packages are lintian-clean and carry every man page and completion")
file(REMOVE_RECURSE ${WORK_DIR})
