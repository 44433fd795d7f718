% SVM_DUAL  The benchmarks' dense problems: the bias-free SVM dual of N
% points, min 0.5*a'*Q*a + c'*a over lb <= a <= ub with c = -1, box [0, 1],
% Q the label-signed Gaussian kernel (gamma 0.5) of two overlapping clouds
% in the plane (N/2 points around (0.5, 0.5) labelled +1, N/2 around
% (-0.5, -0.5) labelled -1), symmetrised and given a ridge of 1e-10 (such
% kernel matrices are singular in floating point). Seeded by N.
function [Q, c, lb, ub] = svm_dual(N)
  randn('seed', N);
  X = [randn(N / 2, 2) + 0.5; randn(N / 2, 2) - 0.5];
  y = [ones(N / 2, 1); -ones(N / 2, 1)];
  Q = (y * y') .* svm_kernel(X, X, 0.5);
  Q = (Q + Q') / 2 + 1e-10 * eye(N);
  c = -ones(N, 1); lb = zeros(N, 1); ub = ones(N, 1);
end
