% Tests of both modules in GNU Octave, run with test("boxdescent_tests").
% The modules, their help files, boxdescent_sweeps and boxdescent_worked_example
% must be on the path.

%!function b = bits(x)
%!  % Bit patterns, with every NaN folded to one: which NaN an operation
%!  % returns is left open by IEEE 754, nothing else depends on it.
%!  x = double(x(:));
%!  b = typecast(x, 'uint64');
%!  b(isnan(x)) = typecast(NaN, 'uint64');
%!endfunction

%!function args = worked_example()
%!  args = boxdescent_worked_example();
%!endfunction

%!function v = awkward(rows, cols)
%!  % Values that stress the arithmetic: signed zeros, subnormals, infinities, NaN.
%!  pool = [0, -0, 1, -1, 0.5, 2, 3, -3, 1e-310, -1e-310, 4.9e-324, Inf, -Inf, NaN, 1e300, -1e300];
%!  v = randn(rows, cols) * 3;
%!  pick = rand(rows, cols) < 0.3;
%!  v(pick) = pool(randi(numel(pool), nnz(pick), 1));
%!endfunction

%!function args = generated(n, far)
%!  % A call with an awkward Hessian, bounds that are sometimes crossed or
%!  % infinite, and positions that may alias (first_index inside the block).
%!  % FAR puts the block at the end of a Q of over 512 rows, so that a row's
%!  % elements lie a page or more apart.
%!  block_offset = randi(4) - 1 + (n == 1) + 520 * far;
%!  q_dim = (n - 1) + block_offset;
%!  Q = awkward(q_dim, q_dim);
%!  if rand < 0.7
%!    Q = abs(Q) + abs(Q)';                                       % symmetric, mostly positive
%!  end
%!  lb = awkward(n, 1) - 2;
%!  ub = awkward(n, 1) + 2;
%!  alpha = awkward(n, 1);
%!  if rand < 0.5
%!    alpha = max(min(alpha, ub), lb);
%!  end
%!  args = {Q, zeros(n, 1), lb, ub, awkward(n, 1), alpha, randi(q_dim), block_offset, randi(12) - 1, ...
%!          rand * (rand < 0.8), double(rand < 0.2)};
%!endfunction

%!test
%! % The worked example, in both modules, for three tolerances.
%! [~, text, alpha] = boxdescent_worked_example();
%! expected = cellfun(@(l) [l "\n"], strsplit(text(1:end-1), "\n"), 'UniformOutput', false);
%! expected(4:5) = {sprintf('Iter 4: 0 delta_obj 0.00000000000000000000\n'), ...
%!                  sprintf('Iter 5: 0 delta_obj 0.00000000000000000000\n')};
%! cases = {0.25, 3, alpha; 2, 1, [0.5; 0]; 0, 5, alpha};
%! for m = {@boxdescent_14, @boxdescent_12}
%!   for c = 1:rows(cases)
%!     args = worked_example();
%!     args{10} = cases{c, 1};
%!     text = evalc('alpha = m{1}(args{:});');
%!     assert(text, [expected{1:cases{c, 2}}]);
%!     assert(bits(alpha), bits(cases{c, 3}));
%!   end
%! end

%!test
%! % Against the vectorised reference, and the two modules against each other,
%! % bit for bit, with the caller's arrays untouched although Octave shares them.
%! % Block sizes on both sides of the vector kernel's threshold (12), up to 60,
%! % and some blocks whose rows lie a page apart.
%! rand('seed', 11); randn('seed', 12);
%! for trial = 1:300
%!   n = randi(60);
%!   args = generated(n, mod(trial, 25) == 0);
%!   before = cellfun(@bits, args, 'UniformOutput', false);
%!   [a_ref, ~, text_ref] = boxdescent_sweeps(args{1}, n, args{3:end});
%!   text_14 = evalc('a_14 = boxdescent_14(args{:});');
%!   text_12 = evalc('a_12 = boxdescent_12(args{:});');
%!   assert(text_14, text_ref, sprintf('trial %d', trial));
%!   assert(bits(a_14), bits(a_ref), sprintf('trial %d', trial));
%!   assert(text_12, text_14);
%!   assert(bits(a_12), bits(a_14));
%!   assert(cellfun(@bits, args, 'UniformOutput', false), before);
%! end

