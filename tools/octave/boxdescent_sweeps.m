% BOXDESCENT_SWEEPS  The module's sweeps written in vectorised Octave.
%   [ALPHA, GRAD, TEXT] = BOXDESCENT_SWEEPS(Q, BLOCK_SIZE, LB, UB, GRAD, ALPHA,
%   FIRST_INDEX, BLOCK_OFFSET, MAX_ITER, TOL, QUIET) runs the same sweeps as
%   the module on integer-valued FIRST_INDEX, BLOCK_OFFSET, MAX_ITER and QUIET,
%   and returns the block variables, the working gradient and the progress
%   text. It is what a user would write without the module: the tests use it
%   as an independent reference, the benchmark as the baseline to beat.
%   Every operation is elementwise, so each result is rounded on its own.
function [alpha, grad, text] = boxdescent_sweeps(Q, n, lb, ub, grad, alpha, first_index, block_offset, max_iter, tol, quiet)
  text = '';
  q_dim = (n - 1) + block_offset;
  lb = lb(1:n); lb = lb(:);
  ub = ub(1:n); ub = ub(:);
  g = grad(1:n); g = g(:);
  a = alpha(1:n); a = a(:);
  index = [first_index - 1; block_offset + (1:n-1)' - 1];  % 0-based rows and columns of Q
  index = index(1:n);
  half = reshape(Q(index + q_dim * index + 1), [], 1) * 0.5;
  start = 999999999999.0;
  for iter = 1:max_iter-1
    step = -(g ./ (half * 2.0));
    lo = lb - a;
    hi = ub - a;
    step(~(step > lo)) = lo(~(step > lo));
    step(~(hi > step)) = hi(~(hi > step));
    delta_obj = ((step .* step) .* half) + (step .* g);
    candidate = find(delta_obj < start);        % NaN and too-large changes never win
    if isempty(candidate)
      if quiet == 0
        text = [text, progress_line(iter, -1, start)];
      end
      break;
    end
    best = candidate(find(delta_obj(candidate) == min(delta_obj(candidate)), 1));  % lowest position wins ties
    best_delta = delta_obj(best);
    a(best) = a(best) + step(best);
    g = g + (step(best) * reshape(Q(index(best) + q_dim * index + 1), [], 1));
    if quiet == 0
      text = [text, progress_line(iter, best - 1, best_delta)];
    end
    if tol > abs(best_delta)
      break;
    end
  end
  alpha(1:n) = a;
  grad = g;
end

% C's printf spells infinities in lower case.
function line = progress_line(iter, position, delta)
  if isinf(delta)
    value = 'inf';
    if delta < 0
      value = '-inf';
    end
  else
    value = sprintf('%.20f', delta);
  end
  line = sprintf('Iter %d: %d delta_obj %s\n', iter, position, value);
end
