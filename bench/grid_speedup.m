% GRID_SPEEDUP  A grid of 48 SVM trainings (6 values of C times 8 kernel
% widths) on 1000 points, run here one after another and then on worker
% processes with parcellfun; prints the speed-up and checks that every
% worker's result equals the serial one bit for bit.
%   grid_speedup(WORKERS)   e.g. grid_speedup([2 4 8 15])
function grid_speedup(workers)
  if nargin < 1
    workers = [2, 4, 8, nproc()];
  end
  pkg load parallel
  randn('seed', 7);
  N = 1000;
  X = [randn(N / 2, 10) + 0.3; randn(N / 2, 10) - 0.3];
  y = [ones(N / 2, 1); -ones(N / 2, 1)];
  Cs = [0.1, 0.2, 0.3, 0.5, 0.7, 1];
  gammas = [0.02, 0.03, 0.05, 0.07, 0.1, 0.14, 0.2, 0.3];
  tic; serial = svm_grid(X, y, Cs, gammas, 1); t_serial = toc;
  printf('%8s %10s %9s\n', 'workers', 'seconds', 'speed-up');
  printf('%8d %10.2f %8.2fx\n', 1, t_serial, 1);
  for w = workers
    tic; parallel = svm_grid(X, y, Cs, gammas, w); t = toc;
    for k = 1:numel(serial)
      if ! isequal(typecast(parallel(k).alpha, 'uint64'), typecast(serial(k).alpha, 'uint64'))
        error('grid_speedup: training %d on %d workers differs from the serial run', k, w);
      end
    end
    printf('%8d %10.2f %8.2fx\n', w, t, t_serial / t);
  end
end
