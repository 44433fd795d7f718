// The solver's columns of Q, each over the rows still being worked on, kept
// in least-recently-used order within a byte budget.
#ifndef BOXDESCENT_SOLVER_COLUMN_CACHE_H
#define BOXDESCENT_SOLVER_COLUMN_CACHE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace boxdescent {

class column_cache {
public:
    // Room for `slots` columns of up to n doubles each, allocated as they
    // are first used. May throw std::bad_alloc.
    column_cache(std::int32_t n, std::int32_t slots);

    // Column j, or null; a hit makes it the most recently used.
    const double* find(std::int32_t j);

    // Storage for column j (not present), taking the least recently used
    // slot. The caller fills the first `length` doubles.
    double* insert(std::int32_t j);

    // Drops the rows whose keep flag is 0 from every column: position r of
    // a column (r < old_length) moves to the number of kept rows before it.
    // A column is moved when find next returns it (most are evicted unused),
    // or at the latest after a few more compactions.
    void compact(const unsigned char* keep, std::int32_t old_length);

    void clear();

    // Whether column j is present; not a use.
    bool contains(std::int32_t j) const { return slot_of_[j] >= 0; }

    std::int32_t slots() const { return static_cast<std::int32_t>(storage_.size()); }
    std::int64_t hits() const { return hits_; }
    std::int64_t misses() const { return misses_; }

private:
    void unlink(std::int32_t s);
    void push_front(std::int32_t s);
    void bring_up_to_date(std::int32_t s);

    std::int32_t n_;
    std::vector<std::unique_ptr<double[]>> storage_;
    std::vector<std::int32_t> slot_of_;  // per column, -1 when absent
    std::vector<std::int32_t> key_of_;   // per slot, -1 when free
    std::vector<std::int32_t> prev_, next_;
    std::int32_t head_ = -1, tail_ = -1;  // most and least recently used
    std::int32_t used_ = 0;
    std::int64_t hits_ = 0, misses_ = 0;
    // Since the last clear: survivors_[g][r] says whether row r of a column
    // filled after g compactions is still there; filled_at_ is that g per
    // slot (survivors_.size() for a column up to date).
    std::vector<std::vector<unsigned char>> survivors_;
    std::vector<std::int32_t> filled_at_;
};

}  // namespace boxdescent

#endif
