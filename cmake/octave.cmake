# Both modules as GNU Octave MEX files, built by Octave's own mkoctfile from
# the same sources, with the same strict floating-point flags.
find_program(MKOCTFILE mkoctfile)
boxdescent_component(octave "${MKOCTFILE}" "the Octave modules, the package and the Octave tests (mkoctfile)")
if(NOT MKOCTFILE OR BOXDESCENT_SANITIZE)
  return()
endif()

execute_process(COMMAND ${MKOCTFILE} -p CXXFLAGS OUTPUT_VARIABLE OCTAVE_CXXFLAGS OUTPUT_STRIP_TRAILING_WHITESPACE)
list(JOIN BOXDESCENT_STRICT_FP " " strict_fp)
set(octave_dir ${PROJECT_BINARY_DIR}/octave)
set(module_files ${BOXDESCENT_MODULE_SOURCES} ${BOXDESCENT_MODULE_HEADERS})
boxdescent_file_names(source_names ${BOXDESCENT_MODULE_SOURCES})

# boxdescent_octave_mex(NAME [OPENMP] SOURCES ... HEADERS ...): NAME.mex in
# the Octave folder. mkoctfile hands its paths to a shell unquoted, so it only
# ever sees names relative to a folder that holds a copy of the files under
# their paths from the root: the build then works wherever the tree lies,
# spaces in its path included.
function(boxdescent_octave_mex name)
  cmake_parse_arguments(arg "OPENMP" "" "SOURCES;HEADERS" ${ARGN})
  boxdescent_file_names(names ${arg_SOURCES})
  set(work ${octave_dir}/${name}.obj)
  set(output ${octave_dir}/${name}.mex)
  set(flags "${OCTAVE_CXXFLAGS} ${BOXDESCENT_STD_GNU} ${strict_fp}")
  set(link)
  boxdescent_copy_commands(copies ${work} ${arg_SOURCES} ${arg_HEADERS})
  if(arg_OPENMP)
    set(flags "${flags} -fopenmp")
    set(link "LDFLAGS=-fopenmp")
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
    ${copies}
    COMMAND ${CMAKE_COMMAND} -E chdir ${work} ${CMAKE_COMMAND} -E env "CXXFLAGS=${flags}" ${link}
            ${MKOCTFILE} --mex -I. -o ${name}.mex ${names}
    COMMAND ${CMAKE_COMMAND} -E copy ${work}/${name}.mex ${output}
    DEPENDS ${arg_SOURCES} ${arg_HEADERS}
    COMMENT "Building the Octave MEX file ${name}.mex"
    VERBATIM)
  set(BOXDESCENT_OCTAVE_MODULES ${BOXDESCENT_OCTAVE_MODULES} ${output} PARENT_SCOPE)
endfunction()

set(BOXDESCENT_OCTAVE_MODULES)
foreach(module ${BOXDESCENT_MODULES})
  boxdescent_octave_mex(${module} SOURCES ${BOXDESCENT_MODULE_SOURCES} HEADERS ${BOXDESCENT_MODULE_HEADERS})
endforeach()
add_custom_target(octave_modules ALL DEPENDS ${BOXDESCENT_OCTAVE_MODULES})

# Every other entry, threaded with OpenMP.
set(BOXDESCENT_OCTAVE_SOLVERS)
foreach(entry ${BOXDESCENT_SOLVER_ENTRIES})
  string(REGEX REPLACE "^boxdescent_" "" name ${entry})
  string(TOUPPER ${name} name)
  boxdescent_octave_mex(${entry} OPENMP SOURCES ${BOXDESCENT_${name}_SOURCES} HEADERS ${BOXDESCENT_${name}_HEADERS})
  list(APPEND BOXDESCENT_OCTAVE_SOLVERS ${octave_dir}/${entry}.mex)
endforeach()
# The m-files beside the modules, so that the build folder is a working path.
set(octave_functions)
foreach(file ${BOXDESCENT_SOLVER_FUNCTIONS})
  get_filename_component(name ${file} NAME)
  add_custom_command(
    OUTPUT ${octave_dir}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${octave_dir}
    # To the file's own name: copied to a folder not made yet, it would become a file of the folder's name.
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${octave_dir}/${name}
    DEPENDS ${file}
    VERBATIM)
  list(APPEND octave_functions ${octave_dir}/${name})
endforeach()
add_custom_target(octave_solvers ALL DEPENDS ${BOXDESCENT_OCTAVE_SOLVERS} ${octave_functions})

set(BOXDESCENT_OCTAVE_DIR ${octave_dir})
install(FILES ${BOXDESCENT_OCTAVE_MODULES} ${BOXDESCENT_HELP_FILES} ${BOXDESCENT_SOLVER_FUNCTIONS}
        ${PROJECT_BINARY_DIR}/matlab/build_mex.m ${BOXDESCENT_OVERVIEW} DESTINATION octave)
# The sources beside them, so that build_mex can rebuild every entry there.
foreach(file ${BOXDESCENT_BUILD_MEX_FILES})
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${file})
  get_filename_component(folder ${name} DIRECTORY)
  install(FILES ${file} DESTINATION octave/src/${folder})
