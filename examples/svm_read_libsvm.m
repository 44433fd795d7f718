% SVM_READ_LIBSVM  Reads a data set in LIBSVM's sparse text format.
%   [X, Y] = SVM_READ_LIBSVM(PATH, D) reads lines "label index:value ..." into
%   the labels Y (a column) and the N x D matrix X (missing entries are 0).
function [X, y] = svm_read_libsvm(path, d)
  fid = fopen(path, 'r');
  if fid < 0
    error('svm_read_libsvm:open', 'cannot open %s', path);
  end
  closer = onCleanup(@() fclose(fid));
  y = zeros(0, 1);
  entries = zeros(0, 3);
  count = 0;
  line = fgetl(fid);
  while ischar(line)
    fields = regexp(strtrim(line), '\s+', 'split');
    if ~isempty(fields{1})
      count = count + 1;
      y(count, 1) = str2double(fields{1});
      for k = 2:numel(fields)
        pair = sscanf(fields{k}, '%d:%f');
        entries(end + 1, :) = [count, pair(1), pair(2)];
      end
    end
    line = fgetl(fid);
  end
  X = full(sparse(entries(:, 1), entries(:, 2), entries(:, 3), count, d));
end