%!test
%! % Truncation of the integer arguments, shapes the contract allows, and the result's shape.
%! args = worked_example();
%! args{9} = 2.9; args{10} = 0;                      % max_iter 2: one sweep
%! assert(numel(strsplit(strtrim(evalc('boxdescent_14(args{:});')), "\n")), 1);
%! args = worked_example(); args{9} = NaN;           % no sweep at all, and a warning that says so
%! lastwarn('');
%! text = evalc('a = boxdescent_14(args{:});');
%! assert(a, [0; 0]);
%! [msg, id] = lastwarn();
%! assert(id, 'boxdescent:noSweeps');
%! assert(! isempty(strfind(msg, 'no sweep is run')), msg);
%! assert(isempty(strfind(text, 'Iter')), text);
%! args = worked_example(); args{11} = -0.9;         % truncates to 0: lines printed
%! assert(! isempty(evalc('boxdescent_14(args{:});')));
%! args = worked_example(); args{11} = Inf;          % -2^31: silent
%! assert(evalc('boxdescent_14(args{:});'), '');
%! args = worked_example(); args{7} = 1.9; args{2} = ones(2, 5, 'int8');
%! args{6} = [0, 0, 7];                              % a row, longer than the block
%! evalc('a = boxdescent_12(args{:}, ''ignored'', {});');
%! assert(bits(a), bits([0.5, -0.5, 7]));
%! assert(size(a), [1, 3]);
%! args = worked_example();
%! args{1} = reshape([args{1}(:); 9; 9; 9], 4, 3);  % 4 rows, still read with q_dim 3
%! evalc('a = boxdescent_14(args{:});');
%! assert(bits(a), bits([0.5; -0.5]));

%!test
%! % Contract breaks raise boxdescent:* errors and the session goes on.
%! good = worked_example();
%! cases = {
%!   'nargin', {}, 0, [];
%!   'notRealDouble', {1}, 0, complex(good{1}, 1);
%!   'notRealDouble', {1}, 0, sparse(good{1});
%!   'notRealDouble', {3}, 0, single(good{3});
%!   'notRealDouble', {4}, 0, 'ab';
%!   'notRealDouble', {5}, 0, int32(good{5});
%!   'notRealDouble', {6}, 0, {0, 0};
%!   'notScalar', {7}, 0, [];
%!   'notScalar', {9}, 0, 'x';
%!   'notScalar', {10}, 0, struct('tol', 1);
%!   'blockTooLarge', {2}, 0, zeros(2^31, 0);
%!   'tooShort', {3}, 0, 0;
%!   'tooShort', {6}, 0, zeros(1, 0);
%!   'badIndex', {7}, 0, NaN;
%!   'badIndex', {8}, 0, Inf;
%!   'badIndex', {8}, 0, 2^31;
%!   'indexOutOfRange', {7}, 0, 0;
%!   'indexOutOfRange', {7}, 0, 4;
%!   'indexOutOfRange', {8}, 0, -1;
%!   'qDimOverflow', {8}, 0, 2^31 - 1;
%!   'qTooSmall', {1}, 0, zeros(2, 4);
%! };
%! for m = {@boxdescent_14, @boxdescent_12}
%!   for c = 1:rows(cases)
%!     args = good;
%!     if isempty(cases{c, 2})
%!       args = args(1:10);
%!     else
%!       args{cases{c, 2}{1}} = cases{c, 4};
%!     end
%!     id = '';
%!     try
%!       m{1}(args{:});
%!     catch err
%!       id = err.identifier;
%!       assert(! isempty(strfind(err.message, 'rgument')) || ! isempty(strfind(err.message, 'q_dim')), err.message);
%!     end
%!     assert(id, ['boxdescent:', cases{c, 1}], sprintf('case %d', c));
%!   end
%!   % Two results asked for: refused before any sweep runs.
%!   id = '';
%!   text = evalc('try, [a, b] = m{1}(good{:}); catch err, id = err.identifier; end');
%!   assert(id, 'boxdescent:nargout');
%!   assert(text, '');
%!   evalc('a = m{1}(good{:});');
%!   assert(bits(a), bits([0.5; -0.5]));   % and the next call is fine
%! end

