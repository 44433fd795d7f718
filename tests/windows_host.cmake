# The Windows test hosts, built by the Windows build with our libmx.dll and
# libmex.dll: each loads a module by its file name and prints a transcript of
# its outcomes on a fixed table of calls (the same programs are built on Linux).
foreach(runner vector-runner entry-runner)
  string(REPLACE "-" "_" source ${runner})
  add_executable(${runner} ${CMAKE_CURRENT_SOURCE_DIR}/${source}.cpp ${PROJECT_SOURCE_DIR}/tools/module_loader.cpp)
  target_include_directories(${runner} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support ${PROJECT_SOURCE_DIR}/tools
                             ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/mex)
  target_link_libraries(${runner} PRIVATE boxdescent_solver ${import_libraries})
  target_link_options(${runner} PRIVATE ${static_runtime})
  add_dependencies(${runner} import_libraries)
  set_target_properties(${runner} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${win_dir})
endforeach()
