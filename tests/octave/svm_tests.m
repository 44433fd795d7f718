% Tests of boxdescent_svm_train, boxdescent_svm_predict and LIBSVM's files
% (boxdescent_svm_read, _write, _load, _save), run with test("svm_tests").
% The modules, their m-files, this folder and examples/ must be on the path;
% the environment variable BOXDESCENT_TRAIN may name the command-line
% trainer, whose model must then hold the same bits and bytes,
% BOXDESCENT_SVM_PREDICT LIBSVM's svm-predict, which must serve our files,
% and BOXDESCENT_SVM_TRAIN LIBSVM's svm-train, whose models we must serve.

%!function b = bits(x)
%!  b = typecast(double(x(:)), 'uint64');
%!endfunction

%!function [X, y] = heart()
%!  here = fileparts(which('svm_read_libsvm'));
%!  [X, y] = svm_read_libsvm(fullfile(here, 'data', 'heart_scale.txt'), 13);
%!endfunction

%!function [X, y] = clouds(N, labels)
%!  randn('seed', 7); rand('seed', 8);
%!  c = floor(rand(N, 1) * numel(labels)) + 1;
%!  X = [mod(c - 1, 2) * 2, floor((c - 1) / 2) * 2] + 0.8 * randn(N, 2);
%!  y = labels(c)'; y = y(:);
%!endfunction

%!function write_data(file, X, y, first = 1)
%!  % first: the index of X's first column (0 for [serial, K], a precomputed kernel).
%!  f = fopen(file, 'w');
%!  for i = 1:rows(X)
%!    fprintf(f, '%.17g', y(i));
%!    nz = find(X(i, :));
%!    fprintf(f, ' %d:%.17g', [nz - 1 + first; full(X(i, nz))]);
%!    fprintf(f, '\n');
%!  end
%!  fclose(f);
%!endfunction

%!function [coef, SVs, rho] = read_model(file, d, per, first = 1)
%!  text = fileread(file);
%!  at = strfind(text, sprintf('\nSV\n'));
%!  r = regexp(text(1:at), 'rho ([^\n]*)', 'tokens', 'once');
%!  rho = sscanf(r{1}, '%f');
%!  lines = strsplit(strtrim(text(at + 4:end)), "\n");
%!  coef = zeros(numel(lines), per);
%!  SVs = zeros(numel(lines), d);
%!  for k = 1:numel(lines)
%!    words = strsplit(strtrim(lines{k}), ' ');
%!    coef(k, :) = cellfun(@(w) sscanf(w, '%f'), words(1:per));
%!    for w = words(per + 1:end)
%!      v = sscanf(w{1}, '%d:%f');
%!      SVs(k, v(1) + 1 - first) = v(2);
%!    end
%!  end
%!endfunction

