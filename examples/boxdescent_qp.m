% BOXDESCENT_QP  Box-constrained quadratic program by block decomposition.
%   [A, INFO] = BOXDESCENT_QP(Q, C, LB, UB) minimises
%       f(a) = 0.5*a'*Q*a + c'*a   subject to   LB <= a <= UB
%   for a dense, symmetric, positive semidefinite Q (N x N), starting from
%   the point of the box nearest to zero. [A, INFO] = BOXDESCENT_QP(Q, C, LB,
%   UB, A0, OPTIONS) starts from A0 (moved into the box) and takes OPTIONS, a
%   struct with any of these fields:
%     block      working-set size n (default min(50, N))
%     tol        stop once every projected-gradient entry is below it in
%                magnitude (default 1e-6)
%     sweeps     sweeps per module call (default 2*n)
%     max_calls  most module calls (default 100*N)
%     module     the module to call (default @boxdescent_14)
%
%   How it uses the module: each call improves one working set B, the n
%   variables whose projected gradient is largest in magnitude (those that
%   violate the optimality conditions most), by up to SWEEPS greedy
%   coordinate steps. The module gets B's bounds, gradient entries and
%   values; afterwards the full gradient g = Q*a + c is brought up to date
%   with the change of a on B, g = g + Q(:, B)*(a_B_new - a_B_old), and
%   recomputed from scratch every 100 calls so that rounding cannot build up.
%
%   Addressing, the cheapest that is correct for each block: the module reads
%   Q with q_dim = (n - 1) + block_offset rows, so the whole Q can be passed
%   only when block positions 1..n-1 are the last n-1 variables (position 0
%   may be any variable): then Q itself goes in, with first_index = B(1) and
%   block_offset = N - n + 1, and nothing is copied. Any other block is passed
%   as Q(B, B), with first_index = 1 and block_offset = 1: a copy of n*n
%   doubles.
%
%   INFO has fields objective (f at the end), calls, converged (true when the
%   tolerance was met), max_violation (largest projected-gradient entry),
%   history (f after each call, starting with f at the start; from the kept
%   gradient, f = 0.5*a'*(g + c), so that it costs O(N) a call), times
%   (seconds since the start at each entry of history) and copies (calls
%   that needed Q(B, B)).
%
%   See also SVM_TRAIN.
function [a, info] = boxdescent_qp(Q, c, lb, ub, a, options)
  N = size(Q, 1);
  c = c(:); lb = lb(:); ub = ub(:);
  if nargin < 5 || isempty(a)
    a = zeros(N, 1);
  end
  if nargin < 6
    options = struct();
  end
  n = min(option(options, 'block', 50), N);
  tol = option(options, 'tol', 1e-6);
  sweeps = option(options, 'sweeps', 2 * n);
  max_calls = option(options, 'max_calls', 100 * N);
  module = option(options, 'module', @boxdescent_14);

  start = tic();
  a = min(max(a(:), lb), ub);
  g = Q * a + c;
  history = 0.5 * (a' * (g + c));
  times = toc(start);
  copies = 0;
  converged = false;
  calls = 0;
  while calls < max_calls
    pg = projected_gradient(g, a, lb, ub);
    [violation, order] = sort(abs(pg), 'descend');
    if violation(1) < tol
      converged = true;
      break;
    end
    B = sort(order(1:n));
    old = a(B);
    if n == 1 || isequal(B(2:end), (N - n + 2:N)')
      % Positions 1..n-1 are the last rows of Q: no copy.
      new = module(Q, zeros(n, 1), lb(B), ub(B), g(B), old, B(1), N - n + 1, sweeps + 1, 0, 1);
    else
      new = module(Q(B, B), zeros(n, 1), lb(B), ub(B), g(B), old, 1, 1, sweeps + 1, 0, 1);
      copies = copies + 1;
    end
    a(B) = new;
    calls = calls + 1;
    if mod(calls, 100) == 0
      g = Q * a + c;
    else
      g = g + Q(:, B) * (new - old);
    end
    history(end + 1) = 0.5 * (a' * (g + c));
    times(end + 1) = toc(start);
  end
  g = Q * a + c;
  pg = projected_gradient(g, a, lb, ub);
  info = struct('objective', objective(Q, c, a), 'calls', calls, 'converged', converged, ...
                'max_violation', max(abs(pg)), 'history', history, 'times', times, 'copies', copies);
end

function v = option(options, name, default)
  if isfield(options, name)
    v = options.(name);
  else
    v = default;
  end
end

function f = objective(Q, c, a)
  f = 0.5 * (a' * (Q * a)) + c' * a;
end

% Zero where the bound that the gradient pushes against is active.
function pg = projected_gradient(g, a, lb, ub)
  pg = g;
  pg(a <= lb & g > 0) = 0;
  pg(a >= ub & g < 0) = 0;
end
