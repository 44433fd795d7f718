% BOXDESCENT_SOAK  One session, 10,000 calls alternating both modules, one in
% ten breaking the contract. Every good call must give the reference result
% bit for bit, every bad one a boxdescent:* error, and the session's resident
% memory after the last call must be within a few megabytes of after the
% first thousand. Exits non-zero on any failure.
function boxdescent_soak()
  calls = 10000;
  rand('seed', 5); randn('seed', 6);
  problems = cell(1, 40);
  expected = cell(1, 40);
  for p = 1:numel(problems)
    n = randi(30);
    offset = randi(3) - 1 + (n == 1);
    q_dim = (n - 1) + offset;
    A = randn(q_dim);
    Q = A * A' + eye(q_dim);
    lb = -rand(n, 1); ub = rand(n, 1);
    problems{p} = {Q, zeros(n, 1), lb, ub, randn(n, 1), zeros(n, 1), randi(q_dim), offset, randi(30), 1e-9 * rand, 1};
    expected{p} = boxdescent_sweeps(Q, n, problems{p}{3:end});
  end
  good = problems{1};
  breaks = {{1, complex(good{1})}, {3, single(good{3})}, {6, {}}, {7, NaN}, {7, 0}, {8, -1}, {9, 'x'}, ...
            {1, zeros(1, 1)}, {2, zeros(2^31, 0)}, {10, []}};
  modules = {@boxdescent_14, @boxdescent_12};
  rss_after_first_thousand = 0;
  for k = 1:calls
    m = modules{mod(k, 2) + 1};
    if mod(k, 10) == 0
      b = breaks{mod(k / 10, numel(breaks)) + 1};
      args = good;
      args{b{1}} = b{2};
      id = '';
      try
        m(args{:});
      catch err
        id = err.identifier;
      end
      if ! strncmp(id, 'boxdescent:', 11)
        fail(sprintf('call %d: a contract break gave "%s"', k, id));
      end
    else
      p = mod(k, numel(problems)) + 1;
      a = m(problems{p}{:});
      if ! isequal(typecast(a, 'uint64'), typecast(expected{p}, 'uint64'))
        fail(sprintf('call %d: wrong result for problem %d', k, p));
      end
    end
    if k == 1000
      rss_after_first_thousand = resident_kb();
    end
  end
  growth = resident_kb() - rss_after_first_thousand;
  printf('%d calls in one session; resident memory grew by %d kB after the first 1000\n', calls, growth);
  if growth > 4096
    fail(sprintf('resident memory grew by %d kB', growth));
  end
end

function kb = resident_kb()
  status = fileread('/proc/self/status');
  kb = str2double(regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end

function fail(message)
  fprintf(stderr, 'soak: %s\n', message);
  exit(1);
end
