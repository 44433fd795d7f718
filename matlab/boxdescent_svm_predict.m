%BOXDESCENT_SVM_PREDICT  Classify with a model of BOXDESCENT_SVM_TRAIN.
%   LABELS = BOXDESCENT_SVM_PREDICT(MODEL, X) gives the label of each row of
%   X (N-by-d, dense or sparse, d as in training): for every pair of classes
%   (i, j), in the order (1, 2), (1, 3), ..., (2, 3), ..., the decision value
%       f_ij(x) = sum over the pair's support vectors s of coef_s k(x_s, x)
%   (no offset) votes for class i when it is positive and for j otherwise;
%   the class with the most votes wins, the first of equal ones.
%
%   [LABELS, SCORES] = BOXDESCENT_SVM_PREDICT(MODEL, X) also returns the
%   decision values, N-by-pairs (one column for two classes: positive means
%   MODEL.labels(1)). They are computed only when asked for: the labels
%   alone take memory for a batch of rows whatever N and the number of
%   classes. Scores larger than the machine's memory raise
%   boxdescent:outOfMemory before any work.
%
%   [...] = BOXDESCENT_SVM_PREDICT(MODEL, X, THREADS) computes the kernel
%   sums on THREADS threads (default 1); the results are the same bit for
%   bit for every value.
%
%   Errors (identifiers): boxdescent:nargin, boxdescent:nargout,
%   boxdescent:badModel, boxdescent:notRealDouble, boxdescent:sizeMismatch,
%   boxdescent:notFinite, boxdescent:badOption, boxdescent:outOfMemory.
%
%   See also BOXDESCENT_SVM_TRAIN, BOXDESCENT_SOLVE.
