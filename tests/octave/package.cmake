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
