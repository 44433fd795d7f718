function [y, X] = boxdescent_svm_read(file, varargin)
%BOXDESCENT_SVM_READ  Read a data file in LIBSVM's format.
%   [Y, X] = BOXDESCENT_SVM_READ(FILE) reads the samples of FILE, one per
%   line, "label index:value index:value ...": Y holds the labels (N-by-1)
%   and X the samples as rows of a sparse N-by-d double matrix, d the
%   largest index in the file (absent features are zeros). It is the reader
%   of boxdescent-train and boxdescent-predict: the same files are accepted,
%   and a file they refuse is refused here with the same message, naming
%   the file, the line and the column ("FILE:LINE:COLUMN: what").
%
%   [Y, X] = BOXDESCENT_SVM_READ(FILE, 'precomputed') reads rows of a
%   precomputed kernel, "label 0:serial 1:K(x, x_1) 2:K(x, x_2) ...": X is
%   then [serial, K], the serial numbers in its first column, as
%   BOXDESCENT_SVM_TRAIN takes it with kernel 'precomputed' (or '-t 4').
%
%   Errors (identifiers): boxdescent:badFile (FILE cannot be read or does
%   not hold the format; the message says where and why), boxdescent:badOption,
%   boxdescent:nargin, boxdescent:nargout, boxdescent:outOfMemory.
%
%   Example:
%     [y, X] = boxdescent_svm_read('heart_scale');
%     model = boxdescent_svm_train(X, y, '-c 2 -g 0.5');
%
%   See also BOXDESCENT_SVM_WRITE, BOXDESCENT_SVM_LOAD, BOXDESCENT_SVM_TRAIN.
[y, X] = boxdescent_svm_file('read', file, varargin{:});
end
