%BOXDESCENT_SVM_FILE  LIBSVM's data and model files, behind four functions.
%   The compiled entry of BOXDESCENT_SVM_READ, BOXDESCENT_SVM_WRITE,
%   BOXDESCENT_SVM_LOAD and BOXDESCENT_SVM_SAVE, which are the functions to
%   call (their help says what each takes and returns):
%     [Y, X] = BOXDESCENT_SVM_FILE('read', FILE [, 'precomputed'])
%     BOXDESCENT_SVM_FILE('write', FILE, Y, X [, 'precomputed'])
%     MODEL = BOXDESCENT_SVM_FILE('load', FILE)
%     BOXDESCENT_SVM_FILE('save', FILE, MODEL)
%   Files are read and written by boxdescent-train's and boxdescent-predict's
%   own reader and writer: the same files are accepted, refused with the
%   same messages (FILE:LINE:COLUMN: what), and written with the same bytes.
%
%   Errors (identifiers): boxdescent:nargin, boxdescent:nargout,
%   boxdescent:badOption (the command, the file name, or a last argument
%   other than 'precomputed'), boxdescent:badFile (a file that cannot be read
%   or does not hold the format; the message is the reader's, with the
%   file, line and column), boxdescent:writeFailed (the file could not be
%   written; the message says why; an old file stays whole),
%   boxdescent:notRealDouble, boxdescent:sizeMismatch, boxdescent:notFinite
%   (Y or X for write), boxdescent:badModel (a model struct that is not one
%   of BOXDESCENT_SVM_TRAIN's or BOXDESCENT_SVM_LOAD's), boxdescent:outOfMemory.
%
%   See also BOXDESCENT_SVM_READ, BOXDESCENT_SVM_WRITE, BOXDESCENT_SVM_LOAD,
%   BOXDESCENT_SVM_SAVE.
