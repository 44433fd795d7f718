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

# build_mex rebuilds both from the sources installed beside them.
file(REMOVE "${PREFIX}/octave/boxdescent_14.mex" "${PREFIX}/octave/boxdescent_12.mex")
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
