% Tests of boxdescent_solve in GNU Octave, run with test("solve_tests"):
% against Octave's qp, against LIBLINEAR on a linear SVM dual, every source
% of the same Hessian, and the contract's errors. boxdescent_solve and
% examples/ (for the heart data) must be on the path.

%!function [Q, c, lb, ub] = random_qp(n, rank_, kind)
%!  % Q = X'X (+ a ridge when strictly convex); c in Q's range, so that a
%!  % singular Q with infinite bounds still has a minimum.
%!  X = randn(rank_, n);
%!  Q = X' * X;
%!  if strcmp(kind, 'strict')
%!    Q = Q + 0.1 * eye(n);
%!  end
%!  c = X' * randn(rank_, 1);
%!  lb = -rand(n, 1) - 0.1;
%!  ub = rand(n, 1) + 0.1;
%!  if strcmp(kind, 'one-sided')
%!    lb(1:2:end) = -Inf;
%!    ub(2:4:end) = Inf;
%!  end
%!endfunction

%!function f = objective(Q, c, a)
%!  f = 0.5 * a' * Q * a + c' * a;
%!endfunction

%!function v = kkt_violation(Q, c, lb, ub, a)
%!  g = Q * a + c;
%!  v = max([0; -g(g < 0 & a < ub); g(g > 0 & a > lb)]);
%!endfunction

%!function gap = relative_gap(f, f_ref)
%!  gap = (f - f_ref) / max(1, abs(f_ref));
%!endfunction

%!function [X, y] = heart(count)
%!  [X, y] = svm_read_libsvm(fullfile(fileparts(which('svm_heart')), 'data', 'heart_scale.txt'), 13);
%!  X = X(1:count, :)';
%!  y = y(1:count);
%!endfunction

%!function r = ifelse_rank(n, kind)
%!  if strcmp(kind, 'singular')
%!    r = max(2, floor(n / 3));
%!  else
%!    r = n + 5;
%!  end
%!endfunction

%!test
%! % Random problems of every kind, cold and warm, against qp.
%! randn('seed', 3); rand('seed', 3);
%! kinds = {'strict', 'singular', 'one-sided'};
%! opts = struct('eps', 1e-8);
%! for n = [30 100]
%!   for k = 1:numel(kinds)
%!     [Q, c, lb, ub] = random_qp(n, ifelse_rank(n, kinds{k}), kinds{k});
%!     [a, info] = boxdescent_solve(Q, c, lb, ub, [], opts);
%!     assert(info.status, 'converged');
%!     assert(all(a >= lb & a <= ub));
%!     % Optimality from a gradient summed here: for a convex problem it
%!     % proves the optimum, also where Q is singular (qp needs minutes there).
%!     assert(kkt_violation(Q, c, lb, ub, a) <= 1e-7);
%!     if strcmp(kinds{k}, 'singular')
%!       continue;
%!     end
%!     [x, f_qp] = qp(zeros(n, 1), Q, c, [], [], lb, ub, struct('MaxIter', 1e5));
%!     assert(relative_gap(objective(Q, c, a), f_qp) <= 1e-6, sprintf('%s n=%d', kinds{k}, n));
%!     assert(abs(info.objective - objective(Q, c, a)) <= 1e-9 * max(1, abs(f_qp)));
%!     % Warm from a point of the box, and from qp's answer.
%!     a0 = lb + rand(n, 1) .* (min(ub, 2) - max(lb, -2));
%!     a0(~isfinite(a0)) = 0;
%!     [a, info] = boxdescent_solve(Q, c, lb, ub, max(min(a0, ub), lb), opts);
%!     assert(info.status, 'converged');
%!     assert(relative_gap(objective(Q, c, a), f_qp) <= 1e-6);
%!     [a, info] = boxdescent_solve(Q, c, lb, ub, max(min(x, ub), lb), opts);
%!     assert(relative_gap(objective(Q, c, a), f_qp) <= 1e-6);
%!     assert(!info.clipped_start);
%!   end
%! end

