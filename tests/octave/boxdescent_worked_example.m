% BOXDESCENT_WORKED_EXAMPLE  The worked example's call and what it must give.
%   [ARGS, TEXT, ALPHA] = BOXDESCENT_WORKED_EXAMPLE() returns the eleven
%   arguments (tol 0.25, max_iter 6), the three progress lines it prints and
%   the result [0.5; -0.5].
function [args, text, alpha] = boxdescent_worked_example()
  args = {[2 1 2; 1 3 0; 2 0 4], zeros(2, 1), [0; -1], [0.5; 1], [-4; 1], [0; 0], 1, 2, 6, 0.25, 0};
  text = sprintf(['Iter 1: 0 delta_obj -1.75000000000000000000\n', ...
                  'Iter 2: 1 delta_obj -0.50000000000000000000\n', ...
                  'Iter 3: 0 delta_obj 0.00000000000000000000\n']);
  alpha = [0.5; -0.5];
end
