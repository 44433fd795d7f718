function boxdescent_svm_write(file, y, X, varargin)
%BOXDESCENT_SVM_WRITE  Write a data file in LIBSVM's format.
%   BOXDESCENT_SVM_WRITE(FILE, Y, X) writes the rows of X (N-by-d, dense or
%   sparse) with their labels Y (N finite numbers) to FILE, one sample per
%   line, "label index:value ...", the nonzero entries only; every number is
%   written so that it reads back to the same bits. svm-train, boxdescent-train
%   and BOXDESCENT_SVM_READ read it. When the last column of X holds no
%   nonzero entry, the first line ends with an explicit "d:0", so that the
%   file keeps X's width: read back, X has its size, and a gamma of 0 (1
%   over the number of features) means the same as in BOXDESCENT_SVM_TRAIN
%   on X. FILE is replaced whole or not at all.
%
%   BOXDESCENT_SVM_WRITE(FILE, Y, X, 'precomputed') writes X = [serial, K],
%   rows of a precomputed kernel, as "label 0:serial 1:K(x, x_1) ...", the
%   form svm-train -t 4 reads.
%
%   Errors (identifiers): boxdescent:writeFailed (FILE could not be written;
%   the message says why), boxdescent:notRealDouble, boxdescent:sizeMismatch,
%   boxdescent:notFinite, boxdescent:badOption, boxdescent:nargin,
%   boxdescent:nargout, boxdescent:outOfMemory.
%
%   See also BOXDESCENT_SVM_READ, BOXDESCENT_SVM_SAVE.
boxdescent_svm_file('write', file, y, X, varargin{:});
end