endforeach()

# An Octave package: pkg install builds every MEX function from src/ with mkoctfile.
set(package_name boxdescent-${PROJECT_VERSION})
set(package_stage ${PROJECT_BINARY_DIR}/package/boxdescent)
set(BOXDESCENT_OCTAVE_PACKAGE ${PROJECT_BINARY_DIR}/package/${package_name}.tar.gz)
# The package's date: that of the last commit, so that the same sources give
# the same DESCRIPTION; outside a git checkout, the day of configuring (or of
# SOURCE_DATE_EPOCH, where that is set).
find_package(Git QUIET)
set(PACKAGE_DATE "")
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%cs
                  OUTPUT_VARIABLE PACKAGE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT PACKAGE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  string(TIMESTAMP PACKAGE_DATE "%Y-%m-%d" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/package/DESCRIPTION.in ${PROJECT_BINARY_DIR}/package/DESCRIPTION @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/package/INDEX.in ${PROJECT_BINARY_DIR}/package/INDEX @ONLY)
list(JOIN source_names " " PACKAGE_SOURCES)
# Every file of every MEX function, once: the package's src/ holds them under
# their paths from the root. Each entry's rule, threaded with OpenMP, and its
# help beside it in the architecture folder.
set(package_sources ${module_files})
set(package_headers ${BOXDESCENT_MODULE_HEADERS})
set(PACKAGE_ENTRY_RULES "")
set(PACKAGE_ENTRY_MEX "")
set(PACKAGE_ENTRY_HELP "")
foreach(entry ${BOXDESCENT_SOLVER_ENTRIES})
  string(REGEX REPLACE "^boxdescent_" "" name ${entry})
  string(TOUPPER ${name} name)
  list(APPEND package_sources ${BOXDESCENT_${name}_SOURCES} ${BOXDESCENT_${name}_HEADERS})
  list(APPEND package_headers ${BOXDESCENT_${name}_HEADERS})
  boxdescent_file_names(names ${BOXDESCENT_${name}_SOURCES})
  list(JOIN names " " names)
  string(APPEND PACKAGE_ENTRY_RULES "${name}_SOURCES := ${names}\n${entry}.mex: $(${name}_SOURCES) $(HEADERS)\n"
         "\tCXXFLAGS=\"$(CXXFLAGS_MEX) -fopenmp\" LDFLAGS=\"-fopenmp\" $(MKOCTFILE) --mex -I. -o $@ $(${name}_SOURCES)\n\n")
  string(APPEND PACKAGE_ENTRY_MEX " ${entry}.mex")
  string(APPEND PACKAGE_ENTRY_HELP " help/${entry}.m")
endforeach()
list(REMOVE_DUPLICATES package_sources)
list(REMOVE_DUPLICATES package_headers)
boxdescent_file_names(header_names ${package_headers})
list(JOIN header_names " " PACKAGE_HEADERS)
set(STD_GNU ${BOXDESCENT_STD_GNU})
boxdescent_copy_commands(package_copies ${package_stage}/src ${package_sources})
configure_file(${PROJECT_SOURCE_DIR}/package/Makefile.in ${PROJECT_BINARY_DIR}/package/Makefile @ONLY)
set(package_files ${PROJECT_BINARY_DIR}/package/DESCRIPTION ${PROJECT_BINARY_DIR}/package/INDEX
    ${PROJECT_SOURCE_DIR}/LICENSE)
add_custom_command(
  OUTPUT ${BOXDESCENT_OCTAVE_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${package_stage}/inst ${package_stage}/src/help
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/package/DESCRIPTION ${PROJECT_BINARY_DIR}/package/INDEX
          ${package_stage}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${package_stage}/COPYING
  COMMAND ${CMAKE_COMMAND} -E copy ${BOXDESCENT_PACKAGE_HELP_FILES} ${BOXDESCENT_SOLVER_HELP} ${package_stage}/src/help
  COMMAND ${CMAKE_COMMAND} -E copy ${BOXDESCENT_OVERVIEW} ${BOXDESCENT_ENTRY_FUNCTIONS} ${package_stage}/inst
  ${package_copies}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/package/Makefile ${package_stage}/src
  COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/package
          ${CMAKE_COMMAND} -E tar czf ${BOXDESCENT_OCTAVE_PACKAGE} boxdescent
  DEPENDS ${package_sources} ${BOXDESCENT_PACKAGE_HELP_FILES} ${BOXDESCENT_SOLVER_FUNCTIONS} ${BOXDESCENT_OVERVIEW}
          ${package_files}
          ${PROJECT_BINARY_DIR}/package/Makefile
  COMMENT "Octave package ${package_name}.tar.gz"
  VERBATIM)
add_custom_target(octave_package ALL DEPENDS ${BOXDESCENT_OCTAVE_PACKAGE})
install(FILES ${BOXDESCENT_OCTAVE_PACKAGE} DESTINATION package)
