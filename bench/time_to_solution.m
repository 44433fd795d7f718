% TIME_TO_SOLUTION  Wall time to a 1e-6 relative objective gap on SVM duals:
% the block-decomposition solver of examples/ (boxdescent_qp with the module)
% against Octave's qp and the optim package's quadprog.
%
% The problems: bias-free SVM duals, min 0.5*a'*Q*a - sum(a) over 0 <= a <= 1,
% with Q the label-signed Gaussian kernel (gamma 0.5) of two overlapping
% clouds of N points in the plane (svm_dual.m). Such kernel matrices are
% singular in floating point (their smallest eigenvalues are about +-1e-15),
% and quadprog then answers at once with exitflag -3 ("non-convex and
% unbounded") and x = 0. So every solver gets the same Q + 1e-10*I, the same linear term, the
% same box and the same start (zero); qp and quadprog get MaxIter 1e6 (their
% defaults of 200 stop them far from the optimum). Each of qp and quadprog
% runs in an Octave of its own under a time limit of CAP seconds (default 900)
% and is shown as not finished when it does not return in time.
%
%   time_to_solution()                       N = 100, 200, 400 for all; 1000..10000 ours alone
%   time_to_solution(compare, alone, cap, table)
% TABLE (default: none) receives one line per point of the plot:
% "N solver seconds gap" (ours after every call, the others at their end).
function time_to_solution(compare, alone, cap, table)
  if nargin < 1, compare = [100, 200, 400]; end
  if nargin < 2, alone = [1000, 2000, 5000, 10000]; end
  if nargin < 3, cap = 900; end
  if nargin < 4, table = ''; end
  points = fopen_or_null(table);
  printf('%6s  %-10s %14s %12s  %s\n', 'N', 'solver', 'seconds', 'final gap', 'note');
  for N = [compare, alone]
    [Q, c, lb, ub] = svm_dual(N);
    % The optimum: ours run to a tight tolerance, or any solver that did better.
    [~, tight] = boxdescent_qp(Q, c, lb, ub, [], struct('tol', 1e-11));
    results = {};
    [~, ours] = boxdescent_qp(Q, c, lb, ub, [], struct('tol', 1e-9));
    results{end + 1} = struct('name', 'boxdescent', 'f', ours.objective, 'seconds', ours.times(end), ...
                              'finished', true, 'note', sprintf('%d module calls', ours.calls));
    if any(N == compare)
      results{end + 1} = run_capped('qp', Q, c, lb, ub, cap);
      results{end + 1} = run_capped('quadprog', Q, c, lb, ub, cap);
    end
    best = tight.objective;
    for k = 1:numel(results)
      if results{k}.finished, best = min(best, results{k}.f); end
    end
    gap = @(f) (f - best) / abs(best);
    % Ours: the first moment its objective was within 1e-6.
    reached = find(gap(ours.history) <= 1e-6, 1);
    results{1}.seconds = ours.times(reached);
    for k = 1:numel(results)
      r = results{k};
      if ! r.finished
        printf('%6d  %-10s %14s %12s  %s\n', N, r.name, sprintf('> %d', cap), '-', 'not finished in time');
        continue;
      end
      printf('%6d  %-10s %14.3f %12.1e  %s\n', N, r.name, r.seconds, gap(r.f), r.note);
      if points >= 0 && k > 1
        fprintf(points, '%d %s %.6g %.6g\n', N, r.name, r.seconds, max(gap(r.f), 1e-16));
      end
    end
    if points >= 0
      for j = 1:numel(ours.history)
        fprintf(points, '%d boxdescent %.6g %.6g\n', N, max(ours.times(j), 1e-6), max(gap(ours.history(j)), 1e-16));
      end
    end
  end
  if points >= 0, fclose(points); end
end

% qp or quadprog in an Octave of its own, stopped after cap seconds.
function r = run_capped(name, Q, c, lb, ub, cap)
  work = tempname();
  save('-binary', [work '.in'], 'Q', 'c', 'lb', 'ub');
  script = sprintf(['load(''%s''); N = rows(Q); pkg load optim; tic; ', ...
                    'if strcmp(''%s'', ''qp''), [x, f, info] = qp(zeros(N, 1), Q, c, [], [], lb, ub, optimset(''MaxIter'', 1e6)); ', ...
                    'note = sprintf(''info %%d, %%d iterations'', info.info, info.solveiter); ', ...
                    'else, [x, f, flag, out] = quadprog(Q, c, [], [], [], [], lb, ub, zeros(N, 1), optimset(''MaxIter'', 1e6)); ', ...
                    'note = sprintf(''exitflag %%d, %%d iterations'', flag, out.iterations); end; ', ...
                    'seconds = toc; f = 0.5 * (x'' * (Q * x)) + c'' * x; save(''-binary'', ''%s'', ''f'', ''seconds'', ''note'');'], ...
                   [work '.in'], name, [work '.out']);
  command = sprintf('timeout %d octave-cli --no-history --norc --eval "%s" > /dev/null 2>&1', cap, ...
                    strrep(script, '"', '\"'));
  status = system(command);
  r = struct('name', name, 'f', NaN, 'seconds', NaN, 'finished', false, 'note', '');
  if status == 0 && exist([work '.out'], 'file')
    out = load([work '.out']);
    r.f = out.f; r.seconds = out.seconds; r.finished = true; r.note = out.note;
  end
  delete([work '.in']);
  if exist([work '.out'], 'file'), delete([work '.out']); end
end

function fid = fopen_or_null(path)
  fid = -1;
  if ! isempty(path)
    fid = fopen(path, 'w');
  end
end
