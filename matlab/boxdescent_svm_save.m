function boxdescent_svm_save(file, model)
%BOXDESCENT_SVM_SAVE  Write a model in LIBSVM's model format.
%   BOXDESCENT_SVM_SAVE(FILE, MODEL) writes MODEL, a struct of
%   BOXDESCENT_SVM_TRAIN or BOXDESCENT_SVM_LOAD, to FILE by boxdescent-train's
%   own writer: for a model trained here, the same bytes as
%   BOXDESCENT_SVM_TRAIN(X, Y, OPTS, FILE) and boxdescent-train write.
%   svm-predict and boxdescent-predict serve it. An empty or absent rho is
%   written as zeros. FILE is replaced whole or not at all.
%
%   Errors (identifiers): boxdescent:badModel (MODEL lacks a field or holds
%   one of the wrong size; the message names it), boxdescent:writeFailed
%   (FILE could not be written; the message says why), boxdescent:notFinite,
%   boxdescent:badOption, boxdescent:nargin, boxdescent:nargout,
%   boxdescent:outOfMemory.
%
%   See also BOXDESCENT_SVM_LOAD, BOXDESCENT_SVM_TRAIN.
boxdescent_svm_file('save', file, model);
end
