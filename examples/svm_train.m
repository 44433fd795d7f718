% SVM_TRAIN  Bias-free kernel support vector machine, trained with BOXDESCENT_QP.
%   MODEL = SVM_TRAIN(X, Y, C, GAMMA) trains on the rows of X (N x d) with
%   labels Y (+1 or -1) a Gaussian-kernel SVM without bias term: it solves
%   the dual problem
%       min 0.5*alpha'*Q*alpha - sum(alpha)   subject to  0 <= alpha <= C,
%   with Q(i, j) = Y(i)*Y(j)*exp(-GAMMA*|X(i, :) - X(j, :)|^2), by block
%   decomposition with the boxdescent module (see BOXDESCENT_QP). Without a
%   bias the dual has no equality constraint, so a box is all there is.
%   MODEL = SVM_TRAIN(X, Y, C, GAMMA, OPTIONS) passes OPTIONS to BOXDESCENT_QP.
%
%   MODEL has fields alpha, X, y, gamma, info (from BOXDESCENT_QP),
%   support_vectors (the number of alpha(i) > 0), and predict, a function
%   handle: labels = model.predict(Xnew) gives sign(sum_i alpha(i)*y(i)*K(x_i, x)).
%
%   See also BOXDESCENT_QP, SVM_KERNEL.
function model = svm_train(X, y, C, gamma, options)
  if nargin < 5
    options = struct();
  end
  y = y(:);
  N = size(X, 1);
  Q = (y * y') .* svm_kernel(X, X, gamma);
  Q = (Q + Q') / 2;  % symmetric bit for bit, whatever the rounding of X*X'
  [alpha, info] = boxdescent_qp(Q, -ones(N, 1), zeros(N, 1), C * ones(N, 1), [], options);
  weights = alpha .* y;
  model = struct('alpha', alpha, 'X', X, 'y', y, 'gamma', gamma, 'info', info, ...
                 'support_vectors', nnz(alpha > 0));
  model.predict = @(Xnew) sign_of(svm_kernel(Xnew, X, gamma) * weights);
end

function s = sign_of(v)
  s = ones(size(v));
  s(v < 0) = -1;
end
