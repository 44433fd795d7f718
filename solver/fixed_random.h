// A fixed pseudo-random sequence (splitmix64): the same numbers on every
// machine and build, for orders and folds that must repeat run to run.
#ifndef BOXDESCENT_SOLVER_FIXED_RANDOM_H
#define BOXDESCENT_SOLVER_FIXED_RANDOM_H

#include <cstdint>

namespace boxdescent {

struct fixed_random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

}  // namespace boxdescent

#endif