%!function [labels, p] = read_predictions(file)
%!  % svm-predict's output: a label (value) per line, or with -b 1 a header
%!  % "labels ..." and each label with its classes' probabilities.
%!  text = strtrim(fileread(file));
%!  if strncmp(text, 'labels', 6)
%!    lines = strsplit(text, "\n");
%!    v = cell2mat(cellfun(@(l) sscanf(l, '%f')', lines(2:end), 'UniformOutput', false)');
%!    labels = v(:, 1); p = v(:, 2:end);
%!  else
%!    labels = sscanf(text, '%f'); p = [];
%!  end
%!endfunction

%!function same_as_svm_predict(svm_predict, how, data, file, model, labels, scores)
%!  % svm-predict's output for the data and the model file: the same labels
%!  % (values for regression, to 1e-12) and with -b 1 the same probabilities
%!  % (printed to six digits).
%!  out = [tempname() '.out'];
%!  [status, text] = system(sprintf('"%s" %s "%s" "%s" "%s"', svm_predict, how, data, file, out));
%!  assert(status == 0, 'exit status %d: %s', status, text);
%!  [theirs, p] = read_predictions(out);
%!  delete(out);
%!  if strcmp(model.svm_type, 'c_svc')
%!    assert(isequal(theirs, labels), 'labels differ from svm-predict''s (%s, %s)', how, file);
%!  else
%!    assert(theirs, labels, 1e-12 * max(abs(labels)));
%!  end
%!  if strcmp(how, '-b 1') && strcmp(model.svm_type, 'c_svc')
%!    assert(p, scores, 1e-6);
%!  end
%!endfunction

%!function [Xh, yh, Xc, yc, targets, Kh] = every_kind(seed)
%!  % Two classes (heart), four (clouds), regression targets, and heart's
%!  % RBF kernel (gamma 0.2) as [serial, K].
%!  [Xh, yh] = heart();
%!  [Xc, yc] = clouds(300, [3, 1, -2, 7]);
%!  randn('seed', seed);
%!  targets = 20 + 3 * Xh(:, 1) - 2 * Xh(:, 5) + 0.1 * randn(270, 1);
%!  Kh = [(1:270)', rbf_kernel(Xh, Xh, 0.2)];
%!endfunction

%!function K = rbf_kernel(A, B, gamma)
%!  K = exp(-gamma * max(sum(A .^ 2, 2) + sum(B .^ 2, 2)' - 2 * A * B', 0));
%!endfunction

%!test
%! % The command line's model and the one trained here from the same flags
%! % hold the same bits: coefficients, support vectors and rho; the model
%! % files written by both, and by boxdescent_svm_save, are the same bytes;
%! % the model file loaded back predicts the same bits; and svm-predict
%! % serves each kind (two classes, more, regression, probabilities,
%! % a precomputed kernel) with what boxdescent_svm_predict gives.
%! train = getenv('BOXDESCENT_TRAIN');
%! if isempty(train)
%!   return;
%! end
%! [Xh, yh, Xc, yc, targets, Kh] = every_kind(11);
%! cases = {
%!   Xh, yh,      '-c 0.5 -g 0.2 -e 1e-4 -w1 3 -w-1 0.25',  1
%!   Xc, yc,      '-g 0.5 -j 3 -w7 2 -w-2 0.5',             3
%!   Xc, yc,      '-t 0 -c 2',                              3
%!   Xh, targets, '-s 3 -c 10 -p 0.1 -g 0.2',               1
%!   Xh, yh,      '-t 1 -d 2 -r 1 -g 0.1 -h 0',             1
%!   Xh, yh,      '-b 1 -g 0.2',                            1
%!   Xc, yc,      '-b 1 -g 0.5 -j 2',                       3
%!   Xh, targets, '-s 3 -b 1 -c 10 -g 0.2',                 1
%!   Kh, yh,      '-t 4 -c 2',                              1
%! };
%! predict = getenv('BOXDESCENT_SVM_PREDICT');
%! for k = 1:rows(cases)
%!   [X, y, flags, per] = cases{k, :};
%!   precomputed = !isempty(strfind(flags, '-t 4'));
%!   probability = !isempty(strfind(flags, '-b 1'));
%!   first = 1 - precomputed;
%!   data = [tempname() '.txt'];
%!   file = [tempname() '.model'];
%!   write_data(data, X, y, first);
%!   status = system(sprintf('"%s" -q %s "%s" "%s"', train, flags, data, file));
%!   assert(status, 0);
%!   [coef, SVs, rho] = read_model(file, columns(X), per, first);
%!   ours = [tempname() '.model'];
%!   model = boxdescent_svm_train(X, y, ['-q ' flags], ours);
%!   assert(fileread(ours), fileread(file), flags);
%!   saved = [tempname() '.model'];
%!   boxdescent_svm_save(saved, model);
%!   assert(fileread(saved), fileread(file), flags);
%!   % Predicted from the test rows: the kernel against the training samples for -t 4.
%!   Xp = X(:, 1 + precomputed:end);
%!   how = {'-b 0', '-b 1'}{1 + probability};
%!   [labels, scores] = boxdescent_svm_predict(model, Xp, how);
%!   [again, again_scores] = boxdescent_svm_predict(boxdescent_svm_load(file), Xp, how);
%!   assert(bits(again), bits(labels), flags);
%!   assert(bits(again_scores), bits(scores), flags);
%!   if ~isempty(predict)
%!     same_as_svm_predict(predict, how, data, ours, model, labels, scores);
%!   end
%!   delete(data);
%!   delete(file);
%!   delete(ours);
%!   delete(saved);
%!   assert(bits(model.sv_coef), bits(coef), flags);
%!   assert(bits(full(model.SVs)), bits(SVs(:, 1:columns(model.SVs))), flags);
%!   assert(bits(model.rho), bits(rho), flags);
%!   assert(full(model.SVs), X(model.sv_indices, 1:columns(model.SVs)));
%! end

%!test
%! % Options by name and the same options as flags give the same model.
%! [X, y] = clouds(200, [3, 1, -2, 7]);
%! named = boxdescent_svm_train(X, y, struct('C', 2, 'gamma', 0.5, 'weights', [1 3; 7 0.5], 'threads', 2));
%! flags = boxdescent_svm_train(X, y, '-q -c 2 -g 0.5 -w1 3 -w7 0.5 -j 2');
%! assert(bits(named.sv_coef), bits(flags.sv_coef));
%! assert(bits(named.alpha), bits(flags.alpha));
%! svr = boxdescent_svm_train(X, X(:, 1), struct('svm_type', 'epsilon_svr', 'C', 10, 'p', 0.2, 'gamma', 0.5));
%! assert(svr.svm_type, 'epsilon_svr');
%! by_flags = boxdescent_svm_train(X, X(:, 1), '-q -s 3 -c 10 -p 0.2 -g 0.5');
%! assert(bits([svr.sv_coef; svr.rho]), bits([by_flags.sv_coef; by_flags.rho]));
%! % Without the offset (offset 0, -o 0) the targets' mean is rho.
%! svr = boxdescent_svm_train(X, X(:, 1), struct('svm_type', 3, 'C', 10, 'p', 0.2, 'gamma', 0.5, 'offset', 0));
%! assert(bits(svr.sv_coef), bits(boxdescent_svm_train(X, X(:, 1), '-q -s 3 -o 0 -c 10 -p 0.2 -g 0.5').sv_coef));
%! assert(svr.rho, -mean(X(:, 1)));
%! % The nu types and one-class, by name and by flag.
%! cases = {struct('svm_type', 'nu_svc', 'nu', 0.3, 'gamma', 0.5), '-q -s 1 -n 0.3 -g 0.5', y;
%!          struct('svm_type', 'one_class', 'nu', 0.2, 'gamma', 0.5), '-q -s 2 -n 0.2 -g 0.5', y;
%!          struct('svm_type', 'nu_svr', 'nu', 0.4, 'C', 10, 'gamma', 0.5), '-q -s 4 -n 0.4 -c 10 -g 0.5', X(:, 1)};
%! for k = 1:rows(cases)
%!   named = boxdescent_svm_train(X, cases{k, 3}, cases{k, 1});
%!   flags = boxdescent_svm_train(X, cases{k, 3}, cases{k, 2});
%!   assert(named.svm_type, cases{k, 1}.svm_type);
%!   assert(bits([named.sv_coef(:); named.rho]), bits([flags.sv_coef(:); flags.rho]));
%! end
%! % -v returns the cross-validation's figure instead of a model.
%! accuracy = boxdescent_svm_train(X, y, '-q -v 5 -g 0.5');
%! assert(isscalar(accuracy) && accuracy > 50 && accuracy <= 100);

%!test
%! % Two classes: the model's coefficients are boxdescent_solve's solution, bit for bit.
%! [X, y] = heart();
%! % Class weights: label 1's bound 3 * 0.5, label -1's 0.25 * 0.5, as the command line's -w1 3 -w-1 0.25.
%! model = boxdescent_svm_train(X, y, struct('C', 0.5, 'gamma', 0.2, 'eps', 1e-4, 'weights', [1 3; -1 0.25]));
%! assert(model.labels', [1, -1]);
%! yy = 2 * (y == 1) - 1;
%! K = struct('X', X', 'y', yy, 'kernel', 'rbf', 'gamma', 0.2);
%! [a, info] = boxdescent_solve(K, -ones(270, 1), zeros(270, 1), 0.5 * (3 * (yy > 0) + 0.25 * (yy < 0)), [], ...
%!                              struct('eps', 1e-4, 'Aeq', yy', 'beq', 0));
%! sv = [find(a > 0 & yy > 0); find(a > 0 & yy < 0)];
%! assert(model.sv_indices, sv);
%! assert(bits(model.sv_coef), bits(a(sv) .* yy(sv)));
%! assert(bits(model.rho), bits(info.rho));
%! assert(abs(yy' * a) <= 1e-12);
%! assert(model.nr_sv', [nnz(a > 0 & yy > 0), nnz(a > 0 & yy < 0)]);
%! % Without the offset, the box alone.
%! free = boxdescent_svm_train(X, y, struct('C', 0.5, 'gamma', 0.2, 'eps', 1e-4, 'weights', [1 3; -1 0.25], 'offset', 0));
%! a = boxdescent_solve(K, -ones(270, 1), zeros(270, 1), 0.5 * (3 * (yy > 0) + 0.25 * (yy < 0)), [], ...
%!                      struct('eps', 1e-4));
%! sv = [find(a > 0 & yy > 0); find(a > 0 & yy < 0)];
%! assert(bits(free.sv_coef), bits(a(sv) .* yy(sv)));
%! assert(free.rho, 0);
%! % The command line's model of the same data holds the same numbers.
%! train = getenv('BOXDESCENT_TRAIN');
%! if ~isempty(train)
%!   file = [tempname() '.model'];
%!   data = fullfile(fileparts(which('svm_read_libsvm')), 'data', 'heart_scale.txt');
%!   status = system(sprintf('"%s" -q -c 0.5 -g 0.2 -e 1e-4 -w1 3 -w-1 0.25 "%s" "%s"', train, data, file));
%!   assert(status, 0);
%!   text = fileread(file);
%!   delete(file);
%!   lines = strsplit(text(strfind(text, sprintf('\nSV\n')) + 4:end), "\n");
%!   coef = cellfun(@(l) sscanf(l, '%f', 1), lines(~cellfun(@isempty, lines)))';
%!   assert(bits(coef), bits(model.sv_coef));
%! end

%!test
%! % Four classes: the labels and the decision values of the kernel sums, written out here.
%! labels = [3, 1, -2, 7];
%! [X, y] = clouds(300, labels);
%! model = boxdescent_svm_train(X, y, struct('gamma', 0.5, 'threads', 3));
%! assert(model.labels', unique(y, 'stable')');
%! assert(numel(model.info), 6);
%! assert(all(strcmp({model.info.status}, 'converged')));
%! [Xt, yt] = clouds(200, labels);
%! [predicted, scores] = boxdescent_svm_predict(model, Xt);
%! K = svm_kernel(Xt, model.SVs, 0.5);
%! first = [0; cumsum(model.nr_sv)];
%! votes = zeros(200, 4);
%! p = 0;
%! for i = 1:4
%!   for j = i + 1:4
%!     p = p + 1;
%!     si = first(i) + 1:first(i + 1); sj = first(j) + 1:first(j + 1);
%!     f = K(:, si) * model.sv_coef(si, j - 1) + K(:, sj) * model.sv_coef(sj, i) - model.rho(p);
%!     assert(scores(:, p), f, 1e-10);
%!     votes(:, i) = votes(:, i) + (f > 0);
%!     votes(:, j) = votes(:, j) + (f <= 0);
%!   end
%! end
%! [~, winner] = max(votes, [], 2);
%! assert(predicted, model.labels(winner));
%! assert(mean(predicted == yt) > 0.7);
%! % Threads and sparse storage change no label; threads change no bit.
%! [again, scores4] = boxdescent_svm_predict(model, Xt, 4);
%! assert(bits(scores4), bits(scores));
%! assert(boxdescent_svm_predict(model, sparse(Xt)), predicted);
%! one = boxdescent_svm_train(X, y, struct('gamma', 0.5, 'threads', 1));
%! assert(bits(one.sv_coef), bits(model.sv_coef));

%!test
%! % Each pair of the four-class model is that pair's problem solved alone.
%! labels = [3, 1, -2, 7];
%! [X, y] = clouds(200, labels);
%! model = boxdescent_svm_train(X, y, struct('gamma', 0.5));
%! order = model.labels;
%! p = 0;
%! for i = 1:4
%!   for j = i + 1:4
%!     p = p + 1;
%!     rows = find(y == order(i) | y == order(j));
%!     alone = boxdescent_svm_train(X(rows, :), y(rows), struct('gamma', 0.5));
%!     assert(bits(alone.alpha), bits(model.alpha(rows, p)));
%!   end
%! end

%!test
%! % gamma 0 is the default 1/d, as on the command line.
%! [X, y] = heart();
%! assert(boxdescent_svm_train(X, y, struct('gamma', 0)).gamma, 1 / 13);
%! % display: each pair's solve reports, and the model is the same.
%! quiet = boxdescent_svm_train(X, y);
%! [text, shown] = evalc('boxdescent_svm_train(X, y, struct(''display'', ''final''))');
%! assert(~isempty(strtrim(text)));
%! assert(bits(shown.sv_coef), bits(quiet.sv_coef));

%!test
%! % A negative gamma is refused with one text by the solver's kernel, the
%! % training function and the command line.
%! K = struct('X', [1 2; 3 4], 'gamma', -0.5);
%! try
%!   boxdescent_solve(K, [-1; -1], [0; 0], [1; 1]);
%!   error('no error');
%! catch err
%!   assert(err.identifier, 'boxdescent:badKernel');
%!   text = regexprep(err.message, '^[^:]*: ', '');
%! end
%! assert(!isempty(strfind(text, 'gamma < 0 is not allowed (gamma is -0.5)')), text);
%! for kernel = {'linear', 'rbf'}
%!   try
%!     boxdescent_svm_train([1 0; 2 1], [1; -1], struct('gamma', -0.5, 'kernel', kernel{1}));
%!     error('no error');
%!   catch err
%!     assert(err.identifier, 'boxdescent:badKernel');
%!     assert(!isempty(strfind(err.message, text)), err.message);
%!   end
%! end
%! train = getenv('BOXDESCENT_TRAIN');
%! if ~isempty(train)
%!   data = fullfile(fileparts(which('svm_read_libsvm')), 'data', 'heart_scale.txt');
%!   [status, out] = system(sprintf('"%s" -q -g -0.5 "%s" "%s" 2>&1', train, data, [tempname() '.model']));
%!   assert(status != 0);
%!   assert(!isempty(strfind(out, text)), out);
%! end

%!test
%! % Every failure has a boxdescent identifier: options of the wrong class
%! % (a character '1' would otherwise be C = 49) or range, labels of the
%! % wrong class, and more classes than the pairs' solutions have room for.
%! X = [1 0; 2 1; 0 1]; y = [1; -1; 1];
%! cases = {
%!   {X, y, struct('C', '1')},            'boxdescent:badOption'
%!   {X, y, struct('C', [1 2])},          'boxdescent:badOption'
%!   {X, y, struct('C', {{1}})},          'boxdescent:badOption'
%!   {X, y, struct('C', 1 + 1i)},         'boxdescent:badOption'
%!   {X, y, struct('C', 0)},              'boxdescent:badOption'
%!   {X, y, struct('gamma', 'a')},        'boxdescent:badOption'
%!   {X, y, struct('gamma', Inf)},        'boxdescent:badOption'
%!   {X, y, struct('degree', 2.5)},       'boxdescent:badOption'
%!   {X, y, struct('coef0', NaN)},        'boxdescent:badOption'
%!   {X, y, struct('eps', -1)},           'boxdescent:badOption'
%!   {X, y, struct('eps', '1')},          'boxdescent:badOption'
%!   {X, y, struct('cache_mb', -1)},      'boxdescent:badOption'
%!   {X, y, struct('shrinking', 2)},      'boxdescent:badOption'
%!   {X, y, struct('threads', 1.5)},      'boxdescent:badOption'
%!   {X, y, struct('threads', int8(0))},  'boxdescent:badOption'
%!   {X, y, struct('kernel', 5)},         'boxdescent:badKernel'
%!   {X, y, struct('kernel', {{'rbf'}})}, 'boxdescent:badKernel'
%!   {X, y, 7},                           'boxdescent:badOption'
%!   {X, {1; -1; 1}},                     'boxdescent:badLabels'
%!   {X, [1; -1; 1i]},                    'boxdescent:badLabels'
%!   {X, 'aba'},                          'boxdescent:badLabels'
%!   {{X}, y},                            'boxdescent:notRealDouble'
%!   {(1:10000)', (1:10000)'},            'boxdescent:outOfMemory'
%!   {X, y, '-s 5'},                      'boxdescent:badOption'
%!   {X, y, '-s 1 -n 0'},                 'boxdescent:badOption'
%!   {X, y, '-s 2 -o 0'},                 'boxdescent:badOption'
%!   {X, y, '-s 2 -b 1'},                 'boxdescent:badOption'
%!   {X, y, '-c'},                        'boxdescent:badOption'
%!   {X, y, '-c 1 extra'},                'boxdescent:badOption'
%!   {X, y, '-t 4'},                      'boxdescent:sizeMismatch'
%!   {[1 1 0; 5 0 1], [1; -1], '-t 4'},   'boxdescent:badKernel'
%!   {X, y, '-g -1'},                     'boxdescent:badKernel'
%!   {X, y, struct('svm_type', 5)},       'boxdescent:badOption'
%!   {X, y, struct('svm_type', 'nu')},    'boxdescent:badOption'
%!   {X, y, struct('nu', 0)},             'boxdescent:badOption'
%!   {X, y, struct('nu', 1.5)},           'boxdescent:badOption'
%!   {X, y, struct('offset', 0.5)},       'boxdescent:badOption'
%!   {X, y, struct('svm_type', 4, 'offset', 0)}, 'boxdescent:badOption'
%!   {X, y, struct('svm_type', 2, 'probability', 1)}, 'boxdescent:badOption'
%!   {X, y, struct('probability', 2)},    'boxdescent:badOption'
%! };
%! for k = 1:rows(cases)
%!   try
%!     boxdescent_svm_train(cases{k, 1}{:});
%!     error('no error for case %d', k);
%!   catch err
%!     assert(err.identifier, cases{k, 2}, sprintf('case %d: %s', k, err.message));
%!     assert(!isempty(err.message));
%!   end
%! end
%! % Numbers of other classes and logical values are numbers.
%! model = boxdescent_svm_train(single(X), int8(y), struct('C', int32(2), 'shrinking', true, 'gamma', 0.5));
%! assert(model.C, 2);

%!error id=boxdescent:unknownField boxdescent_svm_train([1; 2], [1; -1], struct('cost', 1))
%!error id=boxdescent:writeFailed boxdescent_svm_train([1; 2], [1; -1], [], fullfile(tempname(), 'm.model'))
%!error id=boxdescent:badOption boxdescent_svm_train([1; 2], [1; -1], [], 7)
%!error id=boxdescent:nargin boxdescent_svm_train([1; 2], [1; -1], [], 'a', 'b')
%!error id=boxdescent:badOption boxdescent_svm_train([1; 2], [1; -1], struct('weights', [1 -2]))
%!error id=boxdescent:badOption boxdescent_svm_train([1; 2], [1; -1], struct('display', 'loud'))
%!error id=boxdescent:badLabels boxdescent_svm_train([1; 2], [1; 1])
%!error id=boxdescent:badLabels boxdescent_svm_train([1; 2], [1; 0.5])
%!error id=boxdescent:sizeMismatch boxdescent_svm_train([1; 2], [1; -1], struct('kernel', 'precomputed'))
%!error id=boxdescent:sizeMismatch boxdescent_svm_train([1; 2], [1; -1; 1])
%!error id=boxdescent:sizeMismatch boxdescent_svm_predict(boxdescent_svm_train(eye(2), [1; -1], struct('kernel', 'precomputed')), 1)
%!error id=boxdescent:badModel boxdescent_svm_predict(struct('kernel', 'rbf'), [1 2])
%!error id=boxdescent:notFinite boxdescent_svm_predict(boxdescent_svm_train([1 0; 2 1], [1; -1]), [NaN 2])

%!test
%! % 5,000 classes, two of them with a support vector: the labels alone take
%! % no score matrix, and the scores of 1,000 rows (100 GB) are refused with
%! % our identifier before any work.
%! k = 5000;
%! model = struct('kernel', 'rbf', 'gamma', 0.5, 'coef0', 0, 'degree', 3, 'labels', (1:k)', ...
%!                'nr_sv', [1; 1; zeros(k - 2, 1)], 'SVs', [1 0; 0 1], ...
%!                'sv_coef', [ones(1, k - 1); -3, ones(1, k - 2)]);
%! randn('seed', 3);
%! X = randn(20, 2);
%! K1 = exp(-0.5 * sum((X - [1 0]) .^ 2, 2));
%! K2 = exp(-0.5 * sum((X - [0 1]) .^ 2, 2));
%! assert(boxdescent_svm_predict(model, X), 1 + double(K1 - 3 * K2 <= 0));
%! try
%!   [labels, scores] = boxdescent_svm_predict(model, zeros(1000, 2));
%!   error('the scores were computed');
%! catch err
%!   assert(err.identifier, 'boxdescent:outOfMemory');
%! end

%!test
%! % Ctrl-C: a SIGINT to Octave during a long training (three pairs on three
%! % threads) stops it with boxdescent:interrupted, and the session goes on.
%! if ispc()
%!   return;
%! end
%! assert_interrupted( ...
%!   "randn('seed', 1); N = 30000; X = randn(N, 2); y = sign(X(:, 1) + 0.5 * randn(N, 1)) + (X(:, 2) > 1);", ...
%!   "boxdescent_svm_train(X, y, struct('gamma', 4, 'C', 1000, 'eps', 1e-12, 'threads', 3))");

%!test
%! % svm-train's models (with their offsets rho), trained on data written
%! % here, loaded here predict what svm-predict predicts from them.
%! svm_train = getenv('BOXDESCENT_SVM_TRAIN'); svm_predict = getenv('BOXDESCENT_SVM_PREDICT');
%! if isempty(svm_train) || isempty(svm_predict)
%!   return;
%! end
%! [Xh, yh, Xc, yc, targets, Kh] = every_kind(12);
%! cases = {
%!   Xh, yh,      '-c 2 -g 0.3'
%!   Xc, yc,      '-t 0 -c 0.5'
%!   Xh, targets, '-s 3 -p 0.1 -c 10'
%!   Xh, yh,      '-b 1'
%!   Xc, yc,      '-b 1 -g 0.5'
%!   Xh, targets, '-s 3 -b 1'
%!   Kh, yh,      '-t 4'
%! };
%! for k = 1:rows(cases)
%!   [X, y, flags] = cases{k, :};
%!   precomputed = !isempty(strfind(flags, '-t 4'));
%!   probability = !isempty(strfind(flags, '-b 1'));
%!   data = [tempname() '.txt']; file = [tempname() '.model'];
%!   if precomputed
%!     boxdescent_svm_write(data, y, X, 'precomputed');
%!   else
%!     boxdescent_svm_write(data, y, X);
%!   end
%!   assert(system(sprintf('"%s" -q %s "%s" "%s"', svm_train, flags, data, file)), 0);
%!   how = {'-b 0', '-b 1'}{1 + probability};
%!   model = boxdescent_svm_load(file);
%!   [labels, scores] = boxdescent_svm_predict(model, X(:, 1 + precomputed:end), how);
%!   same_as_svm_predict(svm_predict, how, data, file, model, labels, scores);
%!   delete(data); delete(file);
%!   assert(any(model.rho != 0), flags);
%!   if probability && strcmp(model.svm_type, 'epsilon_svr')
%!     % Regression: each row's Laplace scale, the model's probA.
%!     assert(scores, repmat(model.probA, 270, 1));
%!   end
%! end

%!test
%! % Data written here read back: the same labels and samples, the same
%! % width even with empty columns at the end, so that gamma 0 (1/features)
%! % is the same here and on the command line for the written file.
%! [X, y] = clouds(60, [1, 2]);
%! X = [X, zeros(60, 1), X(:, 1) .* (abs(X(:, 1)) > 1) + 0, zeros(60, 2)];
%! X(3, 2) = 1e-310; X(4, 1) = -0.1;
%! for form = {X, sparse(X)}
%!   file = [tempname() '.txt'];
%!   boxdescent_svm_write(file, y, form{1});
%!   [y2, X2] = boxdescent_svm_read(file);
%!   assert(issparse(X2) && isequal(size(X2), size(X)));
%!   assert(bits(full(X2)), bits(X));
%!   assert(bits(y2), bits(y));
%!   train = getenv('BOXDESCENT_TRAIN');
%!   if ~isempty(train)
%!     ours = [tempname() '.model']; theirs = [tempname() '.model'];
%!     model = boxdescent_svm_train(form{1}, y, '-q', ours);
%!     assert(model.gamma, 1 / 6);
%!     assert(system(sprintf('"%s" -q "%s" "%s"', train, file, theirs)), 0);
%!     assert(fileread(theirs), fileread(ours));
%!     delete(ours); delete(theirs);
%!   end
%!   delete(file);
%! end
%! % An empty sample set is an empty file.
%! file = [tempname() '.txt'];
%! boxdescent_svm_write(file, zeros(0, 1), zeros(0, 3));
%! assert(isempty(fileread(file)));
%! [y0, X0] = boxdescent_svm_read(file);
%! assert(size(y0), [0, 1]); assert(size(X0), [0, 0]);
%! delete(file);

%!test
%! % Hostile files: the reader's message, with the file, line and column,
%! % under boxdescent:badFile; never a crash.
%! cases = {
%!   'read', "1 1:2 3:4\n-1 2:1 1:3\n",          ':2:8: feature index 1 follows index 2'
%!   'read', "1 0:2\n",                           ':1:3: feature index 0'
%!   'read', "x 1:2\n",                           ':1:1: label'
%!   'read', "1 1:2\n\n",                         ':2:1: the line is empty'
%!   'read', "1 1:nan\n",                         ':1:5: feature value'
%!   'read', "1 99999999999:1\n",                 'larger than 2147483647'
%!   'read', ["\x1f\x8b" char(zeros(1, 20))],     'gzip'
%!   'load', "",                                  ''
%!   'load', "svm_type one_class\n",              ':1:'
%!   'load', "svm_type c_svc\nkernel_type rbf\ngamma 1\nnr_class 2\ntotal_sv 1\nrho 0\nlabel 1 2\nnr_sv 1 0\nSV\n", ''
%!   'load', "svm_type c_svc\nkernel_type rbf\ngamma 1\nnr_class 2\ntotal_sv 1\nrho 0\nlabel 1 2\nnr_sv 1 0\nSV\n1 2:1 1:1\n", ':10:'
%! };
%! for k = 1:rows(cases)
%!   [how, bytes, expected] = cases{k, :};
%!   file = [tempname() '.txt'];
%!   f = fopen(file, 'w'); fwrite(f, bytes); fclose(f);
%!   try
%!     if strcmp(how, 'read')
%!       [y, X] = boxdescent_svm_read(file);
%!     else
%!       model = boxdescent_svm_load(file);
%!     end
%!     error('no error for case %d', k);
%!   catch err
%!     assert(err.identifier, 'boxdescent:badFile', sprintf('case %d: %s', k, err.message));
%!     assert(!isempty(strfind(err.message, [file expected])) || !isempty(strfind(err.message, expected)), ...
%!            sprintf('case %d: %s', k, err.message));
%!     assert(!isempty(strfind(err.message, file)), err.message);
%!   end
%!   delete(file);
%! end
%! missing = fullfile(tempname(), 'none.txt');
%! for how = {'read', 'load'}
%!   try
%!     boxdescent_svm_file(how{1}, missing);
%!     error('no error');
%!   catch err
%!     assert(err.identifier, 'boxdescent:badFile');
%!     assert(!isempty(strfind(err.message, [missing ': cannot open'])), err.message);
%!   end
%! end

%!error id=boxdescent:writeFailed boxdescent_svm_write(fullfile(tempname(), 'd.txt'), 1, 2)
%!error id=boxdescent:writeFailed boxdescent_svm_save(fullfile(tempname(), 'm.model'), boxdescent_svm_train([1; 2], [1; -1]))
%!error id=boxdescent:badModel boxdescent_svm_save([tempname() '.model'], struct('kernel', 'rbf'))
%!error id=boxdescent:sizeMismatch boxdescent_svm_write([tempname() '.txt'], [1; 2], [1 2 3])
%!error id=boxdescent:notFinite boxdescent_svm_write([tempname() '.txt'], 1, NaN)
%!error id=boxdescent:badOption boxdescent_svm_read([tempname() '.txt'], 'dense')
%!error id=boxdescent:badOption boxdescent_svm_file('open', 'a.txt')
%!error id=boxdescent:badModel boxdescent_svm_predict(boxdescent_svm_train([1; 2], [1; -1]), 1, '-b 1')
%!error id=boxdescent:badOption boxdescent_svm_predict(boxdescent_svm_train([1; 2], [1; -1]), 1, '-b 2')

%!test
%! % A precomputed RBF kernel, as K and as [serial, K] (by option and by
%! % flag), gives the labels of the RBF kernel with the same gamma, and each
%! % test row is its kernel values against the training samples.
%! [Xh, yh] = heart();
%! train = 1:200; test = 201:270;
%! K = rbf_kernel(Xh(train, :), Xh(train, :), 0.2);
%! rbf = boxdescent_svm_train(Xh(train, :), yh(train), struct('gamma', 0.2, 'C', 2));
%! by_option = boxdescent_svm_train(K, yh(train), struct('kernel', 'precomputed', 'C', 2));
%! by_flag = boxdescent_svm_train([(1:200)', K], yh(train), '-q -t 4 -c 2');
%! assert(by_option.kernel, 'precomputed');
%! assert(by_option.SVs, by_option.sv_indices);
%! assert(bits(by_flag.sv_coef), bits(by_option.sv_coef));
%! Kt = rbf_kernel(Xh(test, :), Xh(train, :), 0.2);
%! expected = boxdescent_svm_predict(rbf, Xh(test, :));
%! assert(boxdescent_svm_predict(by_option, Kt), expected);
%! assert(boxdescent_svm_predict(by_flag, Kt), expected);
%! % Serial numbers name the kernel's columns: the rows in another order, the same model.
%! p = [2:2:200, 199:-2:1];
%! shuffled = boxdescent_svm_train([p', K(p, :)], yh(train(p)), '-q -t 4 -c 2');
%! assert(boxdescent_svm_predict(shuffled, Kt), expected);
