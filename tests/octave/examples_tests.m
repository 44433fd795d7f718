% Tests of the examples in examples/, run with test("examples_tests"). The
% modules, examples/ and boxdescent_worked_example must be on the path; qp is
% Octave's own, and the grid test needs the parallel package.

%!function b = bits(x)
%!  x = double(x(:));
%!  b = typecast(x, 'uint64');
%!  b(isnan(x)) = typecast(NaN, 'uint64');
%!endfunction

%!function [Q, c, lb, ub] = heart_dual(N, C)
%!  here = fileparts(which('svm_train'));
%!  [X, y] = svm_read_libsvm(fullfile(here, 'data', 'heart_scale.txt'), 13);
%!  X = X(1:N, :); y = y(1:N);
%!  Q = (y * y') .* svm_kernel(X, X, 1 / 13);
%!  Q = (Q + Q') / 2;
%!  c = -ones(N, 1); lb = zeros(N, 1); ub = C * ones(N, 1);
%!endfunction

%!function [Q, c, lb, ub] = convex_qp(N)
%!  randn('seed', 3); rand('seed', 4);
%!  A = randn(2 * N, N);
%!  Q = (A' * A) / (2 * N) + 0.1 * eye(N);
%!  Q = (Q + Q') / 2;
%!  c = randn(N, 1); lb = -rand(N, 1); ub = rand(N, 1);
%!endfunction

%!function f = objective(Q, c, a)
%!  f = 0.5 * (a' * (Q * a)) + c' * a;
%!endfunction

%!test
%! % The optimum Octave's qp finds, on a real data set and on a strictly
%! % convex problem, within 1e-6 relative objective gap; and the objective
%! % never rises from one module call to the next.
%! problems = {@() heart_dual(100, 1), @() convex_qp(60)};
%! for k = 1:numel(problems)
%!   [Q, c, lb, ub] = problems{k}();
%!   N = rows(Q);
%!   [a, info] = boxdescent_qp(Q, c, lb, ub, [], struct('block', 20, 'tol', 1e-9));
%!   assert(info.converged);
%!   assert(all(a >= lb & a <= ub));
%!   [x, f_qp, qp_info] = qp(zeros(N, 1), Q, c, [], [], lb, ub, optimset('MaxIter', 100000));
%!   assert(qp_info.info, 0, sprintf('problem %d: qp did not finish', k));
%!   gap = (info.objective - objective(Q, c, x)) / abs(objective(Q, c, x));
%!   assert(gap <= 1e-6, sprintf('problem %d: gap %g to qp', k, gap));
%!   % Warm-started from ours, qp cannot improve by more than that either.
%!   [x, f_warm] = qp(a, Q, c, [], [], lb, ub, optimset('MaxIter', 100000));
%!   assert((info.objective - objective(Q, c, x)) / abs(info.objective) <= 1e-6);
%!   rises = diff(info.history);
%!   assert(all(rises <= 1e-12 * abs(info.history(2:end))), sprintf('problem %d: the objective rose', k));
%!   assert(numel(info.history), info.calls + 1);
%! end

%!test
%! % A block at the end of Q: the whole Q (no copy) and Q(B, B) give the same bits.
%! [Q, c, lb, ub] = convex_qp(50);
%! B = [7, 44:50]';  % position 0 anywhere, positions 1..7 the last rows
%! n = numel(B);
%! a0 = zeros(50, 1); g = Q * a0 + c;
%! whole = boxdescent_14(Q, zeros(n, 1), lb(B), ub(B), g(B), a0(B), B(1), 50 - n + 1, 40, 0, 1);
%! copy = boxdescent_14(Q(B, B), zeros(n, 1), lb(B), ub(B), g(B), a0(B), 1, 1, 40, 0, 1);
%! assert(bits(whole), bits(copy));
%! assert(any(whole != 0));
%! % And the whole Q for a block not at its end reads the wrong elements.
%! B = (1:8)';
%! wrong = boxdescent_14(Q, zeros(n, 1), lb(B), ub(B), g(B), a0(B), 1, 1, 40, 0, 1);
%! right = boxdescent_14(Q(B, B), zeros(n, 1), lb(B), ub(B), g(B), a0(B), 1, 1, 40, 0, 1);
%! assert(! isequal(bits(wrong), bits(right)));

%!function model = evalc_model()
%!  evalc('model = svm_heart();');
%!endfunction

%!test
%! % Called bare, as the docs show it, it prints its report and not the model.
%! out = evalc('svm_heart()');
%! assert(numel(strsplit(strtrim(out), "\n")), 3);
%! assert(! isempty(strfind(out, 'training accuracy 86.67 %')));

%!test
%! % The heart example: a sensible model.
%! model = evalc_model();
%! assert(model.info.status, 'converged');
%! assert(mean(model.predict(model.X) == model.y) > 0.8);
%! assert(model.support_vectors > 0 && model.support_vectors < 270);

%!test
%! % A grid over C and gamma on worker processes: the same bits as run here.
%! pkg load parallel
%! here = fileparts(which('svm_train'));
%! [X, y] = svm_read_libsvm(fullfile(here, 'data', 'heart_scale.txt'), 13);
%! X = X(1:80, :); y = y(1:80);
%! serial = svm_grid(X, y, [0.5, 2], [0.05, 0.2], 1);
%! parallel = svm_grid(X, y, [0.5, 2], [0.05, 0.2], 3);
%! assert(numel(parallel), 4);
%! for k = 1:4
%!   assert(bits(parallel(k).alpha), bits(serial(k).alpha));
%!   assert([parallel(k).C, parallel(k).gamma], [serial(k).C, serial(k).gamma]);
%! end
