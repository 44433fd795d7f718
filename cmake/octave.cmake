# Both modules as GNU Octave MEX files, built by Octave's own mkoctfile from
# the same sources, with the same strict floating-point flags.
find_program(MKOCTFILE mkoctfile)
if(NOT MKOCTFILE OR BOXDESCENT_SANITIZE)
  if(NOT MKOCTFILE)
    message(STATUS "mkoctfile not found: the Octave modules are skipped")
  endif()
  return()
endif()

execute_process(COMMAND ${MKOCTFILE} -p CXXFLAGS OUTPUT_VARIABLE OCTAVE_CXXFLAGS OUTPUT_STRIP_TRAILING_WHITESPACE)
list(JOIN BOXDESCENT_STRICT_FP " " strict_fp)
set(octave_dir ${PROJECT_BINARY_DIR}/octave)
set(BOXDESCENT_OCTAVE_MODULES)
foreach(module ${BOXDESCENT_MODULES})
  set(output ${octave_dir}/${module}.mex)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${octave_dir}/${module}.obj
    COMMAND ${CMAKE_COMMAND} -E chdir ${octave_dir}/${module}.obj
            ${CMAKE_COMMAND} -E env "CXXFLAGS=${OCTAVE_CXXFLAGS} -std=c++17 ${strict_fp}"
            ${MKOCTFILE} --mex -I${PROJECT_SOURCE_DIR}/solver -o ${output}
            ${BOXDESCENT_GATEWAY_SOURCE} ${BOXDESCENT_SOLVER_SOURCES}
    DEPENDS ${BOXDESCENT_GATEWAY_SOURCE} ${BOXDESCENT_SOLVER_SOURCES} ${PROJECT_SOURCE_DIR}/solver/coordinate_descent.h
            ${PROJECT_SOURCE_DIR}/solver/hessian_block_view.h
    COMMENT "Building the Octave MEX file ${module}.mex"
    VERBATIM)
  list(APPEND BOXDESCENT_OCTAVE_MODULES ${output})
endforeach()
add_custom_target(octave_modules ALL DEPENDS ${BOXDESCENT_OCTAVE_MODULES})

set(BOXDESCENT_OCTAVE_DIR ${octave_dir})
install(FILES ${BOXDESCENT_OCTAVE_MODULES} ${BOXDESCENT_HELP_FILES} ${PROJECT_SOURCE_DIR}/matlab/build_mex.m
        DESTINATION octave)
# The sources beside them, so that build_mex can rebuild both modules there.
install(FILES ${BOXDESCENT_GATEWAY_SOURCE} ${BOXDESCENT_SOLVER_SOURCES} ${PROJECT_SOURCE_DIR}/solver/coordinate_descent.h
              ${PROJECT_SOURCE_DIR}/solver/hessian_block_view.h
        DESTINATION octave/src)

# An Octave package: pkg install builds both modules from src/ with mkoctfile.
set(package_name boxdescent-${PROJECT_VERSION})
set(package_stage ${PROJECT_BINARY_DIR}/package/boxdescent)
set(BOXDESCENT_OCTAVE_PACKAGE ${PROJECT_BINARY_DIR}/package/${package_name}.tar.gz)
configure_file(${PROJECT_SOURCE_DIR}/package/DESCRIPTION.in ${PROJECT_BINARY_DIR}/package/DESCRIPTION @ONLY)
set(package_sources ${BOXDESCENT_GATEWAY_SOURCE} ${BOXDESCENT_SOLVER_SOURCES}
    ${PROJECT_SOURCE_DIR}/solver/coordinate_descent.h ${PROJECT_SOURCE_DIR}/solver/hessian_block_view.h)
set(package_help ${BOXDESCENT_HELP_FILES})
add_custom_command(
  OUTPUT ${BOXDESCENT_OCTAVE_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${package_stage}/inst ${package_stage}/src/help
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/package/DESCRIPTION ${PROJECT_SOURCE_DIR}/package/INDEX
          ${PROJECT_SOURCE_DIR}/package/COPYING ${package_stage}
  COMMAND ${CMAKE_COMMAND} -E copy ${package_help} ${package_stage}/src/help
  COMMAND ${CMAKE_COMMAND} -E copy ${package_sources} ${PROJECT_SOURCE_DIR}/package/Makefile ${package_stage}/src
  COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/package
          ${CMAKE_COMMAND} -E tar czf ${BOXDESCENT_OCTAVE_PACKAGE} boxdescent
  DEPENDS ${package_sources} ${package_help} ${PROJECT_BINARY_DIR}/package/DESCRIPTION ${PROJECT_SOURCE_DIR}/package/INDEX
          ${PROJECT_SOURCE_DIR}/package/COPYING ${PROJECT_SOURCE_DIR}/package/Makefile
  COMMENT "Octave package ${package_name}.tar.gz"
  VERBATIM)
add_custom_target(octave_package ALL DEPENDS ${BOXDESCENT_OCTAVE_PACKAGE})
install(FILES ${BOXDESCENT_OCTAVE_PACKAGE} DESTINATION package)
