"""boxdescent: support vector machines and box-constrained QPs on a fast, exact solver.

Estimators with scikit-learn's interface (SVC, NuSVC, SVR, NuSVR, OneClassSVM),
LIBSVM's data and model files, and the whole-problem solver for
min 0.5 a'Qa + c'a, lb <= a <= ub.
"""

from ._files import dump_svmlight_file, load_model, load_svmlight_file
from ._solve import FactoredHessian, KernelHessian, solve
from ._svm import SVC, SVR, NuSVC, NuSVR, OneClassSVM

__all__ = ["SVC", "NuSVC", "SVR", "NuSVR", "OneClassSVM", "solve", "KernelHessian", "FactoredHessian",
           "load_svmlight_file", "dump_svmlight_file", "load_model"]
__version__ = "1.0.0"
