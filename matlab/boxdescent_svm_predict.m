%BOXDESCENT_SVM_PREDICT  Predict with a model of BOXDESCENT_SVM_TRAIN or BOXDESCENT_SVM_LOAD.
%   LABELS = BOXDESCENT_SVM_PREDICT(MODEL, X) gives the label of each row of
%   X (N-by-d, dense or sparse; a feature beyond the model's support vectors
%   is one they hold as zero, as in LIBSVM's files): for every pair of
%   classes (i, j), in the order (1, 2), (1, 3), ..., (2, 3), ..., the
%   decision value
%       f_ij(x) = sum over the pair's support vectors s of coef_s k(x_s, x) - rho_ij
%   votes for class i when it is positive and for j otherwise; the class
%   with the most votes wins, the first of equal ones. rho is MODEL.rho: 0
%   for a model trained here (no offset), svm-train's offsets for its
%   models (an absent or empty rho counts as 0). It is boxdescent-predict's
%   prediction: the same model and samples give the same numbers.
%
%   For an epsilon-SVR model (MODEL.svm_type 'epsilon_svr') LABELS holds the
%   predicted values, sum of coef_s k(x_s, x) - rho.
%
%   [LABELS, SCORES] = BOXDESCENT_SVM_PREDICT(MODEL, X) also returns the
%   decision values, N-by-pairs (one column for two classes: positive means
%   MODEL.labels(1); for regression the predicted values again). They are
%   computed only when asked for: the labels alone take memory for a batch
%   of rows whatever N and the number of classes. Scores larger than the
%   machine's memory raise boxdescent:outOfMemory before any work.
%
%   [...] = BOXDESCENT_SVM_PREDICT(MODEL, X, THREADS) computes the kernel
%   sums on THREADS threads (default 1); the results are the same bit for
%   bit for every value.
%
%   [LABELS, PROB] = BOXDESCENT_SVM_PREDICT(MODEL, X, FLAGS) takes
%   boxdescent-predict's flags as one string: '-b 1' (probability
%   estimates), '-j THREADS', '-q' (accepted, nothing to silence). With
%   -b 1 and a model trained with probability 1 (or -b 1), PROB holds each
%   class's probability (N-by-numel(MODEL.labels), in the order of
%   MODEL.labels) from the pairs' sigmoids MODEL.probA, MODEL.probB and
%   their pairwise coupling, and LABELS the most probable class: the numbers
%   svm-predict -b 1 prints. For regression, PROB is each row's scale sigma
%   of the Laplace distribution of the error (MODEL.probA), as LIBSVM's
%   MATLAB interface returns it: the target is the value plus z of density
%   exp(-|z|/sigma)/(2 sigma).
%
%   [LABELS, SCORES, ACCURACY] = BOXDESCENT_SVM_PREDICT(MODEL, X, FLAGS, Y)
%   also measures the predictions against the true labels (or values) Y,
%   one per row of X, as LIBSVM's svmpredict does: ACCURACY is
%   [percentage of LABELS equal to Y; mean squared error; squared
%   correlation coefficient]. FLAGS may be [] for the defaults. A call in
%   svmpredict's order (Y, X, MODEL, ...) is refused with a message that
%   gives this one.
%
%   Precomputed kernels (MODEL.kernel 'precomputed'): X is the test-by-
%   training kernel matrix, X(i,j) = k(t_i, x_j) for the training sample of
%   serial number j (the column order of the K the model was trained on);
%   it needs at least max(MODEL.SVs) columns. LIBSVM's [serial, K] form is
%   given without its first column: X(:, 2:end).
%
%   Errors (identifiers): boxdescent:nargin, boxdescent:nargout (also
%   ACCURACY asked for without Y), boxdescent:badModel (a field missing or
%   of the wrong size, -b 1 with a model that holds no probability model,
%   or the arguments in svmpredict's order), boxdescent:notRealDouble,
%   boxdescent:sizeMismatch, boxdescent:notFinite, boxdescent:badOption,
%   boxdescent:threadsUnavailable (fewer threads can start than asked for:
%   the message says how many), boxdescent:outOfMemory.
%
%   See also BOXDESCENT_SVM_TRAIN, BOXDESCENT_SVM_LOAD, BOXDESCENT_SOLVE.
