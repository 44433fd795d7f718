% SVM_EVALUATE  Trains one SVM and sums it up.
%   R = SVM_EVALUATE(X, Y, C, GAMMA) trains a bias-free Gaussian-kernel SVM
%   (SVM_TRAIN) and returns a struct with fields C, gamma, accuracy (on the
%   training data), support_vectors and alpha.
function r = svm_evaluate(X, y, C, gamma)
  model = svm_train(X, y, C, gamma);
  r = struct('C', C, 'gamma', gamma, 'accuracy', mean(model.predict(X) == y(:)), ...
             'support_vectors', model.support_vectors, 'alpha', model.alpha);
end
