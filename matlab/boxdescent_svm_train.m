%BOXDESCENT_SVM_TRAIN  Train a kernel support vector classifier without offset.
%   MODEL = BOXDESCENT_SVM_TRAIN(X, Y) trains on the rows of X (N-by-d, dense
%   or sparse) with class labels Y (N whole numbers, two classes or more) an
%   RBF-kernel classifier with C = 1 and gamma = 1/d. More than two classes
%   are trained one against one: a binary problem for every pair of classes.
%   Each binary problem is the dual without offset (bias),
%       min 0.5*a'*Q*a - sum(a)  subject to  0 <= a <= C,
%   Q(r,s) = y(r)*y(s)*k(x_r, x_s), y = +1 for the pair's first class and -1
%   for its second, solved by BOXDESCENT_SOLVE over the pair's samples in
%   the order of X.
%
%   MODEL = BOXDESCENT_SVM_TRAIN(X, Y, OPTS) takes options, named as the long
%   forms of boxdescent-train's flags (an unknown field is an error):
%     kernel    'linear', 'poly', 'rbf' (default) or 'sigmoid' (or 0 to 3)
%     gamma     default 1/d; a negative gamma is refused, as by svm-train
%     degree    default 3;  coef0  default 0
%     C         the box bound (default 1)
%     eps       stopping tolerance (default 1e-3)
%     cache_mb  megabytes for cached kernel columns (default 100)
%     shrinking 1 (default) or 0
%     threads   threads (default 1); the model is the same bit for bit for
%               every value
%
%   MODEL holds what the model format of LIBSVM stores: labels (classes in
%   order of first appearance), nr_sv (support vectors per class), SVs (the
%   support vectors, rows of X grouped by class), sv_coef (sum(nr_sv)-by-
%   (numel(labels) - 1), LIBSVM's layout), sv_indices (their rows in X);
%   the kernel's kernel, gamma, degree and coef0; C; alpha (N-by-pairs, each
%   pair's solution, zero outside its samples) and info (a struct array,
%   BOXDESCENT_SOLVE's info for each pair). There is no rho: no offset.
%
%   The linear kernel is solved by dual coordinate descent on w = sum of
%   y(r)*a(r)*x_r (see BOXDESCENT_SOLVE), never forming Q: its time and
%   memory grow with the stored entries of X, not with N^2.
%
%   Unlike svm-train, there is no offset (bias) b in the decision function
%   sum_i coef_i k(x_i, x): objectives and support-vector counts differ from
%   LIBSVM's on the same data, while the accuracy is comparable.
%
%   Errors (identifiers): boxdescent:nargin, boxdescent:notRealDouble (X),
%   boxdescent:badLabels (Y not a real numeric vector of whole numbers, or
%   one class only), boxdescent:sizeMismatch, boxdescent:badOption (OPTS not
%   a scalar struct, or a numeric option that is not a real numeric scalar
%   or is out of its range: a character '1' is not the number 1),
%   boxdescent:unknownField, boxdescent:badKernel (the kernel, or a
%   negative gamma), boxdescent:outOfMemory (the solutions of every pair do
%   not fit), and those of BOXDESCENT_SOLVE.
%
%   Example:
%     X = [randn(100, 2); randn(100, 2) + 2]; y = [ones(100, 1); -ones(100, 1)];
%     model = boxdescent_svm_train(X, y, struct('C', 10, 'gamma', 0.5));
%     labels = boxdescent_svm_predict(model, X);
%
%   See also BOXDESCENT_SVM_PREDICT, BOXDESCENT_SOLVE.
function model = boxdescent_svm_train(X, y, opts)
  if nargin < 2 || nargin > 3
    error('boxdescent:nargin', 'Expected 2 or 3 input arguments (X, y, opts); got %d.', nargin);
  end
  if nargin < 3 || isempty(opts)
    opts = struct();
  end
  if ~isnumeric(X) || ~isreal(X) || ndims(X) ~= 2
    error('boxdescent:notRealDouble', 'Argument 1 (X) must be a real matrix, one sample per row; it is %s.', ...
          describe(X));
  end
  if ~(isnumeric(y) || islogical(y)) || ~isreal(y) || ~(isvector(y) || isempty(y))
    error('boxdescent:badLabels', 'Argument 2 (y) must be a real numeric vector of class labels; it is %s.', ...
          describe(y));
  end
  X = double(X);
  y = double(full(y(:)));
  [N, d] = size(X);
  if numel(y) ~= N
    error('boxdescent:sizeMismatch', 'Argument 2 (y) must have one label per row of X (%d); it has %d.', N, numel(y));
  end
  if any(~isfinite(y)) || any(y ~= round(y))
    error('boxdescent:badLabels', 'Argument 2 (y) must hold whole-number class labels.');
  end
  o = struct('kernel', 'rbf', 'gamma', 1 / max(d, 1), 'degree', 3, 'coef0', 0, 'C', 1, 'eps', 1e-3, ...
             'cache_mb', 100, 'shrinking', 1, 'threads', 1);
  if ~isstruct(opts) || numel(opts) ~= 1
    error('boxdescent:badOption', 'Argument 3 (opts) must be a scalar struct.');
  end
  given = fieldnames(opts);
  for k = 1:numel(given)
    if ~isfield(o, given{k})
      error('boxdescent:unknownField', 'Argument 3 (opts) has a field ''%s'', which is not one of: %s.', given{k}, ...
            strjoin(fieldnames(o)', ', '));
    end
    o.(given{k}) = opts.(given{k});
  end
  kinds = {'linear', 'poly', 'rbf', 'sigmoid'};
  if isnumeric(o.kernel) && isreal(o.kernel) && isscalar(o.kernel) && any(o.kernel == 0:3)
    o.kernel = kinds{o.kernel + 1};
  end
  if ~ischar(o.kernel) || ~any(strcmp(o.kernel, kinds))
    error('boxdescent:badKernel', 'Field kernel of argument 3 (opts) must be ''linear'', ''poly'', ''rbf'' or ''sigmoid'', or 0 to 3.');
  end
  % Every numeric option: its class first (a character '1' is not the
  % number 1), then its range. A negative gamma is left to boxdescent_solve,
  % which refuses it in the words every entry uses.
  numeric = {'gamma',     -Inf, Inf, false, false
             'degree',    0,    1000, true, false
             'coef0',     -Inf, Inf, false, false
             'C',         0,    Inf, false, true
             'eps',       0,    Inf, false, true
             'cache_mb',  0,    1e9, false, false
             'shrinking', 0,    1,   true, false
             'threads',   1,    1024, true, false};
  for k = 1:size(numeric, 1)
    [name, low, high, whole, positive] = numeric{k, :};
    v = o.(name);
    if ~(isnumeric(v) || islogical(v)) || ~isreal(v) || ~isscalar(v) || issparse(v)
      error('boxdescent:badOption', 'Field %s of argument 3 (opts) must be a real numeric scalar; it is %s.', ...
            name, describe(v));
    end
    v = double(v);
    if ~isfinite(v) || v < low || v > high || (whole && v ~= round(v)) || (positive && ~(v > 0))
      if whole
        kind = 'a whole number';
      elseif positive
        kind = 'a positive number';
      else
        kind = 'a number';
      end
      error('boxdescent:badOption', 'Field %s of argument 3 (opts) must be %s in [%g, %g]; it is %g.', ...
            name, kind, low, high, v);
    end
    o.(name) = v;
  end

  % Classes in order of first appearance, as the command line orders them.
  [~, first] = unique(y, 'first');
  labels = y(sort(first));
  classes = numel(labels);
  if classes < 2
    error('boxdescent:badLabels', 'Argument 2 (y) holds one class only: a classifier needs two or more.');
  end
  class_of = zeros(N, 1);
  for c = 1:classes
    class_of(y == labels(c)) = c;
  end
  solve_opts = struct('eps', o.eps, 'cache_mb', o.cache_mb, 'shrinking', o.shrinking, 'threads', o.threads);
  pairs = classes * (classes - 1) / 2;
  try
    alpha = zeros(N, pairs);
    coef = zeros(N, classes - 1);
  catch
    error('boxdescent:outOfMemory', ['Out of memory for the solutions of %d classes: %d pairs of classes ' ...
          'times %d samples take %.3g GB.'], classes, pairs, N, 8 * N * pairs / 2^30);
  end
  p = 0;
  for i = 1:classes
    for j = i + 1:classes
      p = p + 1;
      rows = find(class_of == i | class_of == j);
      yy = 2 * (class_of(rows) == i) - 1;
      K = struct('X', X(rows, :)', 'y', yy, 'kernel', o.kernel, 'gamma', o.gamma, 'degree', o.degree, ...
                 'coef0', o.coef0);
      n = numel(rows);
      [a, info(p)] = boxdescent_solve(K, -ones(n, 1), zeros(n, 1), o.C * ones(n, 1), [], solve_opts);
      alpha(rows, p) = a;
      % LIBSVM's layout: in pair (i, j) class i's vectors use column j - 1, class j's column i.
      mine = rows(yy > 0 & a > 0);
      coef(mine, j - 1) = a(yy > 0 & a > 0);
      theirs = rows(yy < 0 & a > 0);
      coef(theirs, i) = -a(yy < 0 & a > 0);
    end
  end
  used = any(alpha > 0, 2);
  sv = zeros(0, 1);
  nr_sv = zeros(classes, 1);
  for c = 1:classes
    members = find(used & class_of == c);
    sv = [sv; members];
    nr_sv(c) = numel(members);
  end
  model = struct('kernel', o.kernel, 'gamma', o.gamma, 'degree', o.degree, 'coef0', o.coef0, 'C', o.C, ...
                 'labels', labels, 'nr_sv', nr_sv, 'SVs', X(sv, :), 'sv_coef', coef(sv, :), ...
                 'sv_indices', sv, 'alpha', alpha, 'info', info);
end

% "a 1x2 cell array", for messages that say what was given.
function text = describe(v)
  text = sprintf('a %s %s array', strjoin(arrayfun(@num2str, size(v), 'UniformOutput', false), 'x'), class(v));
end
