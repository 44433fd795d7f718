%BOXDESCENT_SVM_TRAIN  Train a support vector machine of svm-train's types.
%   MODEL = BOXDESCENT_SVM_TRAIN(X, Y) trains on the rows of X (N-by-d, dense
%   or sparse) with class labels Y (N whole numbers, two classes or more) an
%   RBF-kernel C-SVC with C = 1 and gamma = 1/d, as svm-train does. More than
%   two classes are trained one against one: a binary problem for every pair
%   of classes. Each binary problem is svm-train's dual with the offset,
%       min 0.5*a'*Q*a - sum(a)  subject to  0 <= a <= C,  y'*a = 0,
%   Q(r,s) = y(r)*y(s)*k(x_r, x_s), y = +1 for the pair's first class and -1
%   for its second, solved by BOXDESCENT_SOLVE's solver (with opts.Aeq = y')
%   over the pair's samples in the order of X; rho is the equality's
%   multiplier. The other types (svm_type below) are svm-train's duals too.
%   It is the trainer of boxdescent-train, compiled: the same data give the
%   same coefficients, bit for bit.
%
%   MODEL = BOXDESCENT_SVM_TRAIN(X, Y, OPTS) takes options, named as the long
%   forms of boxdescent-train's flags (an unknown field is an error):
%     kernel    'linear', 'poly', 'rbf' (default), 'sigmoid' or 'precomputed'
%               (or 0 to 4); see "Precomputed kernels" below
%     gamma     default 1/d, d = columns(X), also what 0 means (as in
%               LIBSVM's MATLAB interface; boxdescent-train counts the
%               largest index of its file, which a file written by
%               BOXDESCENT_SVM_WRITE keeps at d, empty last columns
%               included); a negative gamma is refused, as by svm-train
%     degree    default 3;  coef0  default 0
%     C         the box bound (default 1)
%     weights   rows [label, weight]: that class's bound is weight*C, as the
%               command line's -wi weight (a label given twice: the product)
%     eps       stopping tolerance (default 1e-3)
%     cache_mb  megabytes for cached kernel columns (default 100)
%     shrinking 1 (default) or 0
%     threads   threads (default 1); the model is the same bit for bit for
%               every value
%     display   'off' (default), 'final' (a line per pair) or 'iter' (also a
%               line about once a second), as BOXDESCENT_SOLVE's (with
%               threads > 1, the lines of the other threads come at the end)
%     svm_type  'c_svc' or 0 (default); 'nu_svc' or 1; 'one_class' or 2
%               (novelty detection: Y is not read but must hold N finite
%               values; the model labels points +1 or -1); 'epsilon_svr' or
%               3 and 'nu_svr' or 4: regression on real targets Y, its dual
%               in 2N variables [a; a*]
%     nu        of nu_svc, one_class and nu_svr, in (0, 1] (default 0.5);
%               nu_svc refuses a nu that a pair of classes cannot meet
%     p         epsilon-SVR's epsilon, the width of the tube (default 0.1)
%     offset    1 (default) or 0: c_svc and epsilon_svr without the offset
%               (no equality, rho 0; regression fits the centred targets
%               and rho is minus their mean), as the command line's -o 0
%     probability 1 to fit Platt's sigmoids (per pair, from 5-fold cross-
%               validation) into probA and probB (regression: the Laplace
%               scale in probA; one_class has none, as in svm-train); 0
%               (default) not to
%
%   MODEL = BOXDESCENT_SVM_TRAIN(X, Y, FLAGS) takes boxdescent-train's flags
%   as one string, read by the command line's own parser, e.g.
%   '-s 3 -c 10 -p 0.1', '-s 1 -n 0.3' or '-c 2 -g 0.5 -w1 3 -j 4' (-j is the
%   threads; -n is nu, as in svm-train); without -q, a line per pair is
%   shown. '-v n' returns the n-fold cross-validation's accuracy (percent;
%   for -s 3 and -s 4 the mean squared error) instead of a model. -t 4 is
%   a precomputed kernel, as kernel 'precomputed'.
%
%   Precomputed kernels (kernel 'precomputed', or '-t 4'): X is the N-by-N
%   kernel matrix K of the training samples, K(i,j) = k(x_i, x_j), or
%   LIBSVM's [serial, K] (N-by-(N+1)), whose first column holds each row's
%   serial number, 1 to N, the column of K that is its own (as
%   BOXDESCENT_SVM_READ(FILE, 'precomputed') returns a file of svm-train
%   -t 4). The model's SVs are then the support vectors' serial numbers, as
%   the model format stores them; BOXDESCENT_SVM_PREDICT takes the test-by-
%   training kernel matrix. With the kernel's values of an RBF kernel, the
%   labels are those of kernel 'rbf' with the same gamma.
%
%   Ctrl-C stops the training (each solve polls for it about every 0.1 s,
%   and the pairs between them) with boxdescent:interrupted; nothing is
%   returned or written.
%
%   MODEL = BOXDESCENT_SVM_TRAIN(X, Y, OPTS, MODEL_FILE) also writes the model
%   to MODEL_FILE in LIBSVM's model format, by boxdescent-train's own writer
%   (the same bytes as its file for the same data and flags): svm-predict and
%   boxdescent-predict serve it. The file is replaced whole or not at all.
%
%   MODEL holds what the model format of LIBSVM stores: labels (classes in
%   order of first appearance), nr_sv (support vectors per class), SVs (the
%   support vectors, rows of X grouped by class), sv_coef (sum(nr_sv)-by-
%   (numel(labels) - 1), LIBSVM's layout), sv_indices (their rows in X);
%   the kernel's kernel, gamma, degree and coef0; C; alpha (N-by-pairs, each
%   pair's solution, zero outside its samples) and info (a struct array,
%   BOXDESCENT_SOLVE's info for each pair); svm_type; rho (one per pair: the
%   offset of f(x) = sum_i coef_i k(x_i, x) - rho; nu_svc's coefficients,
%   bounds and rho divided by its margin r, as svm-train writes them);
%   probA and probB (empty without probability). For regression, alpha is
%   N-by-2, [a, a*], sv_coef = a - a* and labels is empty; for one_class,
%   alpha is N-by-1 and labels is empty.
%
%   With offset 0, the linear kernel is solved by dual coordinate descent on
%   w = sum of y(r)*a(r)*x_r (see BOXDESCENT_SOLVE), never forming Q: its
%   time and memory grow with the stored entries of X, not with N^2. With
%   the offset it is solved through its kernel columns, as svm-train does.
%
%   Errors (identifiers): boxdescent:nargin, boxdescent:notRealDouble (X),
%   boxdescent:badLabels (Y not a real numeric vector of whole numbers, or
%   one class only; the message names svmtrain's order, Y first, when the
%   arguments look like it), boxdescent:sizeMismatch, boxdescent:badOption (OPTS not
%   a scalar struct or a string of flags, a flag refused, or a numeric
%   option that is not a real numeric scalar or is out of its range: a
%   character '1' is not the number 1), boxdescent:unknownField,
%   boxdescent:badKernel (the kernel, a negative gamma, or a serial number
%   of [serial, K] outside 1 to N or given to two rows), boxdescent:notFinite
%   (X, or a kernel matrix, holds Inf or NaN), boxdescent:threadsUnavailable
%   (fewer threads can start than asked for: the message says how many),
%   boxdescent:interrupted (Ctrl-C),
%   boxdescent:outOfMemory (the solutions of every pair do not fit),
%   boxdescent:nargout, boxdescent:writeFailed (MODEL_FILE could not be
%   written; the message says why), boxdescent:trainingFailed (the training
%   failed otherwise; the message says why).
%
%   Example:
%     X = [randn(100, 2); randn(100, 2) + 2]; y = [ones(100, 1); -ones(100, 1)];
%     model = boxdescent_svm_train(X, y, struct('C', 10, 'gamma', 0.5));
%     labels = boxdescent_svm_predict(model, X);
%
%   See also BOXDESCENT_SVM_PREDICT, BOXDESCENT_SVM_SAVE, BOXDESCENT_SVM_LOAD,
%   BOXDESCENT_SVM_READ, BOXDESCENT_SOLVE.
