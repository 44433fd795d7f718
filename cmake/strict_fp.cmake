# Results must be identical bit for bit on every build: each operation rounded
# on its own, no fused multiply-add, no value-changing optimisation, SSE2
# doubles on x86-64 (never the x87 unit's extended precision). These lists are
# the only place the flags are written; the package's Makefile and build_mex.m
# are generated with them.
set(BOXDESCENT_STRICT_FP_GNU -ffp-contract=off -fno-fast-math)
set(BOXDESCENT_STRICT_FP_GNU_X86_64 -msse2 -mfpmath=sse)
# MSVC: /fp:strict never contracts, in every version (/fp:precise may before
# Visual C++ 2022, where /arch:AVX2 offers FMA); x64 always uses SSE2.
set(BOXDESCENT_STRICT_FP_MSVC /fp:strict)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(BOXDESCENT_STRICT_FP ${BOXDESCENT_STRICT_FP_GNU})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    list(APPEND BOXDESCENT_STRICT_FP ${BOXDESCENT_STRICT_FP_GNU_X86_64})
  endif()
elseif(MSVC)
  set(BOXDESCENT_STRICT_FP ${BOXDESCENT_STRICT_FP_MSVC})
else()
  message(FATAL_ERROR "no strict floating-point flags known for ${CMAKE_CXX_COMPILER_ID}")
endif()
