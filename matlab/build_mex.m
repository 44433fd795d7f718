% BUILD_MEX  Builds boxdescent_14 and boxdescent_12 with MATLAB's or Octave's mex.
%   Run it from this folder inside MATLAB or Octave. Both modules are built
%   from the same sources in ../mex and ../solver (or ./src in a package).
%   The floating-point flags keep every operation rounded on its own (no
%   fused multiply-add), so the results equal the reference builds bit for
%   bit. The sources are C++17: on Windows select Visual C++ 2017 or later
%   (mex -setup C++) and build boxdescent_14 alone, build_mex('boxdescent_14').
%   Visual C++ 2013 cannot compile them; boxdescent_12, the module for the
%   Visual C++ 2013 runtime, comes from the mingw-w64 build of the project.

function build_mex(varargin)
  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  if exist(fullfile(here, 'src', 'boxdescent_mex.cpp'), 'file')
    sources = {fullfile(here, 'src', 'boxdescent_mex.cpp'), fullfile(here, 'src', 'coordinate_descent.cpp')};
    include = fullfile(here, 'src');
  else
    sources = {fullfile(root, 'mex', 'boxdescent_mex.cpp'), fullfile(root, 'solver', 'coordinate_descent.cpp')};
    include = fullfile(root, 'solver');
  end
  modules = {'boxdescent_14', 'boxdescent_12'};
  if nargin > 0
    modules = varargin;
  end

  is_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  for k = 1:numel(modules)
    name = modules{k};
    if is_octave
      setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' -std=c++17 -ffp-contract=off -fno-fast-math']);
      mex(['-I' include], '-o', fullfile(here, name), sources{:});
    elseif ispc
      mex(['-I' include], 'COMPFLAGS=$COMPFLAGS /fp:precise /std:c++17', '-output', fullfile(here, name), sources{:});
    else
      mex(['-I' include], 'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math', ...
          '-output', fullfile(here, name), sources{:});
    end
    clear(name);  % so that this session calls the new module, not its help file
  end
  rehash();
end
