% SVM_TRAIN  Bias-free kernel support vector machine, trained with BOXDESCENT_SVM_TRAIN.
%   MODEL = SVM_TRAIN(X, Y, C, GAMMA) trains on the rows of X (N x d) with
%   labels Y (+1 or -1) a Gaussian-kernel SVM without bias term: it solves
%   the dual problem
%       min 0.5*alpha'*Q*alpha - sum(alpha)   subject to  0 <= alpha <= C,
%   with Q(i, j) = Y(i)*Y(j)*exp(-GAMMA*|X(i, :) - X(j, :)|^2), with the
%   compiled whole-problem solver (BOXDESCENT_SVM_TRAIN on BOXDESCENT_SOLVE).
%   Without a bias the dual has no equality constraint, so a box is all
%   there is. MODEL = SVM_TRAIN(X, Y, C, GAMMA, OPTIONS) passes the fields of
%   OPTIONS (eps, cache_mb, shrinking, threads) to BOXDESCENT_SVM_TRAIN.
%
%   MODEL has fields alpha, X, y, gamma, info (from BOXDESCENT_SOLVE),
%   support_vectors (the number of alpha(i) > 0), svm (the model of
%   BOXDESCENT_SVM_TRAIN) and predict, a function handle: labels =
%   model.predict(Xnew) gives sign(sum_i alpha(i)*y(i)*K(x_i, x)), computed
%   by BOXDESCENT_SVM_PREDICT.
%
%   See also BOXDESCENT_SVM_TRAIN, BOXDESCENT_SVM_PREDICT, BOXDESCENT_QP.
function model = svm_train(X, y, C, gamma, options)
  if nargin < 5
    options = struct();
  end
  y = y(:);
  opts = options;
  opts.C = C;
  opts.gamma = gamma;
  svm = boxdescent_svm_train(X, y, opts);
  % Q holds y(i)*y(j) only, so which class the solver took as +1 does not
  % change alpha.
  alpha = svm.alpha(:, 1);
  model = struct('alpha', alpha, 'X', X, 'y', y, 'gamma', gamma, 'info', svm.info, ...
                 'support_vectors', nnz(alpha > 0), 'svm', svm);
  model.predict = @(Xnew) boxdescent_svm_predict(svm, Xnew);
end
