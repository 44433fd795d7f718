% SVM_HEART  Trains a bias-free Gaussian-kernel SVM on the Statlog (Heart) data.
%   SVM_HEART() trains on all 270 patients of data/heart_scale.txt (see
%   data/README.md) with C = 1 and gamma = 1/13, and prints the training
%   accuracy, the number of support vectors and how the solve went (three
%   lines; the model is not shown).
%   MODEL = SVM_HEART(C, GAMMA) uses other parameters and returns the model.
function model = svm_heart(C, gamma)
  if nargin < 1
    C = 1;
  end
  if nargin < 2
    gamma = 1 / 13;
  end
  here = fileparts(mfilename('fullpath'));
  [X, y] = svm_read_libsvm(fullfile(here, 'data', 'heart_scale.txt'), 13);
  tic;
  model = svm_train(X, y, C, gamma);
  seconds = toc;
  accuracy = mean(model.predict(X) == y);
  fprintf('Statlog (Heart): %d patients, C = %g, gamma = %g\n', numel(y), C, gamma);
  fprintf('training accuracy %.2f %%, %d support vectors (%d at C)\n', 100 * accuracy, ...
          model.support_vectors, nnz(model.alpha >= C));
  fprintf('%d solver steps, objective %.10f, largest violation %.1e, %.3f s\n', model.info.iterations, ...
          model.info.objective, model.info.max_violation, seconds);
  if nargout == 0
    clear model  % a bare call would otherwise print the whole struct
  end
end
