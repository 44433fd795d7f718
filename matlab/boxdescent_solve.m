%BOXDESCENT_SOLVE  Solve a box-constrained quadratic program.
%   A = BOXDESCENT_SOLVE(Q, C, LB, UB) minimises 0.5*A'*Q*A + C'*A subject to
%   LB <= A <= UB, for a symmetric positive semidefinite N-by-N Q. C, LB and
%   UB are vectors of N elements; bounds may be -Inf or Inf, and an empty LB
%   or UB means no bound on that side. A is an N-by-1 column.
%
%   A = BOXDESCENT_SOLVE(Q, C, LB, UB, A0) starts from A0 (clipped into the
%   box if it lies outside; INFO.clipped_start then says so). The default
%   start is 0, put into the box.
%
%   [A, INFO] = BOXDESCENT_SOLVE(Q, C, LB, UB, A0, OPTS) takes options and
%   also returns what the solve did.
%
%   Q may be
%     - a dense real double matrix (read in place, never copied);
%     - a sparse real double matrix;
%     - a struct describing a kernel Hessian, Q(i,j) = y(i)*y(j)*k(x_i, x_j)
%       + (i == j)*diag(i), computed on demand and cached, never formed:
%         X       d-by-N samples, one per column, dense or sparse (required)
%         y       N labels or weights (default: all ones)
%         kernel  'linear'  x'*z
%                 'rbf'     exp(-gamma*|x - z|^2)   (default)
%                 'poly'    (gamma*x'*z + coef0)^degree
%                 'sigmoid' tanh(gamma*x'*z + coef0)
%         gamma   default 1/d, at least 0 (a negative gamma is refused: the
%                 kernel matrix would not be positive semidefinite);
%         degree  default 3;  coef0  default 0
%         diag    a scalar or N values added to the diagonal (default 0)
%       For the dual of a support vector machine, pass the training points
%       as X, the labels (+1/-1) as y, C = -ones(N, 1), LB = zeros(N, 1),
%       UB = Cbox*ones(N, 1) and, for the offset (bias) svm-train
%       optimises, OPTS.Aeq = y' and OPTS.beq = 0; INFO.rho is then the
%       offset of f(x) = sum(a.*y.*k(X, x)) - rho.
%     - a struct naming a factor, Q = D*Z'*Z*D + diag(d), D = diag(y):
%         Z       d-by-N, one column per variable, dense or sparse (required)
%         y       N values of D (default: all ones)
%         diag    a scalar or N values d (default 0)
%       the same as the kernel struct with kernel 'linear' and X = Z. The
%       dual of the squared-hinge SVM (no bias) is Z = X, y the labels,
%       diag = 1/(2*Cbox), C = -ones(N, 1), LB = zeros(N, 1), UB = [].
%   A linear kernel (or a factor) with no negative diag is solved by dual
%   coordinate descent that keeps w = Z*D*A: each step reads one column of
%   Z, and Q is never formed. Each pass visits the active variables in a
%   fixed pseudo-random order, so the result is the same on every run;
%   iterations counts single-variable steps (default limit max(1e7,
%   1000*N)); cache_mb and working_set are not used, kernel_evaluations and
%   cache_hit_rate are 0, and threads split only dense columns of 65536
%   rows or more. A problem unbounded along more than one coordinate ends
%   at a limit or as 'stalled'.
%
%   OPTS is a struct with any of these fields (an unknown field is an error):
%     eps          stop once every projected-gradient entry is at most eps
%                  (default 1e-3)
%     cache_mb     megabytes for computed columns of a kernel Hessian, or of
%                  a sparse Q (default 100); at least two columns are kept
%     threads      threads for the kernel columns and the scans (default 1);
%                  the result is the same bit for bit for every value
%     max_iter     outer steps at most (default max(1e7, 100*N))
%     max_seconds  wall-clock limit (default none)
%     working_set  variables per outer step (default 2: pairs, solved
%                  exactly; larger sets are solved by the block solver)
%     shrinking    set aside variables held at a bound (default 1)
%     display      'off' (default), 'final', or 'iter' (a line about once a
%                  second: step, violation, objective, active variables,
%                  cache hit rate)
%     Aeq, beq     an equality beside the box, as quadprog's Aeq*A = beq:
%                  Aeq 1-by-N of +1 and -1 (y'*A = beq), or 2-by-N of 0 and
%                  1 with one 1 in each column (two sums, of the variables of
%                  each row: beq(1) and beq(2), as the nu-SVM duals have
%                  them). Solved by pair steps that keep it (working_set is
%                  not used), never through the factor; a start off it is
%                  projected onto it (clipped_start). An equality no point
%                  of the box meets is refused before any work.
%
%   INFO has the fields status ('converged', 'max_iter', 'max_seconds',
%   'unbounded', 'stalled' or 'nonconvex'), iterations, seconds, objective,
%   max_violation, kernel_evaluations (elements of Q computed),
%   cache_hit_rate, clipped_start, and rho, rho_pos and rho_neg: with Aeq,
%   the equality's multiplier as LIBSVM's rho (at the optimum the gradient
%   G satisfies G(i) = rho*Aeq(i) where A(i) is strictly inside its bounds,
%   so quadprog's lambda.eqlin is -rho); with two rows, rho_pos and rho_neg
%   are the two sums' multipliers and rho = (rho_pos - rho_neg)/2; without
%   Aeq all three are 0. 'unbounded' means a direction along
%   which the objective falls without limit and that stays inside the box
%   was found: one of zero curvature and descent, or one of negative
%   curvature (objective -Inf); 'stalled', that a violation above eps
%   remains but no step changes A any more, because the steps are below the
%   rounding of the values they would change, or the next point would lie
%   beyond the range of doubles (data near the limits of double).
%   'nonconvex' means that the solve ended as it would have in 'converged'
%   or 'stalled', but found Q not positive semidefinite: a variable free to
%   move has a negative diagonal element, or a pair of variables the solver
%   worked on has a 2-by-2 block of negative determinant. A is then a point
%   inside the box with an objective no higher than the start's, that no
%   step of the solver improves (for 'converged', every violation is at most
%   eps): a local minimum or a saddle point, not necessarily the minimum.
%
%   Every outer step takes the variable that violates optimality most, pairs
%   it with the variable whose clamped Newton step then gains most, solves
%   the pair exactly and updates the gradient with their two columns.
%
%   Errors (identifiers): boxdescent:nargin, boxdescent:nargout,
%   boxdescent:notRealDouble, boxdescent:notSquare, boxdescent:notSymmetric
%   (Q differs from Q', by a value or by which elements a sparse Q stores;
%   a stored zero counts as absent), boxdescent:sizeMismatch,
%   boxdescent:notFinite (NaN or Inf in Q, C, X, y, diag or A0),
%   boxdescent:badBounds (a NaN bound, LB > UB, LB = Inf or UB = -Inf:
%   an element with no finite value to take), boxdescent:badKernel,
%   boxdescent:badOption, boxdescent:unknownField, boxdescent:badEquality
%   (Aeq or beq of the wrong shape or values, or one without the other),
%   boxdescent:infeasible (no point of the box meets Aeq*A = beq),
%   boxdescent:outOfMemory,
%   boxdescent:threadsUnavailable (fewer of OPTS.threads can start than asked
%   for: the message says how many; OpenMP would end the session),
%   boxdescent:interrupted (Ctrl-C during the solve, which polls for it about
%   every 0.1 s: the solve stops, its memory is freed and nothing is
%   returned). The arguments are never changed.
%
%   Example:
%     N = 200; X = randn(2, N); y = sign(X(1,:)' + 0.3*randn(N, 1));
%     K = struct('X', X, 'y', y, 'kernel', 'rbf', 'gamma', 0.5);
%     [a, info] = boxdescent_solve(K, -ones(N, 1), zeros(N, 1), ones(N, 1));
%
%   See also BOXDESCENT_14, QP.
