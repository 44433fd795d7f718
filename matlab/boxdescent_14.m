%BOXDESCENT_14  Greedy coordinate descent on one block of a box-constrained QP.
%   ALPHA = BOXDESCENT_14(Q, BLOCK_ROWS, LB, UB, GRAD, ALPHA, FIRST_INDEX,
%   BLOCK_OFFSET, MAX_ITER, TOL, QUIET) improves the block variables ALPHA of
%   the quadratic program  min 0.5*x'*Q*x + c'*x  subject to LB <= x <= UB
%   by single-coordinate Newton steps and returns them.
%
%   In each sweep it takes, for every block position i, the Newton step along
%   that coordinate clamped to [LB(i), UB(i)], works out the change of the
%   objective that the step would bring (delta_obj), applies the one step with
%   the smallest change and updates its own copy of the gradient. The run ends
%   after the sweep whose best change is smaller in magnitude than TOL, or
%   after MAX_ITER sweeps.
%
%   Arguments
%     Q             The whole Hessian, real double, column-major. It is read
%                   with q_dim = (block_size - 1) + BLOCK_OFFSET rows per
%                   column, whatever its own row count, and must hold at least
%                   q_dim*q_dim elements.
%     BLOCK_ROWS    Any array; its number of rows is block_size, the number of
%                   block variables. Its values are not read.
%     LB, UB        Lower and upper bounds, real double, block_size elements.
%     GRAD          Gradient of the objective at the block variables, real
%                   double, block_size elements. Not modified.
%     ALPHA         Starting values of the block variables, real double. Not
%                   modified; the result is a copy of it with its first
%                   block_size elements updated.
%     FIRST_INDEX   Row and column of Q (counted from 1) of block position 0.
%     BLOCK_OFFSET  Block position j >= 1 is row and column BLOCK_OFFSET + j
%                   of Q (counted from 1).
%     MAX_ITER      Largest number of sweeps.
%     TOL           Tolerance on |delta_obj| (not truncated).
%     QUIET         0 prints one progress line per sweep; non-zero is silent.
%   FIRST_INDEX, BLOCK_OFFSET, MAX_ITER and QUIET are truncated toward zero;
%   NaN, Inf and values outside the signed 32-bit range become -2^31.
%
%   Result
%     ALPHA         The updated block variables, of the class and size of the
%                   sixth argument.
%
%   Progress
%     Unless QUIET is non-zero, each sweep prints
%       Iter <sweep>: <position> delta_obj <change with 20 decimals>
%     where <position> is the 0-based block position of the step applied.
%     A sweep that finds no step it can apply prints position -1 and
%     999999999999.0 and ends the run without changing anything.
%
%   Errors (identifier: cause)
%     boxdescent:nargin           fewer than 11 arguments
%     boxdescent:notRealDouble    Q, LB, UB, GRAD or ALPHA not real full double
%     boxdescent:notScalar        arguments 7 to 11 empty or not numeric/logical
%     boxdescent:blockTooLarge    BLOCK_ROWS with 2^31 rows or more
%     boxdescent:tooShort         LB, UB, GRAD or ALPHA shorter than block_size
%     boxdescent:badIndex         FIRST_INDEX or BLOCK_OFFSET not finite or
%                                 outside the signed 32-bit range
%     boxdescent:indexOutOfRange  FIRST_INDEX outside [1, q_dim], or
%                                 BLOCK_OFFSET < 0 with two or more positions
%     boxdescent:qDimOverflow     q_dim does not fit in 32 bits
%     boxdescent:qTooSmall        Q holds fewer than q_dim*q_dim elements
%     boxdescent:outOfMemory      the result or the working gradient could
%                                 not be allocated
%
%   Example
%     Q = [2 1 2; 1 3 0; 2 0 4];
%     alpha = boxdescent_14(Q, zeros(2,1), [0; -1], [0.5; 1], [-4; 1], ...
%                           [0; 0], 1, 2, 6, 0.25, 0)
%   prints
%     Iter 1: 0 delta_obj -1.75000000000000000000
%     Iter 2: 1 delta_obj -0.50000000000000000000
%     Iter 3: 0 delta_obj 0.00000000000000000000
%   and returns [0.5; -0.5].
%
%   BOXDESCENT_14 and BOXDESCENT_12 are built from the same sources and give
%   the same result bit for bit; on Windows they differ only in the C runtime
%   they need (Visual C++ 2015 and later, or Visual C++ 2013).
%
%   See also BOXDESCENT_12, BUILD_MEX.

% This file holds the help text only; the function is the compiled module
% beside it (boxdescent_14.mex, .mexa64 or .mexw64).
