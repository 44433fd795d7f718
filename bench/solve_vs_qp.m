% SOLVE_VS_QP  The compiled solver (boxdescent_solve, one thread) against
% the interpreted decomposition loop of examples/ (boxdescent_qp around the
% block module) on the dense problems of time_to_solution (svm_dual.m): wall
% time to a relative objective gap of 1e-6, in one Octave, interleaved (the
% order swapped each round), fastest round kept.
%
%   solve_vs_qp()                      N = 2000, 5000, 10000
%   solve_vs_qp(sizes, rounds, table)  rounds: one per size (default 3, 3, 2);
%                                      table: one line per N (default none)
%
% f* is the objective of boxdescent_solve at eps 1e-10 (or better, if the
% loop did better). Ours runs at the largest eps of 1e-3, 1e-4, ... whose
% result is within the gap, so each timed run is a whole solve. The loop's
% first run goes to a tolerance of 1e-7 and gives the module calls after
% which it was first within the gap; later runs stop after that many calls.
% Neither's time includes forming Q.
function solve_vs_qp(sizes, rounds, table)
  if nargin < 1, sizes = [2000, 5000, 10000]; end
  if nargin < 2, rounds = 3 - (sizes >= 10000); end
  if nargin < 3, table = ''; end
  if isscalar(rounds), rounds = repmat(rounds, size(sizes)); end
  target = 1e-6;
  fid = -1;
  if ! isempty(table)
    fid = fopen(table, 'w');
    if fid < 0, error('solve_vs_qp: cannot write %s', table); end
    fprintf(fid, '# N eps_ours seconds_ours gap_ours calls_loop seconds_loop gap_loop ratio\n');
  end
  printf('%6s %8s %12s %10s %10s %12s %10s %8s\n', 'N', 'eps', 'ours (s)', 'gap', 'calls', 'loop (s)', 'gap', 'ratio');
  one = struct('threads', 1);
  for k = 1:numel(sizes)
    N = sizes(k);
    [Q, c, lb, ub] = svm_dual(N);
    [~, tight] = boxdescent_solve(Q, c, lb, ub, [], setfield(one, 'eps', 1e-10));
    best = tight.objective;
    gap = @(f) (f - best) / abs(best);
    % Ours: the loosest eps that reaches the gap.
    eps = 1e-3;
    while true
      [~, info] = boxdescent_solve(Q, c, lb, ub, [], setfield(one, 'eps', eps));
      if gap(info.objective) <= target || eps < 1e-9, break; end
      eps = eps / 10;
    end
    ours = Inf; loop = Inf; calls = []; gap_ours = NaN; gap_loop = NaN;
    for round = 1:rounds(k)
      for turn = mod(round + (0:1), 2)
        if turn == 1
          t = tic();
          [~, info] = boxdescent_solve(Q, c, lb, ub, [], setfield(one, 'eps', eps));
          ours = min(ours, toc(t));
          gap_ours = gap(info.objective);
        elseif isempty(calls)
          [~, info] = boxdescent_qp(Q, c, lb, ub, [], struct('tol', 1e-7));
          best = min(best, min(info.history));
          gap = @(f) (f - best) / abs(best);
          reached = find(gap(info.history) <= target, 1);
          if isempty(reached), error('solve_vs_qp: the loop never came within %g at N = %d', target, N); end
          calls = reached - 1;
          loop = min(loop, info.times(reached));
          gap_loop = gap(info.history(reached));
        else
          [~, info] = boxdescent_qp(Q, c, lb, ub, [], struct('tol', 0, 'max_calls', calls));
          loop = min(loop, info.times(end));
          gap_loop = gap(info.history(end));
        end
      end
    end
    printf('%6d %8.0e %12.3f %10.1e %10d %12.3f %10.1e %7.1fx\n', N, eps, ours, gap_ours, calls, loop, gap_loop, loop / ours);
    if fid >= 0
      fprintf(fid, '%d %g %.6g %.3g %d %.6g %.3g %.4g\n', N, eps, ours, gap_ours, calls, loop, gap_loop, loop / ours);
    end
    clear Q;
  end
  if fid >= 0, fclose(fid); end
end
