% boxdescent  Box-constrained quadratic programs and support vector machines.
% Version 1.0.0
%
% Minimise 0.5*a'*Q*a + c'*a subject to lb <= a <= ub: one block of the
% variables at a time inside a loop of your own, or the whole problem at
% once; the same bits on every build, thread count and host.
%
% One block of a larger problem (MEX)
%   boxdescent_14          - Greedy coordinate descent on one block (universal C runtime).
%   boxdescent_12          - The same module for the Visual C++ 2013 runtime (msvcr120.dll).
%   build_mex              - Build every entry with this host's mex and strict flags.
%
% Whole problems and support vector machines
%   boxdescent_solve       - Solve a box QP; dense, sparse or kernel Hessian, threaded.
%   boxdescent_svm_train   - Train a kernel SVM: classifier or epsilon-SVR.
%   boxdescent_svm_predict - Labels, values or probabilities of a trained model.
%
% LIBSVM's files, by the command line's reader and writer
%   boxdescent_svm_read    - Read a data file: labels and a sparse matrix of samples.
%   boxdescent_svm_write   - Write a data file.
%   boxdescent_svm_load    - Read a model file (svm-train's or ours) as a model struct.
%   boxdescent_svm_save    - Write a model struct as a model file.
%   boxdescent_svm_file    - The compiled entry behind these four.
%
% Which files to load
%   GNU Octave      addpath('dist/octave'): the .mex files of every entry,
%                   their help and build_mex.m; or the package:
%                   pkg install boxdescent-1.0.0.tar.gz, then pkg load boxdescent.
%   MATLAB, Windows addpath of ONE folder of dist/win64/, never both:
%                   win64/ucrt for the universal CRT (Windows 10 or later, or
%                   the Visual C++ 2015+ redistributable): boxdescent_14 and
%                   the whole-problem entries; win64/msvcr120 for the Visual
%                   C++ 2013 redistributable (x64): boxdescent_12 and the same
%                   entries under the same names. Both give the same bits.
%
% Command lines (dist/host/, built on Debian; on Windows dist/win64/bin/*.exe)
%   boxdescent-train [options] training_file [model_file]   svm-train's flags and formats
%   boxdescent-predict [-b 0|1] [-q] [-j threads] test_file model_file output_file
%   boxdescent-run MODULE INPUT.mat (OUTPUT.mat | - | --print)   replay one block call
%   boxdescent-demo MODULE                                   the worked example
%
% Each entry's own help (help boxdescent_14, help boxdescent_solve, ...)
% gives its arguments, options and errors.
