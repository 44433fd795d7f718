function model = boxdescent_svm_load(file)
%BOXDESCENT_SVM_LOAD  Read a model file in LIBSVM's format.
%   MODEL = BOXDESCENT_SVM_LOAD(FILE) reads a model written by svm-train,
%   boxdescent-train, BOXDESCENT_SVM_TRAIN or BOXDESCENT_SVM_SAVE: C-SVC or
%   epsilon-SVR, with a linear, polynomial, RBF, sigmoid or precomputed
%   kernel, with or without probability models. MODEL is the struct
%   BOXDESCENT_SVM_TRAIN returns, with the fields of the model format:
%   svm_type, kernel, gamma, degree, coef0, labels, nr_sv, SVs (sparse, as
%   wide as the largest index of a support vector; for a precomputed kernel
%   the support vectors' serial numbers), sv_coef, rho (the offsets, which
%   BOXDESCENT_SVM_PREDICT subtracts: svm-train's models have them), probA
%   and probB. What only training knows (C, sv_indices, alpha, info) is
%   empty. BOXDESCENT_SVM_PREDICT then gives what svm-predict gives.
%
%   The reader is boxdescent-predict's: a file it refuses is refused here
%   with the same message, naming the file, the line and the column.
%
%   Errors (identifiers): boxdescent:badFile (FILE cannot be read or is not
%   such a model; the message says where and why), boxdescent:badOption,
%   boxdescent:nargin, boxdescent:nargout, boxdescent:outOfMemory.
%
%   Example:
%     system('svm-train -q heart_scale heart.model');
%     model = boxdescent_svm_load('heart.model');
%     [y, X] = boxdescent_svm_read('heart_scale');
%     labels = boxdescent_svm_predict(model, X);
%
%   See also BOXDESCENT_SVM_SAVE, BOXDESCENT_SVM_PREDICT, BOXDESCENT_SVM_READ.
model = boxdescent_svm_file('load', file);
end
