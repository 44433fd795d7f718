# The Windows test hosts, built by the Windows build with our libmx.dll and
# libmex.dll: each loads a module by its file name and prints a transcript of
# its outcomes on a fixed table of calls (the same programs are built on Linux).
foreach(runner vector-runner entry-runner)
  string(REPLACE "-" "_" source ${runner})
  add_executable(${runner} ${CMAKE_CURRENT_SOURCE_DIR}/${source}.cpp ${PROJECT_SOURCE_DIR}/tools/module_loader.cpp)
  target_include_directories(${runner} PRIVATE ${PROJECT_SOURCE_DIR}/platform)
  target_link_libraries(${runner} PRIVATE boxdescent_solver ${import_libraries})
  target_link_options(${runner} PRIVATE ${static_runtime})
  add_dependencies(${runner} import_libraries)
  set_target_properties(${runner} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${win_dir})
endforeach()

# A Windows-only difference the transcript comparison must catch: the
# prediction entry with contraction into fused multiply-adds allowed (after the
# strict flags, so that it wins), one rounding less in its sums.
boxdescent_windows_module(planted_boxdescent_svm_predict ucrt OPENMP SOURCES ${BOXDESCENT_SVM_PREDICT_SOURCES})
target_compile_options(planted_boxdescent_svm_predict PRIVATE -mfma -ffp-contract=fast)
set_target_properties(planted_boxdescent_svm_predict PROPERTIES OUTPUT_NAME boxdescent_svm_predict
                      LIBRARY_OUTPUT_DIRECTORY ${win_dir}/planted)
