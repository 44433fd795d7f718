# The classifier's Octave functions: boxdescent_svm_train (an m-file on
# boxdescent_solve) and boxdescent_svm_predict (a MEX file: the kernel sums,
# compiled and threaded), built by mkoctfile as boxdescent_solve is.
set(svm_predict_sources ${PROJECT_SOURCE_DIR}/mex/boxdescent_svm_predict_mex.cpp
    ${PROJECT_SOURCE_DIR}/solver/svm_decision.cpp ${PROJECT_SOURCE_DIR}/solver/kernel_columns.cpp
    ${PROJECT_SOURCE_DIR}/solver/coordinate_descent.cpp)
# The solver's headers from boxdescent_solve's list, so that a header it gains
# reaches this build too.
set(svm_predict_files ${svm_predict_sources} ${PROJECT_SOURCE_DIR}/solver/svm_decision.h
    ${BOXDESCENT_SOLVE_HEADERS})
set(svm_predict_names)
foreach(source ${svm_predict_sources})
  get_filename_component(name ${source} NAME)
  list(APPEND svm_predict_names ${name})
endforeach()
set(work ${octave_dir}/boxdescent_svm_predict.obj)
set(BOXDESCENT_OCTAVE_SVM_PREDICT ${octave_dir}/boxdescent_svm_predict.mex)
add_custom_command(
  OUTPUT ${BOXDESCENT_OCTAVE_SVM_PREDICT} ${octave_dir}/boxdescent_svm_train.m
  COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
  COMMAND ${CMAKE_COMMAND} -E copy ${svm_predict_files} ${work}
  COMMAND ${CMAKE_COMMAND} -E chdir ${work}
          ${CMAKE_COMMAND} -E env "CXXFLAGS=${OCTAVE_CXXFLAGS} -std=c++17 -fopenmp ${strict_fp}" "LDFLAGS=-fopenmp"
          ${MKOCTFILE} --mex -I. -o boxdescent_svm_predict.mex ${svm_predict_names}
  COMMAND ${CMAKE_COMMAND} -E copy ${work}/boxdescent_svm_predict.mex ${BOXDESCENT_OCTAVE_SVM_PREDICT}
  # The m-file beside the modules, so that the build folder is a working path.
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/matlab/boxdescent_svm_train.m ${octave_dir}
  DEPENDS ${svm_predict_files} ${PROJECT_SOURCE_DIR}/matlab/boxdescent_svm_train.m
  COMMENT "Building the Octave MEX file boxdescent_svm_predict.mex"
  VERBATIM)
add_custom_target(octave_svm ALL DEPENDS ${BOXDESCENT_OCTAVE_SVM_PREDICT} ${octave_dir}/boxdescent_svm_train.m)
list(APPEND BOXDESCENT_OCTAVE_MODULES ${BOXDESCENT_OCTAVE_SVM_PREDICT})
install(FILES ${BOXDESCENT_OCTAVE_SVM_PREDICT} ${PROJECT_SOURCE_DIR}/matlab/boxdescent_svm_train.m
        ${PROJECT_SOURCE_DIR}/matlab/boxdescent_svm_predict.m DESTINATION octave)