%!test
%! % The heart data as an SVM dual: the kernel Hessian, its dense and its
%! % sparse form, and qp, all at the same optimum.
%! [X, y] = heart(200);
%! n = numel(y);
%! gamma = 1 / 13;
%! K = struct('X', X, 'y', y, 'kernel', 'rbf', 'gamma', gamma);
%! sq = sum(X .^ 2, 1);
%! Q = (y * y') .* exp(-gamma * max(sq' + sq - 2 * (X' * X), 0));
%! c = -ones(n, 1); lb = zeros(n, 1); ub = ones(n, 1);
%! [~, f_qp] = qp(zeros(n, 1), Q, c, [], [], lb, ub, struct('MaxIter', 1e5));
%! opts = struct('eps', 1e-8);
%! [a_k, info_k] = boxdescent_solve(K, c, lb, ub, [], opts);
%! [a_d, info_d] = boxdescent_solve(Q, c, lb, ub, [], opts);
%! [a_s, info_s] = boxdescent_solve(sparse(Q), c, lb, ub, [], opts);
%! for f = [info_k.objective, info_d.objective, info_s.objective]
%!   assert(relative_gap(f, f_qp) <= 1e-6);
%! end
%! assert(relative_gap(objective(Q, c, a_k), f_qp) <= 1e-6);
%! assert(info_k.kernel_evaluations > 0);
%! % Warm start outside the box: clipped, and said so.
%! [a, info] = boxdescent_solve(K, c, lb, ub, 2 * ones(n, 1) - 3 * (1:n)' / n, opts);
%! assert(info.clipped_start);
%! assert(relative_gap(info.objective, f_qp) <= 1e-6);

%!test
%! % Same bits for every thread count and cache size.
%! [X, y] = heart(270);
%! K = struct('X', X, 'y', y, 'gamma', 0.1);
%! n = numel(y);
%! args = {K, -ones(n, 1), zeros(n, 1), ones(n, 1), []};
%! a1 = boxdescent_solve(args{:}, struct('threads', 1));
%! a2 = boxdescent_solve(args{:}, struct('threads', 2, 'cache_mb', 1e-6));
%! a7 = boxdescent_solve(args{:}, struct('threads', 7));
%! assert(isequal(typecast(a1, 'uint64'), typecast(a2, 'uint64'), typecast(a7, 'uint64')));

%!function delete_if_there(file)
%!  if exist(file, 'file')
%!    delete(file);
%!  end
%!endfunction

%!test
%! % A linear SVM dual without bias: LIBLINEAR's -s 3 -B -1 solves the same
%! % problem; its reported objective is the oracle.
%! [status, ~] = system('command -v liblinear-train');
%! if status != 0
%!   warning('liblinear-train not found: the LIBLINEAR comparison is skipped');
%!   return;
%! end
%! [X, y] = heart(270);
%! n = numel(y);
%! C = 0.1;  % where LIBLINEAR converges within its iteration limit on these data
%! file = [tempname() '.txt'];
%! cleanup = onCleanup(@() delete_if_there(file));
%! fid = fopen(file, 'w');
%! for i = 1:n
%!   fprintf(fid, '%+d', y(i));
%!   nz = find(X(:, i));
%!   fprintf(fid, ' %d:%.17g', [nz'; X(nz, i)']);
%!   fprintf(fid, '\n');
%! end
%! fclose(fid);
%! [status, out] = system(sprintf('liblinear-train -s 3 -B -1 -c %g -e 1e-9 %s %s.model', C, file, file));
%! assert(status, 0);
%! delete_if_there([file '.model']);
%! tok = regexp(out, 'Objective value = (\S+)', 'tokens');
%! f_liblinear = str2double(tok{end}{1});
%! K = struct('X', X, 'y', y, 'kernel', 'linear');
%! [~, info] = boxdescent_solve(K, -ones(n, 1), zeros(n, 1), C * ones(n, 1), [], struct('eps', 1e-9));
%! assert(info.status, 'converged');
%! assert(abs(relative_gap(info.objective, f_liblinear)) <= 1e-6, sprintf('%.12g against %.12g', info.objective, f_liblinear));

%!test
%! % The documented statuses.
%! [a, info] = boxdescent_solve(0, -1, -Inf, Inf);
%! assert(info.status, 'unbounded');
%! assert(info.objective, -Inf);
%! [a, info] = boxdescent_solve([1 -1; -1 1], [-1; -1], [], []);
%! assert(info.status, 'unbounded');
%! [a, info] = boxdescent_solve(0, -1, -Inf, 3, [], struct('eps', 1e-12));
%! assert(info.status, 'converged');
%! assert(a, 3);
%! [a, info] = boxdescent_solve(2 * eye(2), [0; 0], [-1; -1], [1; 1], [5; -7]);
%! assert(info.clipped_start);
%! assert(a, [0; 0]);
%! % Negative curvature: unbounded along a direction of it that stays in the
%! % box, else nonconvex, at a point inside the box no worse than the start.
%! [a, info] = boxdescent_solve([1 2; 2 1], [1; 0], [], []);
%! assert(info.status, 'unbounded');
%! [a, info] = boxdescent_solve(diag([1 -1]), [1; 0], [], []);
%! assert(info.status, 'unbounded');
%! [a, info] = boxdescent_solve([1 0; 0 -1], [-1; 0], [0; 0], [1; 1]);
%! assert(info.status, 'nonconvex');
%! assert(a, [1; 0]);
%! [a, info] = boxdescent_solve([1 -2; -2 1], [-1; -1], [0; 0], [1; 1], [], struct('working_set', 4));
%! assert(info.status, 'nonconvex');
%! assert(a, [1; 1]);
%! assert(info.objective, -3);
%! [a, info] = boxdescent_solve(eye(3), -ones(3, 1), zeros(3, 1), 2 * ones(3, 1), [], struct('max_iter', 1));
%! assert(info.status, 'max_iter');
%! assert(info.iterations, 1);

%!test
%! % Breaks of the contract: each raises its identifier, and no argument is changed.
%! Q = [2 1; 1 2]; c = [-1; -1]; lb = [0; 0]; ub = [1; 1];
%! K = struct('X', [1 2; 3 4], 'y', [1; -1]);
%! cases = {
%!   {Q, c, lb},                                            'boxdescent:nargin'
%!   {Q, c, lb, ub, [], struct(), 7},                       'boxdescent:nargin'
%!   {single(Q), c, lb, ub},                                'boxdescent:notRealDouble'
%!   {Q + 1i, c, lb, ub},                                   'boxdescent:notRealDouble'
%!   {ones(2, 3), c, lb, ub},                               'boxdescent:notSquare'
%!   {Q, [c; 1], lb, ub},                                   'boxdescent:sizeMismatch'
%!   {Q, c, lb, ub, [1; 2; 3]},                             'boxdescent:sizeMismatch'
%!   {[NaN 1; 1 2], c, lb, ub},                             'boxdescent:notFinite'
%!   {sparse([Inf 1; 1 2]), c, lb, ub},                     'boxdescent:notFinite'
%!   {Q, [NaN; 1], lb, ub},                                 'boxdescent:notFinite'
%!   {Q, c, [NaN; 0], ub},                                  'boxdescent:badBounds'
%!   {Q, c, [2; 0], ub},                                    'boxdescent:badBounds'
%!   {Q, c, [Inf; 0], ub},                                  'boxdescent:badBounds'
%!   {Q, c, [Inf; 0], []},                                  'boxdescent:badBounds'
%!   {Q, c, [], [-Inf; 0]},                                 'boxdescent:badBounds'
%!   {Q, c, lb, ub, [Inf; 0]},                              'boxdescent:notFinite'
%!   {Q, c, lb, ub, [], struct('eps', -1)},                 'boxdescent:badOption'
%!   {Q, c, lb, ub, [], struct('eps', Inf)},                'boxdescent:badOption'
%!   {Q, c, lb, ub, [], struct('threads', 0)},              'boxdescent:badOption'
%!   {Q, c, lb, ub, [], struct('threads', 1.5)},            'boxdescent:badOption'
%!   {Q, c, lb, ub, [], struct('working_set', 1)},          'boxdescent:badOption'
%!   {Q, c, lb, ub, [], struct('display', 'loud')},         'boxdescent:badOption'
%!   {Q, c, lb, ub, [], struct('display', 3)},              'boxdescent:badOption'
%!   {Q, c, lb, ub, [], struct('tolerance', 1)},            'boxdescent:unknownField'
%!   {Q, c, lb, ub, [], 5},                                 'boxdescent:badOption'
%!   {struct('y', [1; 1]), c, lb, ub},                      'boxdescent:badKernel'
%!   {setfield(K, 'kernel', 'cubic'), c, lb, ub},           'boxdescent:badKernel'
%!   {setfield(K, 'degree', -1), c, lb, ub},                'boxdescent:badKernel'
%!   {setfield(K, 'gamma', NaN), c, lb, ub},                'boxdescent:badKernel'
%!   {setfield(K, 'y', [1; NaN]), c, lb, ub},               'boxdescent:notFinite'
%!   {setfield(K, 'y', [1; 1; 1]), c, lb, ub},              'boxdescent:sizeMismatch'
%!   {setfield(K, 'X', [1 NaN; 0 0]), c, lb, ub},           'boxdescent:notFinite'
%!   {setfield(K, 'colour', 1), c, lb, ub},                 'boxdescent:unknownField'
%!   {setfield(K, 'diag', [1; 2; 3]), c, lb, ub},           'boxdescent:sizeMismatch'
%! };
%! for k = 1:rows(cases)
%!   args = cases{k, 1};
%!   before = args;
%!   try
%!     boxdescent_solve(args{:});
%!     error('no error for case %d', k);
%!   catch err
%!     assert(err.identifier, cases{k, 2}, sprintf('case %d: %s', k, err.message));
%!   end
%!   assert(isequaln(args, before));  % NaN where a case puts one
%! end
%! % Three results are more than there are.
%! try
%!   [a, b, c3] = boxdescent_solve(Q, c, lb, ub);
%!   error('no error');
%! catch err
%!   assert(err.identifier, 'boxdescent:nargout');
%! end

%!test
%! % A Q that is not its own transpose is refused, dense or sparse, by value
%! % or by pattern, wherever the difference lies; stored zeros and -0 do not
%! % count, and symmetric matrices of every shape pass.
%! bad = {[2 1; 0 2], [2 3; -3 2], sparse([2 1; 0 2]), sparse([2 1; 1.5 2]), ...
%!        sparse([4 0 0; 0 4 0; 1 0 4]), sparse([4 0 1; 0 4 0; 0 0 4]), sparse([4 1 1; 1 4 0; 1 1e-300 4])};
%! where = {'Q(2,1) is 0 but Q(1,2) is 1', 'Q(2,1) is -3 but Q(1,2) is 3', 'Q(2,1) is 0 but Q(1,2) is 1', ...
%!          'Q(2,1) is 1.5 but Q(1,2) is 1', 'Q(3,1) is 1 but Q(1,3) is 0', 'Q(3,1) is 0 but Q(1,3) is 1', ...
%!          'Q(3,2) is 1e-300 but Q(2,3) is 0'};
%! for k = 1:numel(bad)
%!   n = rows(bad{k});
%!   try
%!     boxdescent_solve(bad{k}, -ones(n, 1), zeros(n, 1), ones(n, 1));
%!     error('no error for case %d', k);
%!   catch err
%!     assert(err.identifier, 'boxdescent:notSymmetric', sprintf('case %d: %s', k, err.message));
%!     assert(!isempty(strfind(err.message, where{k})), err.message);
%!   end
%! end
%! rand('seed', 7); randn('seed', 7);
%! for n = [1 2 31 33 100]
%!   B = sprandn(n, n, 0.05);
%!   S = B' * B + speye(n);
%!   D = full(S);
%!   D(end, 1) = -0; D(1, end) = 0;
%!   for Q = {S, full(S), D}
%!     [~, info] = boxdescent_solve(Q{1}, -ones(n, 1), zeros(n, 1), ones(n, 1));
%!     assert(info.status, 'converged');
%!   end
%! end

%!test
%! % A successful call leaves its arguments as they were, also when Octave
%! % shares their storage with other variables.
%! Q = [4 1; 1 3]; c = [-1; 2]; lb = [-1; -1]; ub = [1; 1]; a0 = [0.5; 0.5];
%! keep = {Q, c, lb, ub, a0};
%! [a, info] = boxdescent_solve(Q, c, lb, ub, a0, struct('working_set', 2, 'display', 'off'));
%! assert(isequal({Q, c, lb, ub, a0}, keep));
%! assert(info.status, 'converged');
%! assert(a, [4 1; 1 3] \ -c, 1e-3);

%!test
%! % Larger working sets and shrinking off reach the same optimum.
%! randn('seed', 5); rand('seed', 5);
%! [Q, c, lb, ub] = random_qp(150, 160, 'strict');
%! [~, f_qp] = qp(zeros(150, 1), Q, c, [], [], lb, ub, struct('MaxIter', 1e5));
%! for q = [2 5 16]
%!   for s = [0 1]
%!     [a, info] = boxdescent_solve(Q, c, lb, ub, [], struct('eps', 1e-8, 'working_set', q, 'shrinking', s));
%!     assert(info.status, 'converged');
%!     assert(relative_gap(objective(Q, c, a), f_qp) <= 1e-6);
%!   end
%! end

%!test
%! % display 'iter' and 'final' print; 'off' prints nothing.
%! Q = eye(3); c = -ones(3, 1);
%! out = evalc('boxdescent_solve(Q, c, zeros(3, 1), ones(3, 1), [], struct(''display'', ''final''));');
%! assert(!isempty(strfind(out, 'violation')));
%! out = evalc('boxdescent_solve(Q, c, zeros(3, 1), ones(3, 1), [], struct(''display'', ''off''));');
%! assert(isempty(out));

%!test
%! % A sparse X of 10^8 rows holding four entries costs its entries, not its
%! % rows, and gives the bits of the same samples with the rows renumbered.
%! K = struct('X', sparse([1 2 1e8 3], 1:4, 1, 1e8, 4), 'y', [1; -1; 1; -1], 'kernel', 'rbf', 'gamma', 0.5);
%! a = boxdescent_solve(K, -ones(4, 1), zeros(4, 1), ones(4, 1));
%! K.X = sparse([1 2 4 3], 1:4, 1, 4, 4);
%! b = boxdescent_solve(K, -ones(4, 1), zeros(4, 1), ones(4, 1));
%! assert(typecast(a, 'uint64'), typecast(b, 'uint64'));

%!test
%! % Ctrl-C: a SIGINT to Octave during a long solve stops it at the next poll
%! % with boxdescent:interrupted, and the session goes on.
%! if ispc()
%!   return;
%! end
%! assert_interrupted( ...
%!   "randn('seed', 1); N = 20000; X = randn(2, N); y = sign(X(1,:)' + 0.5 * randn(N, 1)); K = struct('X', X, 'y', y, 'gamma', 4);", ...
%!   "boxdescent_solve(K, -ones(N, 1), zeros(N, 1), 1000 * ones(N, 1), [], struct('eps', 1e-12))");