%!test
%! % Arguments 7 to 11 as complex or sparse values: an imaginary part of zero is
%! % a real number, any other is refused; of a sparse array the first stored
%! % element is the value (sparse logical and sparse complex included).
%! good = worked_example();
%! good{10} = 0;
%! run = @(m, args) evalc('m(args{:});');
%! same = {9, complex(6, 0), 6; 9, complex(6, -0), 6; 10, single(complex(0.5, 0)), 0.5;
%!         9, sparse([0 0; 3 6]), 3; 9, sparse([0 0; 0 0]), 0; 11, sparse(true), 1;
%!         11, sparse([false; true]), 1; 7, sparse([0 1]), 1; 9, [6, 1i], 6};
%! refused = {9, 6 + 1i; 11, 1i; 10, complex(0.25, NaN); 7, single(1 - 2i); 9, sparse(2i);
%!            8, sparse([0, 2 + 1i])};
%! for m = {@boxdescent_14, @boxdescent_12}
%!   for c = 1:rows(same)
%!     args = good; args{same{c, 1}} = same{c, 2};
%!     plain = good; plain{same{c, 1}} = same{c, 3};
%!     [text, a] = evalc('m{1}(args{:})');
%!     [text_plain, a_plain] = evalc('m{1}(plain{:})');
%!     assert(text, text_plain, sprintf('case %d', c));
%!     assert(bits(a), bits(a_plain), sprintf('case %d', c));
%!   end
%!   for c = 1:rows(refused)
%!     args = good; args{refused{c, 1}} = refused{c, 2};
%!     id = '';
%!     try
%!       m{1}(args{:});
%!     catch err
%!       id = err.identifier;
%!       assert(! isempty(strfind(err.message, sprintf('Argument %d (', refused{c, 1}))), err.message);
%!     end
%!     assert(id, 'boxdescent:notReal', sprintf('case %d', c));
%!   end
%! end

%!test
%! % max_iter without a limit warns once per call; the warning can be turned off.
%! args = worked_example();
%! for v = {Inf, -Inf, NaN, 2^31, 1e300}
%!   args{9} = v{1};
%!   lastwarn('');
%!   evalc('a = boxdescent_12(args{:});');
%!   [~, id] = lastwarn();
%!   assert(id, 'boxdescent:noSweeps');
%!   assert(a, [0; 0]);
%! end
%! args{9} = 2^31 - 1;                               % a limit, though a large one
%! lastwarn('');
%! evalc('a = boxdescent_14(args{:});');
%! [~, id] = lastwarn();
%! assert(id, '');
%! assert(bits(a), bits([0.5; -0.5]));
%! args{9} = Inf;
%! state = warning('off', 'boxdescent:noSweeps');
%! restore = onCleanup(@() warning(state));
%! lastwarn('');
%! text = evalc('boxdescent_14(args{:});');
%! [~, id] = lastwarn();
%! assert(id, '');
%! assert(text, '');

%!test
%! % The whole Q for a block that is not at its end: one warning per call that
%! % names both forms of addressing, the same bits as before, and silence once
%! % the caller turns it off. The intended forms give no warning.
%! rand('seed', 5);
%! N = 12; n = 4;
%! A = rand(N); Q = A' * A + eye(N);
%! g = -ones(N, 1); lb = zeros(N, 1); ub = ones(N, 1);
%! B = [3; 5; 6; 7];                                   % not at the end of Q
%! whole = {Q, zeros(n, 1), lb(B), ub(B), g(B), zeros(n, 1), B(1), B(2) - 1, 50, 0, 1};
%! for m = {@boxdescent_14, @boxdescent_12}
%!   lastwarn('');
%!   [text, a] = evalc('m{1}(whole{:})');
%!   [msg, id] = lastwarn();
%!   assert(id, 'boxdescent:qDimMismatch');
%!   assert(numel(strfind(text, 'Argument 1 (Q) is 12x12')) == 1, 'not once per call: %s', text);
%!   assert(! isempty(strfind(msg, 'first_index = i and block_offset = N - n + 1')), msg);
%!   assert(! isempty(strfind(msg, 'Q(idx, idx) with first_index = 1 and block_offset = 1')), msg);
%!   % As before: the same memory read with q_dim rows per column.
%!   q_dim = (n - 1) + whole{8};
%!   [a_ref] = boxdescent_sweeps(reshape(Q(1:q_dim^2), q_dim, q_dim), n, whole{3:end});
%!   assert(bits(a), bits(a_ref));
%!   state = warning('off', 'boxdescent:qDimMismatch');
%!   lastwarn('');
%!   [text, a_off] = evalc('m{1}(whole{:})');
%!   warning(state);
%!   [~, id] = lastwarn();
%!   assert(id, '');
%!   assert(text, '');
%!   assert(bits(a_off), bits(a));
%!   % The two intended forms: the copy, and a block at the end of the whole Q.
%!   lastwarn('');
%!   evalc('m{1}(Q(B, B), zeros(n, 1), lb(B), ub(B), g(B), zeros(n, 1), 1, 1, 50, 0, 1);');
%!   E = [3; (N - n + 2:N)'];
%!   evalc('m{1}(Q, zeros(n, 1), lb(E), ub(E), g(E), zeros(n, 1), E(1), N - n + 1, 50, 0, 1);');
%!   [~, id] = lastwarn();
%!   assert(id, '');
%! end
