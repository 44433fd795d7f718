# The Windows build (cross-compiled with mingw-w64, see mingw-w64.cmake):
# both modules as .mexw64 files, each linked against its own C runtime, plus
# our MATLAB layer as libmx.dll and libmex.dll and a test host to run them.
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

# Our libmx.dll and libmex.dll, exporting exactly the names of their .def files,
# and import libraries made from those same files, as for the real libraries.
set(import_libraries)
foreach(library mx mex)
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

# module, C runtime import library, the runtime version the headers target
set(windows_modules "boxdescent_14\;ucrt\;0x1400" "boxdescent_12\;msvcr120\;0x1200")
foreach(entry ${windows_modules})
  list(GET entry 0 module)
  list(GET entry 1 runtime)
  list(GET entry 2 version)
  string(REPLACE "-lmsvcrt " "-l${runtime} " specs "${default_specs}")
  set(specs_file ${PROJECT_BINARY_DIR}/${runtime}.specs)
  file(WRITE ${specs_file} "${specs}")

  # The solver is compiled into each module, against that module's runtime headers.
  add_library(${module} MODULE ${BOXDESCENT_MODULE_SOURCES})
  target_include_directories(${module} PRIVATE ${PROJECT_SOURCE_DIR}/solver ${PROJECT_SOURCE_DIR}/platform)
  target_compile_definitions(${module} PRIVATE __MSVCRT_VERSION__=${version})
  target_link_options(${module} PRIVATE -specs=${specs_file} ${static_runtime} -Wl,--no-undefined)
  target_link_libraries(${module} PRIVATE ${import_libraries})
  add_dependencies(${module} import_libraries)
  set_target_properties(${module} PROPERTIES PREFIX "" SUFFIX ".mexw64" LIBRARY_OUTPUT_DIRECTORY ${win_dir}
                        LINK_DEPENDS ${specs_file})
endforeach()

# The test host: loads a module by its file name and prints a transcript of its
# outcomes on a fixed set of calls (the same program is built on Linux).
add_executable(vector-runner tests/vector_runner.cpp tools/module_loader.cpp)
target_include_directories(vector-runner PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/tools
                           ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/mex)
target_link_libraries(vector-runner PRIVATE boxdescent_solver ${import_libraries})
target_link_options(vector-runner PRIVATE ${static_runtime})
add_dependencies(vector-runner import_libraries)
set_target_properties(vector-runner PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${win_dir})
