% SVM_GRID  A grid of SVM trainings over C and the kernel width, in parallel.
%   RESULTS = SVM_GRID(X, Y, CS, GAMMAS) trains one bias-free Gaussian-kernel
%   SVM (SVM_TRAIN) for every pair of CS and GAMMAS and returns a struct array
%   with fields C, gamma, accuracy (on the training data), support_vectors and
%   alpha, one element per pair (CS varying fastest). RESULTS = SVM_GRID(X, Y,
%   CS, GAMMAS, WORKERS) runs the trainings on WORKERS processes of this
%   machine with PARCELLFUN from Octave's parallel package (pkg load
%   parallel); WORKERS = 1 runs them here, one after another. WORKERS may
%   also be the connections to a cluster that PCONNECT returned: the
%   trainings then run on its servers with NETCELLFUN (the examples and the
%   module must be on the servers' path). Each training is independent and the
%   module keeps no state between calls, so all of these give the same bits.
function results = svm_grid(X, y, Cs, gammas, workers)
  if nargin < 5
    workers = 1;
  end
  [C_grid, gamma_grid] = ndgrid(Cs, gammas);
  % A named function in a file of its own: parcellfun hands the function to
  % its workers by name, and a subfunction of this file has none they know.
  train = @(C, gamma) svm_evaluate(X, y, C, gamma);
  if ~isnumeric(workers)
    results = netcellfun(workers, train, num2cell(C_grid(:)), num2cell(gamma_grid(:)), 'UniformOutput', false);
  elseif workers > 1
    results = parcellfun(workers, train, num2cell(C_grid(:)), num2cell(gamma_grid(:)), ...
                         'UniformOutput', false);
  else
    results = cellfun(train, num2cell(C_grid(:)), num2cell(gamma_grid(:)), 'UniformOutput', false);
  end
  results = [results{:}];
end
