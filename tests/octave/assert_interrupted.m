function assert_interrupted(setup, call)
% ASSERT_INTERRUPTED(SETUP, CALL): runs SETUP and then CALL (the text of
% Octave statements) in an Octave of its own, sends it a SIGINT a second
% after CALL began, and fails unless CALL stopped with boxdescent:interrupted
% and the session went on. The entries must be on this Octave's path.
dir = tempname(); mkdir(dir);
script = fullfile(dir, 'long_call.m'); marker = fullfile(dir, 'calling'); shell = fullfile(dir, 'run.sh');
f = fopen(script, 'w');
fputs(f, [setup "\n"]);
fprintf(f, "fclose(fopen('%s', 'w'));\n", marker);
fputs(f, "t = tic;\ntry\n");
fputs(f, ["  " call ";\n"]);
fputs(f, "  printf('finished\\n');\ncatch err\n  printf('%s after %.2f s\\n', err.identifier, toc(t));\nend\n");
fputs(f, "printf('session goes on\\n');\n");
fclose(f);
% The signal goes once the call has begun (the marker), a second later; a
% call still running 30 s after it is ended, so that a call deaf to Ctrl-C
% fails the test instead of hanging it.
path = strjoin(cellfun(@(p) sprintf('--path "%s"', p), ...
                       unique({fileparts(which('boxdescent_solve')), fileparts(which('boxdescent_svm_train'))}), ...
                       'UniformOutput', false), ' ');
f = fopen(shell, 'w');
fprintf(f, '"%s" --no-history --norc --no-window-system %s --eval "run(''%s'')" &\n', ...
        fullfile(OCTAVE_HOME(), 'bin', 'octave-cli'), path, script);
fprintf(f, 'p=$!; n=0\nwhile [ ! -f "%s" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n', marker);
fputs(f, "sleep 1; kill -INT $p; n=0\n");
fputs(f, "while kill -0 $p 2>/dev/null && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done\n");
fputs(f, "kill -KILL $p 2>/dev/null; wait $p\n");
fclose(f);
[status, out] = system(sprintf('sh "%s"', shell));
confirm_recursive_rmdir(false, 'local');
rmdir(dir, 's');
% (assert(status, 0, out) would take out as a tolerance, and an empty message makes assert do nothing.)
assert(status == 0, 'exit status %d: %s', status, out);
assert(!isempty(strfind(out, 'boxdescent:interrupted after')), 'output: %s', out);
assert(!isempty(strfind(out, 'session goes on')), 'output: %s', out);
end
