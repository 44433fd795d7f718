% SVM_KERNEL  Gaussian kernel matrix.
%   K = SVM_KERNEL(A, B, GAMMA) is exp(-GAMMA*|A(i, :) - B(j, :)|^2) for every
%   row i of A and row j of B.
function K = svm_kernel(A, B, gamma)
  d2 = sum(A .^ 2, 2) + sum(B .^ 2, 2)' - 2 * (A * B');
  K = exp(-gamma * max(d2, 0));
end
