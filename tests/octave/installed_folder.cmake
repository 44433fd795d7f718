# Installs the build into PREFIX and runs the worked example from PREFIX/octave
# in a fresh Octave, with the help text found beside each module.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix "${PREFIX}" OUTPUT_QUIET RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
set(script [=[
[args, expected, alpha] = boxdescent_worked_example();
for name = {'boxdescent_14', 'boxdescent_12'}
  text = evalc('a = feval(name{1}, args{:});');
  if ! strcmp(text, expected) || ! isequal(a, alpha) || isempty(strfind(help(name{1}), 'boxdescent:qTooSmall'))
    printf('%s: unexpected output\n%s\n', name{1}, text);
    exit(1);
  end
  printf('%s from %s: ok\n', name{1}, which(name{1}));
end
% The overview page names every entry installed beside it.
overview = help('boxdescent');
here = fileparts(which('boxdescent_14'));
files = [dir(fullfile(here, '*.m')); dir(fullfile(here, '*.mex'))];
for k = 1:numel(files)
  [~, name] = fileparts(files(k).name);
  if ! strcmp(name, 'boxdescent') && isempty(regexp(overview, ['\<' name '\>'], 'once'))
    printf('help boxdescent does not name %s\n', name);
    exit(1);
  end
end
exit(0);
]=])
execute_process(COMMAND ${OCTAVE} --path "${PREFIX}/octave" --path ${FIXTURES} --eval "${script}" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the installed Octave modules failed")
endif()

# The threaded functions' results, bit for bit, on dense, sparse and kernel
# problems and a prediction, before and after build_mex (written by the script
# to the file it is given).
set(threaded [=[
X = reshape(mod((1:240) * 0.37, 2) - 1, 40, 6);
y = 2 * (mod(1:40, 3) == 0)' - 1;
Q = X * X' + eye(40);
opts = struct('threads', 3);
a = [boxdescent_solve(Q, -ones(40, 1), zeros(40, 1), ones(40, 1), [], opts);
     boxdescent_solve(sparse(Q .* (abs(Q) > 1)), -ones(40, 1), [], ones(40, 1), [], opts);
     boxdescent_solve(struct('X', X', 'y', y, 'kernel', 'rbf'), -ones(40, 1), zeros(40, 1), ones(40, 1), [], opts)];
model = boxdescent_svm_train(X, y, struct('threads', 2));
[labels, scores] = boxdescent_svm_predict(model, X + 0.125, 3);
fid = fopen(out, 'w');
fwrite(fid, [a; labels; scores(:)], 'double');
fclose(fid);
exit(0);
]=])
foreach(stage before after)
  set(digest_${stage} "${PREFIX}/threaded-${stage}.bin")
endforeach()
execute_process(COMMAND ${OCTAVE} --path "${PREFIX}/octave" --eval "out = '${digest_before}'; ${threaded}"
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the installed threaded functions failed")
endif()

# build_mex rebuilds every one from the sources installed beside them.
file(GLOB built "${PREFIX}/octave/*.mex")
list(LENGTH built count)
if(count LESS 4)
  message(FATAL_ERROR "the installed folder holds ${count} MEX files: ${built}")
endif()
file(REMOVE ${built})
# It leaves the session's CXXFLAGS and folder as they were (the path holds a space).
execute_process(COMMAND ${OCTAVE} --eval "setenv('CXXFLAGS', '-O2'); start = pwd(); addpath('${PREFIX}/octave'); build_mex(); if ! strcmp(getenv('CXXFLAGS'), '-O2') || ! strcmp(pwd(), start), exit(1); end"
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "build_mex failed in the installed folder")
endif()
execute_process(COMMAND ${OCTAVE} --path "${PREFIX}/octave" --path ${FIXTURES} --eval "${script}" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the modules that build_mex made failed")
endif()
execute_process(COMMAND ${OCTAVE} --path "${PREFIX}/octave" --eval "out = '${digest_after}'; ${threaded}"
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the threaded functions that build_mex made failed")
endif()
foreach(file ${built})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "build_mex did not make ${file}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${digest_before}" "${digest_after}" RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the threaded functions that build_mex made give other bits than the installed ones")
endif()
