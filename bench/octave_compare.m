% OCTAVE_COMPARE  The module against the same sweeps written in vectorised
% Octave (tools/octave/boxdescent_sweeps.m), on calls that look like use: a
% block of a bias-free SVM dual (label-signed Gaussian kernel, box [0, 1])
% after three earlier calls on it, run for max_iter = n sweeps with tol -1.
% The results must be identical, and the ratio of the times is printed.
%   octave-cli --path <folder with boxdescent_14.mex> --path tools/octave --path bench --eval "octave_compare()"
%   (as make bench runs it; given as a file name, octave-cli would only define the function)
function octave_compare()
  printf('%6s %10s %14s %14s %10s\n', 'n', 'max_iter', 'module (ms)', 'Octave (ms)', 'ratio');
  for n = [10, 100, 1000, 4000]
    randn('seed', n);
    x = randn(n, 4);
    y = 2 * mod((1:n)', 2) - 1;
    d2 = sum(x .^ 2, 2) + sum(x .^ 2, 2)' - 2 * (x * x');
    Q = (y * y') .* exp(-0.5 * max(d2, 0));
    Q = (Q + Q') / 2;  % symmetric bit for bit, as kernel matrices usually are
    alpha = zeros(n, 1);
    grad = -ones(n, 1);
    for call = 1:3  % the block as a decomposition solver hands it over
      [alpha, grad] = boxdescent_sweeps(Q, n, zeros(n, 1), ones(n, 1), grad, alpha, 1, 1, n + 1, -1, 1);
    end
    args = {Q, zeros(n, 1), zeros(n, 1), ones(n, 1), grad, alpha, 1, 1, n + 1, -1, 1};

    [alpha_octave, ~, ~] = boxdescent_sweeps(Q, n, args{3:end});
    alpha_module = boxdescent_14(args{:});
    if ! isequal(typecast(alpha_module, 'uint64'), typecast(alpha_octave, 'uint64'))
      error('octave_compare: the module and the Octave sweeps differ at n = %d', n);
    end

    t_module = best_time(@() boxdescent_14(args{:}));
    t_octave = best_time(@() boxdescent_sweeps(Q, n, args{3:end}));
    printf('%6d %10d %14.4f %14.4f %9.0fx\n', n, n, 1e3 * t_module, 1e3 * t_octave, t_octave / t_module);
  end
end

% The fastest of several timed batches: on a shared machine noise only adds.
function t = best_time(f)
  calls = 1;
  do
    tic; for k = 1:calls, f(); end; elapsed = toc;
    calls *= 2;
  until elapsed > 0.05
  calls /= 2;
  t = Inf;
  for batch = 1:5
    tic; for k = 1:calls, f(); end
    t = min(t, toc / calls);
  end
end
