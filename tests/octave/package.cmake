# pkg install of the package tarball into a private prefix (the user's own
# package lists are never touched), pkg load, both modules on the worked
# example with their help found, and pkg uninstall.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(script [=[
work = getenv('BOXDESCENT_PKG_WORK');
pkg('prefix', fullfile(work, 'prefix'), fullfile(work, 'prefix'));
pkg('local_list', fullfile(work, 'local_list'));
pkg('global_list', fullfile(work, 'global_list'));
pkg('install', getenv('BOXDESCENT_PKG_TARBALL'));
pkg('load', 'boxdescent');
[args, expected, alpha] = boxdescent_worked_example();
for name = {'boxdescent_14', 'boxdescent_12'}
  text = evalc('a = feval(name{1}, args{:});');
  if ! strcmp(text, expected) || ! isequal(a, alpha)
    printf('%s from the package: unexpected output\n%s\n', name{1}, text);
    exit(1);
  end
  if isempty(strfind(get_first_help_sentence(name{1}), 'coordinate descent'))
    printf('%s: no help text\n', name{1});
    exit(1);
  end
  if ! isempty(strfind(help(name{1}), 'BUILD_MEX'))
    printf('%s: the help points to build_mex, which the package does not ship\n', name{1});
    exit(1);
  end
  printf('%s from %s: ok\n', name{1}, which(name{1}));
end
% The whole-problem solver and the SVM functions, with their help.
[a, info] = boxdescent_solve([2 1; 1 2], [-1; -1], [0; 0], [1; 1], [], struct('eps', 1e-12));
if ! strcmp(info.status, 'converged') || max(abs(a - [1; 1] / 3)) > 1e-12
  printf('boxdescent_solve from the package: unexpected result\n');
  exit(1);
end
X = [randn(20, 2) + 1; randn(20, 2) - 1];
y = [ones(20, 1); -ones(20, 1)];
model = boxdescent_svm_train(X, y, struct('C', 1, 'gamma', 0.5));
if mean(boxdescent_svm_predict(model, X) == y) < 0.8
  printf('the SVM functions from the package: poor training accuracy\n');
  exit(1);
end
for name = {'boxdescent_solve', 'boxdescent_svm_train', 'boxdescent_svm_predict'}
  if isempty(get_first_help_sentence(name{1}))
    printf('%s: no help text\n', name{1});
    exit(1);
  end
  printf('%s from %s: ok\n', name{1}, which(name{1}));
end
pkg('unload', 'boxdescent');
pkg('uninstall', 'boxdescent');
if ! isempty(pkg('list'))
  printf('the package is still installed after pkg uninstall\n');
  exit(1);
end
exit(0);
]=])
set(ENV{BOXDESCENT_PKG_WORK} "${WORK}")
set(ENV{BOXDESCENT_PKG_TARBALL} ${TARBALL})
execute_process(COMMAND ${OCTAVE} --path ${FIXTURES} --eval "${script}" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the Octave package failed")
endif()
