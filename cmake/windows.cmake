# The Windows build (cross-compiled with mingw-w64, see mingw-w64.cmake):
# every entry as .mexw64 files for each C runtime and the command lines as
# .exe files, plus our MATLAB layer as libmx.dll, libmex.dll and libut.dll.
#
# Nothing here may need a GCC runtime DLL: MATLAB would not find one, so
# libgcc, libstdc++ and winpthread are linked in statically everywhere.
set(static_runtime -static -static-libgcc -static-libstdc++)
# The C99 formatter of mingw-w64 itself, linked into each binary: messages then
# read the same whatever C runtime a module uses (older runtimes print
# "1.#QNAN" and three-digit exponents).
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
find_program(DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)

set(win_dir ${PROJECT_BINARY_DIR}/bin)
set(import_dir ${PROJECT_BINARY_DIR}/import)
file(MAKE_DIRECTORY ${import_dir})

# Our libmx.dll, libmex.dll and libut.dll, exporting exactly the names of their .def files,
# and import libraries made from those same files, as for the real libraries.
set(import_libraries)
foreach(library ${BOXDESCENT_PLATFORM_LIBRARIES})
  set(def ${PROJECT_SOURCE_DIR}/platform/lib${library}.def)
  add_library(${library} SHARED platform/lib${library}.cpp ${def})
  target_include_directories(${library} PUBLIC ${PROJECT_SOURCE_DIR}/platform)
  target_link_options(${library} PRIVATE ${static_runtime})
  set_target_properties(${library} PROPERTIES PREFIX "lib" RUNTIME_OUTPUT_DIRECTORY ${win_dir})

  set(import ${import_dir}/lib${library}.a)
  add_custom_command(OUTPUT ${import}
                     COMMAND ${DLLTOOL} --input-def ${def} --dllname lib${library}.dll --output-lib ${import}
                     DEPENDS ${def} COMMENT "Import library for lib${library}.dll from its .def file" VERBATIM)
  list(APPEND import_libraries ${import})
endforeach()
add_custom_target(import_libraries DEPENDS ${import_libraries})

# One GCC specs file per C runtime: the default links msvcrt.dll; these swap it.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpspecs OUTPUT_VARIABLE default_specs RESULT_VARIABLE rc)
if(rc OR NOT default_specs MATCHES "-lmsvcrt ")
  message(FATAL_ERROR "cannot read the default runtime library from ${CMAKE_CXX_COMPILER} -dumpspecs")
endif()

# The runtime version the headers target, for each C runtime.
set(runtime_version_ucrt 0x1400)
set(runtime_version_msvcr120 0x1200)

# boxdescent_windows_module(TARGET RUNTIME [OPENMP] SOURCES ...): a .mexw64
# linked against RUNTIME, with the solver compiled into it against that
# runtime's headers. OPENMP: its parallel regions run on our own threads
# (omp_win32.cpp), never on libgomp, which would bring a C runtime of its own.
function(boxdescent_windows_module target runtime)
  cmake_parse_arguments(arg "OPENMP" "" "SOURCES" ${ARGN})
  set(specs_file ${PROJECT_BINARY_DIR}/${runtime}.specs)
  set(sources ${arg_SOURCES})
  if(arg_OPENMP)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/platform/omp_win32.cpp)
  endif()
  if(runtime STREQUAL "ucrt")
    list(APPEND sources ${PROJECT_SOURCE_DIR}/platform/ucrt_setjmp.cpp)
  endif()
  add_library(${target} MODULE ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform)
  target_compile_definitions(${target} PRIVATE __MSVCRT_VERSION__=${runtime_version_${runtime}})
  if(arg_OPENMP)
    target_compile_options(${target} PRIVATE -fopenmp)
  endif()
  target_link_options(${target} PRIVATE -specs=${specs_file} ${static_runtime} -Wl,--no-undefined)
  target_link_libraries(${target} PRIVATE ${import_libraries})
  add_dependencies(${target} import_libraries)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".mexw64" LINK_DEPENDS ${specs_file})
endfunction()

foreach(runtime ${BOXDESCENT_WINDOWS_RUNTIMES})
  string(REPLACE "-lmsvcrt " "-l${runtime} " specs "${default_specs}")
  file(WRITE ${PROJECT_BINARY_DIR}/${runtime}.specs "${specs}")
endforeach()

# The block modules, each named for its runtime, side by side in bin/.
foreach(module runtime IN ZIP_LISTS BOXDESCENT_MODULES BOXDESCENT_WINDOWS_RUNTIMES)
  boxdescent_windows_module(${module} ${runtime} SOURCES ${BOXDESCENT_MODULE_SOURCES})
  set_target_properties(${module} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${win_dir})
endforeach()

# Every other entry under its own name once per runtime, in bin/RUNTIME/:
# MATLAB finds a function by its file name, so a user puts one of the
# folders on the path.
foreach(runtime ${BOXDESCENT_WINDOWS_RUNTIMES})
  foreach(entry ${BOXDESCENT_SOLVER_ENTRIES})
    string(REGEX REPLACE "^boxdescent_" "" name ${entry})
    string(TOUPPER ${name} name)
    boxdescent_windows_module(${entry}_${runtime} ${runtime} OPENMP SOURCES ${BOXDESCENT_${name}_SOURCES})
    set_target_properties(${entry}_${runtime} PROPERTIES OUTPUT_NAME ${entry}
                          LIBRARY_OUTPUT_DIRECTORY ${win_dir}/${runtime})
  endforeach()
endforeach()

# The classifier's command lines as standalone programs on the default C
# runtime (msvcrt.dll, part of every Windows), with everything of GCC's linked
# in and their parallel regions on our threads too (CMake's OpenMP would link
# libgomp-1.dll).
add_library(boxdescent_svm_tools STATIC ${BOXDESCENT_SVM_LIBRARY_SOURCES} ${BOXDESCENT_IO_SOURCES}
            ${BOXDESCENT_QP_SOURCES} ${BOXDESCENT_SOLVER_SOURCES} ${PROJECT_SOURCE_DIR}/platform/omp_win32.cpp)
target_compile_options(boxdescent_svm_tools PRIVATE -fopenmp)
foreach(tool ${BOXDESCENT_SVM_TOOLS})
  string(REPLACE "-" "_" source ${tool})
  add_executable(${tool} ${PROJECT_SOURCE_DIR}/tools/${source}.cpp)
  target_link_libraries(${tool} PRIVATE boxdescent_svm_tools)
  target_link_options(${tool} PRIVATE ${static_runtime})
  set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${win_dir})
endforeach()
