% Tests of boxdescent_svm_train and boxdescent_svm_predict, run with
% test("svm_tests"). The modules, boxdescent_svm_train.m and examples/ must be
% on the path; the environment variable BOXDESCENT_TRAIN may name the
% command-line trainer, whose model must then hold the same bits, and
% BOXDESCENT_SVM_PREDICT LIBSVM's svm-predict, which must serve our files.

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

%!function write_data(file, X, y)
%!  f = fopen(file, 'w');
%!  for i = 1:rows(X)
%!    fprintf(f, '%.17g', y(i));
%!    nz = find(X(i, :));
%!    fprintf(f, ' %d:%.17g', [nz; full(X(i, nz))]);
%!    fprintf(f, '\n');
%!  end
%!  fclose(f);
%!endfunction

%!function [coef, SVs, rho] = read_model(file, d, per)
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
%!      SVs(k, v(1)) = v(2);
%!    end
%!  end
%!endfunction

%!test
%! % The command line's model and the one trained here from the same flags
%! % hold the same bits: coefficients, support vectors and rho, and the
%! % model files written by both are the same bytes.
%! train = getenv('BOXDESCENT_TRAIN');
%! if isempty(train)
%!   return;
%! end
%! [Xh, yh] = heart();
%! [Xc, yc] = clouds(300, [3, 1, -2, 7]);
%! randn('seed', 11);
%! targets = 20 + 3 * Xh(:, 1) - 2 * Xh(:, 5) + 0.1 * randn(270, 1);
%! cases = {
%!   Xh, yh,      '-c 0.5 -g 0.2 -e 1e-4 -w1 3 -w-1 0.25',  1
%!   Xc, yc,      '-g 0.5 -n 3 -w7 2 -w-2 0.5',             3
%!   Xc, yc,      '-t 0 -c 2',                              3
%!   Xh, targets, '-s 3 -c 10 -p 0.1 -g 0.2',               1
%!   Xh, yh,      '-t 1 -d 2 -r 1 -g 0.1 -h 0',             1
%! };
%! for k = 1:rows(cases)
%!   [X, y, flags, per] = cases{k, :};
%!   data = [tempname() '.txt'];
%!   file = [tempname() '.model'];
%!   write_data(data, X, y);
%!   status = system(sprintf('"%s" -q %s "%s" "%s"', train, flags, data, file));
%!   assert(status, 0);
%!   [coef, SVs, rho] = read_model(file, columns(X), per);
%!   ours = [tempname() '.model'];
%!   model = boxdescent_svm_train(X, y, ['-q ' flags], ours);
%!   assert(fileread(ours), fileread(file), flags);
%!   predict = getenv('BOXDESCENT_SVM_PREDICT');
%!   if ~isempty(predict) && strcmp(model.svm_type, 'c_svc')
%!     out = [tempname() '.out'];
%!     [status, text] = system(sprintf('"%s" "%s" "%s" "%s"', predict, data, ours, out));
%!     assert(status, 0, text);
%!     assert(load(out), boxdescent_svm_predict(model, X), flags);
%!     delete(out);
%!   end
%!   delete(data);
%!   delete(file);
%!   delete(ours);
%!   assert(bits(model.sv_coef), bits(coef), flags);
%!   assert(bits(full(model.SVs)), bits(SVs), flags);
%!   assert(bits(model.rho), bits(rho), flags);
%!   assert(full(model.SVs), X(model.sv_indices, :));
%! end

%!test
%! % Options by name and the same options as flags give the same model.
%! [X, y] = clouds(200, [3, 1, -2, 7]);
%! named = boxdescent_svm_train(X, y, struct('C', 2, 'gamma', 0.5, 'weights', [1 3; 7 0.5], 'threads', 2));
%! flags = boxdescent_svm_train(X, y, '-q -c 2 -g 0.5 -w1 3 -w7 0.5 -n 2');
%! assert(bits(named.sv_coef), bits(flags.sv_coef));
%! assert(bits(named.alpha), bits(flags.alpha));
%! svr = boxdescent_svm_train(X, X(:, 1), struct('svm_type', 'epsilon_svr', 'C', 10, 'p', 0.2, 'gamma', 0.5));
%! assert(svr.svm_type, 'epsilon_svr');
%! assert(bits(svr.sv_coef), bits(boxdescent_svm_train(X, X(:, 1), '-q -s 3 -c 10 -p 0.2 -g 0.5').sv_coef));
%! assert(svr.rho, -mean(X(:, 1)));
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
%! a = boxdescent_solve(K, -ones(270, 1), zeros(270, 1), 0.5 * (3 * (yy > 0) + 0.25 * (yy < 0)), [], ...
%!                      struct('eps', 1e-4));
%! sv = [find(a > 0 & yy > 0); find(a > 0 & yy < 0)];
%! assert(model.sv_indices, sv);
%! assert(bits(model.sv_coef), bits(a(sv) .* yy(sv)));
%! assert(model.nr_sv', [nnz(a > 0 & yy > 0), nnz(a > 0 & yy < 0)]);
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
%!     f = K(:, si) * model.sv_coef(si, j - 1) + K(:, sj) * model.sv_coef(sj, i);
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
%!   {X, y, '-s 1'},                      'boxdescent:badOption'
%!   {X, y, '-c'},                        'boxdescent:badOption'
%!   {X, y, '-c 1 extra'},                'boxdescent:badOption'
%!   {X, y, '-t 4'},                      'boxdescent:badKernel'
%!   {X, y, '-g -1'},                     'boxdescent:badKernel'
%!   {X, y, struct('svm_type', 1)},       'boxdescent:badOption'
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
%!error id=boxdescent:badKernel boxdescent_svm_train([1; 2], [1; -1], struct('kernel', 'precomputed'))
%!error id=boxdescent:sizeMismatch boxdescent_svm_train([1; 2], [1; -1; 1])
%!error id=boxdescent:sizeMismatch boxdescent_svm_predict(boxdescent_svm_train([1 0; 2 1], [1; -1]), [1 2 3])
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
